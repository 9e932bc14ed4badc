// Stands in for a kernel without UDP segmentation offload in the built binary, loaded with
// LD_PRELOAD. VESP_TEST_SEGMENTS says how: "EIO" or "EINVAL" refuses every segmented send
// with that error, "ENOPROTOOPT" also the question whether the socket has the option, and
// "pass" lets them through. Each segmented send is logged as "LENGTH/SEGMENT" or "refused"
// on a line of its own to the file VESP_TEST_SEGMENT_LOG.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* mode() {
    const char* value = getenv("VESP_TEST_SEGMENTS");
    return value != nullptr ? value : "pass";
}

void log_line(const char* line) {
    const char* path = getenv("VESP_TEST_SEGMENT_LOG");
    if (path == nullptr) {
        return;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t written = write(fd, line, strlen(line));
        (void)written;
        close(fd);
    }
}

// The segment size of a send, 0 when it carries none.
unsigned segment_of(const struct msghdr* message) {
    for (struct cmsghdr* header = CMSG_FIRSTHDR(message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<struct msghdr*>(message), header)) {
        if (header->cmsg_level == SOL_UDP && header->cmsg_type == UDP_SEGMENT) {
            unsigned short size = 0;
            memcpy(&size, CMSG_DATA(header), sizeof size);
            return size;
        }
    }
    return 0;
}

}  // namespace

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    using Real = ssize_t (*)(int, const struct msghdr*, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendmsg"));
    const unsigned segment = segment_of(message);
    if (segment != 0) {
        char line[64];
        const char* how = mode();
        if (strcmp(how, "pass") != 0) {
            log_line("refused\n");
            errno = strcmp(how, "EINVAL") == 0 ? EINVAL
                    : strcmp(how, "EIO") == 0  ? EIO
                                               : ENOPROTOOPT;
            return -1;
        }
        size_t length = 0;
        for (size_t i = 0; i < message->msg_iovlen; ++i) {
            length += message->msg_iov[i].iov_len;
        }
        snprintf(line, sizeof line, "%zu/%u\n", length, segment);
        log_line(line);
    }
    return real(fd, message, flags);
}

extern "C" int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    using Real = int (*)(int, int, int, void*, socklen_t*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getsockopt"));
    if (level == SOL_UDP && name == UDP_SEGMENT && strcmp(mode(), "ENOPROTOOPT") == 0) {
        errno = ENOPROTOOPT;
        return -1;
    }
    return real(fd, level, name, value, length);
}
