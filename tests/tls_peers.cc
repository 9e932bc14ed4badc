// openssl s_server as a child process, and the relay thread.
#include "tls_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "binary_runner.h"
#include "loopback.h"

namespace vesp {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr double kRelaySeconds = 20;

// The line after which s_server writes what it receives, raw; and the ones it ends with.
constexpr char kSessionShown[] = "Secure Renegotiation IS";
constexpr char kEnd[] = "shutting down SSL\n";
constexpr char kCleanEnd[] = "DONE\n";
constexpr char kUncleanEnd[] = "ERROR\n";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TlsServer::TlsServer(const std::vector<std::string>& options, const std::string& address) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    std::vector<std::string> args = {
        "openssl",  "s_server",
        "-accept",  (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":0",
        "-naccept", "1"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execvp("openssl", argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    stdin_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // "ACCEPT 127.0.0.1:PORT" or "ACCEPT [::1]:PORT" once it listens.
    pump(kStartTimeoutMs, [this] {
        size_t line = out_.find("ACCEPT ");
        size_t end = line == std::string::npos ? line : out_.find('\n', line);
        if (end == std::string::npos) {
            return false;
        }
        size_t colon = out_.rfind(':', end);
        port_ = static_cast<uint16_t>(std::atoi(out_.c_str() + colon + 1));
        return true;
    });
    if (port_ == 0) {
        ADD_FAILURE() << "openssl s_server did not start (the TLS tests need the openssl "
                         "command: apt-get install openssl):\n"
                      << transcript();
    }
}

TlsServer::~TlsServer() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_fd_, out_fd_, err_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

template <typename Done>
bool TlsServer::pump(int timeout_ms, Done until) {
    const double deadline = now_seconds() + timeout_ms / 1000.0;
    while (!until()) {
        double left = deadline - now_seconds();
        if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0)) {
            return until();
        }
        struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) {
            return until();
        }
        int* fd_of[2] = {&out_fd_, &err_fd_};
        std::string* text_of[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (*fd_of[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[65536];
            ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
            if (n > 0) {
                text_of[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(*fd_of[i]);
                *fd_of[i] = -1;
            }
        }
    }
    return true;
}

bool TlsServer::wait_for_data(size_t bytes, int timeout_ms) {
    return pump(timeout_ms, [this, bytes] { return data().size() >= bytes; });
}

void TlsServer::finish(int timeout_ms) {
    // Its streams close when it ends.
    pump(timeout_ms, [this] { return out_fd_ < 0 && err_fd_ < 0; });
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string TlsServer::data() const {
    size_t shown = out_.find(kSessionShown);
    if (shown == std::string::npos || out_.find('\n', shown) == std::string::npos) {
        return "";
    }
    size_t start = out_.find('\n', shown) + 1;
    size_t end = out_.find(kEnd, start);
    std::string received = out_.substr(start, end == std::string::npos ? end : end - start);
    for (const char* last : {kCleanEnd, kUncleanEnd}) {
        if (end != std::string::npos && ends_with(received, last)) {
            received.resize(received.size() - std::strlen(last));
        }
    }
    return received;
}

bool TlsServer::handshake_done() const {
    return out_.find(kSessionShown) != std::string::npos;
}

bool TlsServer::clean_close() const {
    size_t end = out_.find(kEnd);
    return end != std::string::npos && ends_with(out_.substr(0, end), kCleanEnd);
}

WireTap::WireTap(uint16_t server_port, int late_ms, bool strip_proxy_header)
    : server_port_(server_port), late_ms_(late_ms), strip_proxy_header_(strip_proxy_header) {
    listener_ = bind_loopback(SOCK_STREAM, &port_);
    if (listen(listener_, 1) != 0) {
        std::abort();
    }
    thread_ = std::thread([this] { relay(); });
}

WireTap::~WireTap() {
    if (thread_.joinable()) {
        thread_.join();
    }
    close(listener_);
}

std::string WireTap::client_bytes() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return client_bytes_;
}

namespace {

// The length of the PROXY protocol header that opens `bytes`: the line of version 1, or the
// 16 bytes and the address block of version 2; 0 while it is not all there, and also when
// `bytes` open with no header at all and hold more than a header's signature.
size_t proxy_header_length(const std::string& bytes, bool* none) {
    static const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);
    *none = false;
    if (bytes.compare(0, 6, "PROXY ") == 0) {
        size_t end = bytes.find("\r\n");
        return end == std::string::npos ? 0 : end + 2;
    }
    if (bytes.size() >= 16 && bytes.compare(0, 12, kSignature) == 0) {
        size_t length = 16 + (static_cast<unsigned char>(bytes[14]) << 8 |
                              static_cast<unsigned char>(bytes[15]));
        return bytes.size() >= length ? length : 0;
    }
    *none = bytes.size() >= 16;
    return 0;
}

}  // namespace

void WireTap::relay() {
    const double deadline = now_seconds() + kRelaySeconds;
    if (!wait_readable(listener_, static_cast<int>(kRelaySeconds * 1000))) {
        return;
    }
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_port_);
    if (client < 0 || server < 0 ||
        connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        close(server);
        return;
    }
    // Each direction until its end; the end is passed on as a shutdown of the other.
    bool open[2] = {true, true};
    int server_chunks = 0;
    bool holding = strip_proxy_header_;
    const int from[2] = {client, server};
    const int to[2] = {server, client};
    while ((open[0] || open[1]) && now_seconds() < deadline) {
        struct pollfd fds[2] = {{open[0] ? client : -1, POLLIN, 0},
                                {open[1] ? server : -1, POLLIN, 0}};
        int left_ms = static_cast<int>((deadline - now_seconds()) * 1000) + 1;
        if (poll(fds, 2, left_ms) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[65536];
            ssize_t n = recv(from[i], buffer, sizeof buffer, 0);
            if (n <= 0) {
                open[i] = false;
                shutdown(to[i], SHUT_WR);
                continue;
            }
            if (i == 0) {
                client_bytes_.append(buffer, static_cast<size_t>(n));
            } else if (++server_chunks > 1 && late_ms_ > 0) {
                usleep(static_cast<useconds_t>(late_ms_) * 1000);
            }
            if (i == 0 && holding) {
                // What came after the header goes on; the header itself stays here.
                bool none = false;
                size_t header = proxy_header_length(client_bytes_, &none);
                if (header == 0 && !none) {
                    continue;
                }
                holding = false;
                send(server, client_bytes_.data() + header, client_bytes_.size() - header,
                     MSG_NOSIGNAL);
                continue;
            }
            send(to[i], buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    }
    close(client);
    close(server);
}

}  // namespace vesp
