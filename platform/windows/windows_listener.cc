// The listener on Windows: non-blocking Winsock sockets, WSAPoll, file identities from the
// file system, and Ctrl-C and Ctrl-Break through a console handler.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/listener.h"
#include "platform/windows/socket_address.h"

namespace vesp {
namespace {

// Connections waiting to be accepted.
constexpr int kBacklog = SOMAXCONN;
// The receive buffer a datagram socket asks for unless told otherwise.
constexpr int kDatagramBuffer = 8 << 20;
// A wait looks at the interrupt flag this often, since a console handler cannot end WSAPoll.
constexpr int kInterruptLookMs = 50;

// Set by the console handler, which runs in a thread of its own.
volatile LONG g_interrupted = 0;

BOOL WINAPI on_interrupt(DWORD kind) {
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) {
        InterlockedExchange(&g_interrupted, 1);
        return TRUE;
    }
    return FALSE;
}

SOCKET as_socket(int handle) {
    return static_cast<SOCKET>(handle);
}

bool identify(HANDLE file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) {
        return false;
    }
    identity->device = information.dwVolumeSerialNumber;
    identity->inode =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity->size =
        (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return true;
}

class WindowsListener : public Listener {
  public:
    WindowsListener() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WindowsListener() override {
        if (started_) {
            WSACleanup();
        }
    }

    int listen_at(const Destination& where, bool stream, int receive_buffer) override {
        struct sockaddr_storage address;
        const int size = socket_address(where, &address);
        if (size == 0) {
            last_error_ = WSAEAFNOSUPPORT;
            return -1;
        }
        const SOCKET handle = socket(where.family == Family::kIpv4 ? AF_INET : AF_INET6,
                                     stream ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (handle == INVALID_SOCKET) {
            last_error_ = WSAGetLastError();
            return -1;
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
        const DWORD on = 1;
        // Windows lets another socket take a bound port with SO_REUSEADDR; this one keeps it.
        setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on);
        if (where.family == Family::kIpv6) {
            setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                       sizeof on);
        }
        // Datagrams that find the buffer full are lost, so a datagram socket asks for a
        // large one.
        const int buffer = receive_buffer > 0 ? receive_buffer : stream ? 0 : kDatagramBuffer;
        if (buffer > 0) {
            setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
                       sizeof buffer);
        }
        u_long nonblocking = 1;
        if (bind(handle, reinterpret_cast<struct sockaddr*>(&address), size) != 0 ||
            (stream && listen(handle, kBacklog) != 0) ||
            ioctlsocket(handle, FIONBIO, &nonblocking) != 0) {
            last_error_ = WSAGetLastError();
            closesocket(handle);
            return -1;
        }
        return static_cast<int>(handle);
    }

    uint16_t bound_port(int handle) override {
        struct sockaddr_storage address;
        int size = sizeof address;
        if (getsockname(as_socket(handle), reinterpret_cast<struct sockaddr*>(&address), &size) !=
            0) {
            return 0;
        }
        if (address.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
        }
        if (address.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
        }
        return 0;
    }

    int accept_connection(int listener) override {
        const SOCKET handle = accept(as_socket(listener), nullptr, nullptr);
        if (handle == INVALID_SOCKET) {
            last_error_ = WSAGetLastError();
            return last_error_ == WSAEMFILE || last_error_ == WSAENOBUFS ? kNoHandleLeft : -1;
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
        u_long nonblocking = 1;
        ioctlsocket(handle, FIONBIO, &nonblocking);
        return static_cast<int>(handle);
    }

    long read_stream(int handle, char* buffer, size_t size) override {
        const int length = recv(as_socket(handle), buffer,
                                size > 0x40000000 ? 0x40000000 : static_cast<int>(size), 0);
        if (length >= 0) {
            return length;
        }
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINTR) {
            return kNothingYet;
        }
        last_error_ = error;
        return -1;
    }

