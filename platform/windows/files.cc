// Files read whole, files written by a run, and non-blocking sockets, on Windows.
#include "platform/files.h"

#include <windows.h>
#include <winsock2.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesp {
namespace {

// Certificate and key files are far smaller; a larger file is refused unread.
constexpr size_t kMaxFileSize = 1 << 20;

void system_reason(int error, char* reason, size_t size) {
    std::snprintf(reason, size, "%s", std::strerror(error));
}

// The volume and file index of the file at `path`, links followed; false when it cannot be
// opened to ask. Opened for no access, sharing everything, so that a file open elsewhere is
// still asked.
bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* identity) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(file, identity) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

FileContents::~FileContents() {
    if (data_ != nullptr) {
        SecureZeroMemory(data_, size_);
        std::free(data_);
    }
}

bool FileContents::read(const char* path, char* reason, size_t size) {
    int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        system_reason(errno, reason, size);
        return false;
    }
    bool done = read_open(fd, reason, size);
    _close(fd);
    return done;
}

bool FileContents::read_open(int fd, char* reason, size_t size) {
    struct _stat64 status;
    if (_fstat64(fd, &status) != 0) {
        system_reason(errno, reason, size);
        return false;
    }
    if ((status.st_mode & _S_IFDIR) != 0) {
        system_reason(EISDIR, reason, size);
        return false;
    }
    data_ = static_cast<char*>(std::malloc(kMaxFileSize));
    if (data_ == nullptr) {
        system_reason(ENOMEM, reason, size);
        return false;
    }
    for (;;) {
        int n = _read(fd, data_ + size_, static_cast<unsigned>(kMaxFileSize - size_));
        if (n < 0) {
            system_reason(errno, reason, size);
            return false;
        }
        if (n == 0) {
            return true;
        }
        size_ += static_cast<size_t>(n);
        if (size_ == kMaxFileSize) {
            std::snprintf(reason, size, "larger than %zu bytes", kMaxFileSize - 1);
            return false;
        }
    }
}

OutputFile::~OutputFile() {
    close();
}

bool OutputFile::open(const char* path) {
    // Binary: the text is written as it is, its line ends included.
    handle_ = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    error_ = handle_ < 0 ? errno : 0;
    return handle_ >= 0;
}

bool OutputFile::write(std::string_view text) {
    size_t written = 0;
    while (written < text.size()) {
        const size_t left = text.size() - written;
        const int n = _write(handle_, text.data() + written,
                             left > 0x40000000 ? 0x40000000u : static_cast<unsigned>(left));
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::close() {
    if (handle_ < 0) {
        return true;
    }
    const bool closed = _close(handle_) == 0;
    error_ = closed ? error_ : errno;
    handle_ = -1;
    return closed;
}

bool same_file(const char* first, const char* second) {
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION other;
    return file_identity(first, &one) && file_identity(second, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool make_nonblocking(int handle, char* reason, size_t size) {
    u_long on = 1;
    if (ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &on) != 0) {
        std::snprintf(reason, size, "error %d", WSAGetLastError());
        return false;
    }
    return true;
}

}  // namespace vesp
