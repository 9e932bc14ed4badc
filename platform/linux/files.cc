// Files read whole, files written by a run, and non-blocking sockets.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

FileContents::~FileContents() {
    if (data_ != nullptr) {
        explicit_bzero(data_, size_);
        std::free(data_);
    }
}

bool FileContents::read(const char* path, char* reason, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        system_reason(errno, reason, size);
        return false;
    }
    bool done = read_open(fd, reason, size);
    close(fd);
    return done;
}

bool FileContents::read_open(int fd, char* reason, size_t size) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        system_reason(errno, reason, size);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        system_reason(EISDIR, reason, size);
        return false;
    }
    data_ = static_cast<char*>(std::malloc(kMaxFileSize));
    if (data_ == nullptr) {
        system_reason(ENOMEM, reason, size);
        return false;
    }
    for (;;) {
        ssize_t n = ::read(fd, data_ + size_, kMaxFileSize - size_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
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
    handle_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    error_ = handle_ < 0 ? errno : 0;
    return handle_ >= 0;
}

bool OutputFile::write(std::string_view text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(handle_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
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
    // Not retried on EINTR: the descriptor is gone either way.
    const bool closed = ::close(handle_) == 0;
    error_ = closed ? error_ : errno;
    handle_ = -1;
    return closed;
}

bool same_file(const char* first, const char* second) {
    struct stat one;
    struct stat other;
    return stat(first, &one) == 0 && stat(second, &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

bool make_nonblocking(int handle, char* reason, size_t size) {
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        system_reason(errno, reason, size);
        return false;
    }
    return true;
}

}  // namespace vesp
