// Runs the built vesp binary as a user would (or another program the tests need), capturing
// its status and both streams.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesp {

class PrivateResolver;

struct RunOptions {
    std::vector<std::string> args;         // after the program name
    std::string program = "";              // argv[0]; empty means the binary's path
    std::string executable = "";           // another program to run, found in PATH
    std::vector<std::string> environment;  // added as NAME=value, e.g. "TZ=UTC"
    int timeout_ms = 10000;                // killed with SIGKILL past this
    bool stdout_closed = false;            // started with standard output closed
    bool stderr_closed = false;
    std::string stdout_file;  // standard output to this file instead of a pipe
    std::string stderr_file;
    bool stderr_to_stdout = false;  // both streams share one descriptor, as 2>&1
    bool stdin_pipe = false;        // standard input from a pipe the test writes, not /dev/null
    // Started through this command, the binary (or `executable`) and its arguments after it
    // (e.g. GNU time).
    std::vector<std::string> launcher;
    // Name lookups through this resolver instead of the system's; needed by every run that
    // looks up a name the system's hosts file does not hold.
    const PrivateResolver* resolver = nullptr;
    // Set: the run has a UTS namespace of its own with this host name.
    std::optional<std::string> host_name;
};

struct RunResult {
    int exit_code = -1;   // -1 when it did not exit normally
    int term_signal = 0;  // the signal that ended it, if any
    bool timed_out = false;
    std::string out;
    std::string err;
    // Standard output as it arrived: seconds after the start, and the bytes.
    std::vector<std::pair<double, std::string>> out_chunks;
    double seconds = 0;  // from start to exit
};

// A started binary, in a session of its own so it has no controlling terminal. When the
// namespaces that the options ask for cannot be made (they need root), the run ends with
// status 125 and says why on standard error.
class BinaryProcess {
  public:
    explicit BinaryProcess(const RunOptions& options);
    ~BinaryProcess();  // kills the process if it still runs
    BinaryProcess(const BinaryProcess&) = delete;
    BinaryProcess& operator=(const BinaryProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number);
    // With stdin_pipe: writes to the binary's standard input, or closes it (its end).
    bool write_input(const std::string& bytes);
    void close_input();
    // Waits for the end, reading both streams; kills it after the options' timeout.
    RunResult finish();

  private:
    RunOptions options_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    double started_ = 0;
};

// Starts the binary and waits for its end.
RunResult run_binary(const RunOptions& options);

// Seconds on the monotonic clock.
double now_seconds();

// The whole number after the first "key": in the JSON text `json`; -1 when there is none.
long long json_number(const std::string& json, const std::string& key);

}  // namespace vesp
