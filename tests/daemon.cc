// Private syslog daemons for the interoperability tests.
#include "daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "binary_runner.h"

extern char** environ;

namespace vesp {
namespace {

// A socket address for `endpoint`, its length in `*length`.
struct sockaddr_storage address_of(const Endpoint& endpoint, socklen_t* length) {
    struct sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    if (endpoint.family == AF_INET) {
        auto* in = reinterpret_cast<struct sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in->sin_port = htons(endpoint.port);
        *length = sizeof *in;
    } else if (endpoint.family == AF_INET6) {
        auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(endpoint.port);
        *length = sizeof *in6;
    } else {
        auto* un = reinterpret_cast<struct sockaddr_un*>(&storage);
        un->sun_family = AF_UNIX;
        std::strncpy(un->sun_path, endpoint.path.c_str(), sizeof un->sun_path - 1);
        *length = sizeof *un;
    }
    return storage;
}

}  // namespace

std::string loopback_text(int family) {
    return family == AF_INET6 ? "::1" : "127.0.0.1";
}

uint16_t free_port(int family, int type) {
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    Endpoint endpoint;
    endpoint.family = family;
    socklen_t length = 0;
    struct sockaddr_storage address = address_of(endpoint, &length);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    close(fd);
    return port;
}

bool send_to(const Endpoint& endpoint, const std::string& data) {
    int fd = socket(endpoint.family, endpoint.type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    socklen_t length = 0;
    struct sockaddr_storage address = address_of(endpoint, &length);
    bool sent = false;
    if (endpoint.type == SOCK_DGRAM) {
        sent = sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address),
                      length) == static_cast<ssize_t>(data.size());
    } else {
        sent =
            connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    close(fd);
    return sent;
}

bool listening(const char* table_path, uint16_t port) {
    char ending[8];
    std::snprintf(ending, sizeof ending, ":%04X", port);
    std::istringstream table(read_file(table_path));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, ending) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> receiver_command(bool rsyslog, const std::string& program,
                                          const std::string& conf, const std::string& dir) {
    if (rsyslog) {
        return {program, "-n", "-f", conf, "-i", dir + "/rsyslogd.pid"};
    }
    // Every state file in the test's folder: relative ones would land in the system's.
    return {program,
            "--foreground",
            "--no-caps",
            "--stderr",
            "--cfgfile=" + conf,
            "--persist-file=" + dir + "/syslog-ng.persist",
            "--pidfile=" + dir + "/syslog-ng.pid",
            "--control=" + dir + "/syslog-ng.ctl"};
}

std::string syslog_ng_folder() {
    if (const char* folder = std::getenv("VESP_SYSLOG_NG_DIR")) {
        return folder;
    }
    return VESP_SYSLOG_NG_DIR;
}

std::string find_program(const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        dirs = split(path, ':');
    }
    // Daemons live in sbin, which a user's PATH often lacks.
    dirs.push_back("/usr/sbin");
    dirs.push_back("/sbin");
    for (const std::string& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

std::string syslog_ng_program() {
    const char* folder = std::getenv("VESP_SYSLOG_NG_DIR");
    const std::string unpacked =
        std::string(folder != nullptr ? folder : VESP_SYSLOG_NG_DIR) + "/bin/syslog-ng";
    return access(unpacked.c_str(), X_OK) == 0 ? unpacked : find_program("syslog-ng");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::string local_host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const double deadline = now_seconds() + timeout_ms / 1000.0;
    bool result = done();
    while (!result && now_seconds() < deadline) {
        usleep(20000);
        result = done();
    }
    return result;
}

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = std::filesystem::temp_directory_path() / (prefix + "-XXXXXX");
    if (mkdtemp(&pattern[0]) != nullptr) {
        path_ = pattern;
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

Daemon::Daemon() : resolver_(PrivateResolver::hosts_file(read_file("/etc/hosts"))) {}

Daemon::~Daemon() {
    stop();
}

bool Daemon::start(const std::vector<std::string>& argv_strings,
                   const std::vector<std::string>& environment, const std::string& log) {
    std::vector<std::string> args = argv_strings;
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& wanted : environment) {
            const std::string name = wanted.substr(0, wanted.find('=') + 1);
            replaced = replaced || std::strncmp(*entry, name.c_str(), name.size()) == 0;
        }
        if (!replaced) {
            entries.push_back(*entry);
        }
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    const pid_t parent = getpid();

    // Only async-signal-safe calls between fork and exec.
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0) {
            _exit(125);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (!resolver_.enter()) {
            static const char kReason[] =
                "cannot enter a private resolver's namespace (needs root)\n";
            ssize_t ignored = write(2, kReason, sizeof kReason - 1);
            (void)ignored;
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << argv_strings[0] << ": " << std::strerror(errno);
        return false;
    }
    // Also here, so that stop() reaches the group even before the child has run.
    setpgid(pid, pid);
    pid_ = pid;
    return true;
}

bool Daemon::running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
    }
    return pid_ > 0;
}

void Daemon::stop() {
    if (pid_ <= 0) {
        return;
    }
    // The daemon leads its own process group, so this reaches nothing else.
    kill(-pid_, SIGTERM);
    const double deadline = now_seconds() + 3.0;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (now_seconds() > deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        usleep(10000);
    }
    pid_ = -1;
}

bool start_until_ready(Daemon& daemon, const std::function<void()>& start,
                       const std::function<bool()>& ready, int attempts, int timeout_ms) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        start();
        if (::testing::Test::HasFatalFailure()) {
            return false;
        }
        wait_until([&] { return !daemon.running() || ready(); }, timeout_ms);
        if (daemon.running() && ready()) {
            return true;
        }
        daemon.stop();
    }
    return false;
}

}  // namespace vesp