    int read_datagrams(int handle, char* buffer, size_t slot_size, size_t count,
                       size_t* lengths) override {
        // Winsock reads one datagram per call.
        int received = 0;
        for (size_t i = 0; i < count; ++i) {
            const int length =
                recv(as_socket(handle), buffer + i * slot_size, static_cast<int>(slot_size), 0);
            if (length >= 0) {
                lengths[received++] = static_cast<size_t>(length);
                continue;
            }
            const int error = WSAGetLastError();
            if (error == WSAEMSGSIZE) {
                // Longer than its slot: the slot holds its start, as on other systems.
                lengths[received++] = slot_size;
                continue;
            }
            if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || received > 0) {
                // WSAECONNRESET is an ICMP error for an earlier send of this socket's own,
                // nothing to do with what it receives.
                return received;
            }
            last_error_ = error;
            return -1;
        }
        return received;
    }

    uint64_t dropped_datagrams(int) override { return 0; }

    int wait_input(const int* handles, size_t count, int timeout_ms, bool* ready) override {
        // A negative handle is never ready: it gets no entry.
        entries_.clear();
        for (size_t i = 0; i < count; ++i) {
            if (handles[i] >= 0) {
                WSAPOLLFD entry = {as_socket(handles[i]), POLLRDNORM, 0};
                entries_.push_back(entry);
            }
        }
        const size_t polled = entries_.size();
        const uint64_t deadline_ns =
            timeout_ms < 0 ? 0 : deadline_in_ns(static_cast<uint64_t>(timeout_ms) * kNsPerMs);
        int result = 0;
        for (;;) {
            int slice = kInterruptLookMs;
            if (timeout_ms >= 0) {
                const uint64_t now_ns = monotonic_now_ns();
                const uint64_t left_ms =
                    now_ns >= deadline_ns ? 0 : (deadline_ns - now_ns + kNsPerMs - 1) / kNsPerMs;
                slice = left_ms < static_cast<uint64_t>(slice) ? static_cast<int>(left_ms) : slice;
            }
            result = polled == 0 ? (Sleep(static_cast<DWORD>(slice)), 0)
                                 : WSAPoll(entries_.data(), static_cast<ULONG>(polled), slice);
            if (result != 0 || slice == 0 || g_interrupted != 0 ||
                (timeout_ms >= 0 && monotonic_now_ns() >= deadline_ns)) {
                break;
            }
        }
        int found = 0;
        size_t entry = 0;
        for (size_t i = 0; i < count; ++i) {
            ready[i] = handles[i] >= 0 && result > 0 && entries_[entry].revents != 0;
            entry += handles[i] >= 0 ? 1 : 0;
            found += ready[i] ? 1 : 0;
        }
        return found;
    }

    void close_handle(int handle) override { closesocket(as_socket(handle)); }

    int create_file(const char* path) override {
        const int handle = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                                 _S_IREAD | _S_IWRITE);
        last_error_ = handle < 0 ? errno : 0;
        return handle;
    }

    bool write_file(int handle, const char* data, size_t length) override {
        while (length > 0) {
            const int wrote = _write(
                handle, data, length > 0x40000000 ? 0x40000000u : static_cast<unsigned>(length));
            if (wrote <= 0) {
                last_error_ = wrote < 0 ? errno : EIO;
                return false;
            }
            data += wrote;
            length -= static_cast<size_t>(wrote);
        }
        return true;
    }

    void remove_socket_file(const char* path) override { DeleteFileA(path); }
    void remove_file(const char* path) override { DeleteFileA(path); }

    uint64_t realtime_ns() override { return realtime_now_ns(); }

    bool file_identity(const char* path, FileIdentity* identity) override {
        // Shared for every use, so that a writer, a rotation or a delete goes on meanwhile.
        HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        const bool known = identify(file, identity);
        CloseHandle(file);
        return known;
    }

    bool handle_identity(int handle, FileIdentity* identity) override {
        const intptr_t file = _get_osfhandle(handle);
        return file != -1 && identify(reinterpret_cast<HANDLE>(file), identity);
    }

    void catch_interrupts() override {
        if (!catching_) {
            catching_ = SetConsoleCtrlHandler(on_interrupt, TRUE) != 0;
        }
    }

    bool interrupted() override { return g_interrupted != 0; }

    int last_error() override { return last_error_; }

    const char* error_text(int error) override {
        // The C runtime's numbers (of a file) below Winsock's, which start at 10000.
        if (error < WSABASEERR) {
            return std::strerror(error);
        }
        char text[200];
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
        size_t end = length;
        while (end > 0 &&
               (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '.')) {
            --end;
        }
        if (end == 0) {
            std::snprintf(error_text_, sizeof error_text_, "error %d", error);
        } else {
            std::snprintf(error_text_, sizeof error_text_, "%.*s (error %d)", static_cast<int>(end),
                          text, error);
        }
        return error_text_;
    }

  private:
    bool started_ = false;
    bool catching_ = false;
    int last_error_ = 0;
    char error_text_[256] = {};
    std::vector<WSAPOLLFD> entries_;
};

}  // namespace

Listener& system_listener() {
    static WindowsListener listener;
    return listener;
}

}  // namespace vesp
