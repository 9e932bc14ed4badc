// The smallest name server that the system's resolver accepts: one question in, the same
// question and at most one address record out.
#include "name_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "binary_runner.h"
#include "loopback.h"

namespace vesp {
namespace {

constexpr size_t kHeaderSize = 12;
constexpr int kLifetimeMs = 60000;

// The length of the question that follows the header (name, type, class), 0 when the
// query is not one this server reads; `*type` is the question's type.
size_t question_length(const unsigned char* query, size_t size, unsigned* type) {
    size_t at = kHeaderSize;
    if (size <= at || query[4] != 0 || query[5] != 1) {
        return 0;
    }
    while (at < size && query[at] != 0) {
        // Labels only: a query carries no compression pointers.
        if (query[at] > 63) {
            return 0;
        }
        at += 1 + query[at];
    }
    if (at + 5 > size) {
        return 0;
    }
    *type = static_cast<unsigned>(query[at + 1] << 8 | query[at + 2]);
    return at + 5 - kHeaderSize;
}

// Answers queries on `fd` until the lifetime is over or the parent ends it.
[[noreturn]] void serve(int fd, int report, uint32_t answer, int delay_ms) {
    const double end = now_seconds() + kLifetimeMs / 1000.0;
    while (now_seconds() < end) {
        if (!wait_readable(fd, 100)) {
            continue;
        }
        unsigned char query[512];
        struct sockaddr_in peer;
        socklen_t peer_length = sizeof peer;
        ssize_t size =
            recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
        unsigned type = 0;
        size_t question = size > 0 ? question_length(query, static_cast<size_t>(size), &type) : 0;
        if (question == 0) {
            continue;
        }
        if (write(report, "q", 1) != 1) {
            _exit(1);
        }
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        unsigned char reply[512];
        std::memcpy(reply, query, kHeaderSize + question);
        // A response (QR) with the query's opcode and RD, recursion available, no error.
        reply[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79));
        reply[3] = 0x80;
        const bool address_query = type == 1;
        reply[6] = 0;
        reply[7] = address_query ? 1 : 0;
        std::memset(reply + 8, 0, 4);
        size_t length = kHeaderSize + question;
        if (address_query) {
            // The question's name by pointer, type A, class IN, 60 s, 4 bytes of address.
            const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
            std::memcpy(reply + length, record, sizeof record);
            length += sizeof record;
            std::memcpy(reply + length, &answer, 4);
            length += 4;
        }
        sendto(fd, reply, length, 0, reinterpret_cast<sockaddr*>(&peer), peer_length);
    }
    _exit(0);
}

}  // namespace

NameServer::NameServer(const std::string& answer, int delay_ms) {
    struct in_addr answer_address;
    if (inet_pton(AF_INET, answer.c_str(), &answer_address) != 1) {
        return;
    }
    // An address of 127.0.0.0/8 that no local resolver uses; another one when it is taken.
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        address_ = "127.53." + std::to_string((getpid() + attempt) % 250 + 1) + ".1";
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in self;
        std::memset(&self, 0, sizeof self);
        self.sin_family = AF_INET;
        self.sin_port = htons(53);
        inet_pton(AF_INET, address_.c_str(), &self.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
            close(fd);
            fd = -1;
        }
    }
    int report[2];
    if (fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        address_.clear();
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // No copy of the test's other descriptors: a receiver or a terminal that the test
        // closes must really close.
        for (int other = 3; other < 1024; ++other) {
            if (other != fd && other != report[1]) {
                close(other);
            }
        }
        serve(fd, report[1], answer_address.s_addr, delay_ms);
    }
    close(fd);
    close(report[1]);
    queries_ = report[0];
}

NameServer::~NameServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (queries_ >= 0) {
        close(queries_);
    }
}

bool NameServer::wait_for_query(int timeout_ms) {
    char byte;
    return queries_ >= 0 && wait_readable(queries_, timeout_ms) && read(queries_, &byte, 1) == 1;
}

}  // namespace vesp
