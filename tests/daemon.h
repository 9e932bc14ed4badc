// Private syslog daemons for the interoperability tests: finding and running one, talking to
// its inputs on loopback or a socket in a temporary folder, and reading what it wrote.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "private_resolver.h"

namespace vesp {

// An input of a daemon: a port on the loopback address of `family`, or a socket path.
struct Endpoint {
    int family = AF_INET;  // AF_INET, AF_INET6 or AF_UNIX
    int type = SOCK_DGRAM;
    uint16_t port = 0;
    std::string path;
};

// "127.0.0.1" or "::1".
std::string loopback_text(int family);

// A port of `type` that was free on the loopback address of `family` a moment ago, 0 when
// none could be bound.
uint16_t free_port(int family, int type);

// Sends `data` as one datagram, or over a new stream connection that is closed afterwards;
// false when the endpoint takes nothing (not listening yet).
bool send_to(const Endpoint& endpoint, const std::string& data);

// True when the kernel's table of TCP sockets (/proc/net/tcp or /proc/net/tcp6) lists one
// listening on `port`: a readiness check that sends a TLS or RELP receiver nothing, since
// rsyslogd under load was seen to misbehave right after bare connections to such inputs.
bool listening(const char* table_path, uint16_t port);

// Where scripts/unpack-syslog-ng.sh put a private syslog-ng: VESP_SYSLOG_NG_DIR when set,
// else the folder the build was configured with.
std::string syslog_ng_folder();

// The executable `name` in PATH, /usr/sbin or /sbin; "" when there is none.
std::string find_program(const std::string& name);

// The private syslog-ng (VESP_SYSLOG_NG_DIR, else the folder the build names), else one in
// PATH, /usr/sbin or /sbin; "" when there is none.
std::string syslog_ng_program();

std::string read_file(const std::string& path);
std::vector<std::string> split(const std::string& text, char separator);
std::string local_host_name();

// Polls `done` every 20 ms until it holds or `timeout_ms` have passed; returns its last value.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// A folder made for one test and removed with everything in it at the end.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix);  // path() is "" when it cannot be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The command line of a receiver in the foreground: `program` is rsyslogd when `rsyslog` is
// set, else syslog-ng; it reads the configuration `conf` and keeps its state files in `dir`.
std::vector<std::string> receiver_command(bool rsyslog, const std::string& program,
                                          const std::string& conf, const std::string& dir);

// A daemon in the foreground, in a process group of its own, killed when the test process
// dies. It looks up its own name and its senders' addresses: from the hosts file alone, in a
// mount namespace of its own (which needs root), so that none of those lookups leaves the
// machine.
class Daemon {
  public:
    Daemon();
    ~Daemon();  // stops it
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Starts argv[0] with `environment` (NAME=value) replacing or adding variables, its
    // output appended to `log`; false with a test failure when it cannot start.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& log);
    // False once it has ended.
    bool running();
    // SIGTERM to its group, then SIGKILL after 3 seconds.
    void stop();

  private:
    const PrivateResolver resolver_;
    pid_t pid_ = -1;
};

// Starts `daemon` with `start` until `ready` holds, at most `attempts` times, waiting up to
// `timeout_ms` each time; a daemon that ended (a port taken in the meantime) is tried again at
// once. False when it never got ready or `start` failed the test.
bool start_until_ready(Daemon& daemon, const std::function<void()>& start,
                       const std::function<bool()>& ready, int attempts, int timeout_ms);

}  // namespace vesp
