// The platform's socket and TLS calls as a stream.
#include "net/relp/socket_stream.h"

#include "core/result_code.h"
#include "platform/platform.h"

namespace vesp {

static_assert(kStreamTimeout == kReceiveTimeout, "the platform's timeout is the stream's");

int SocketStream::write_all(const char* data, size_t length) {
    const bool sent = tls_ ? platform_->tls_send(handle_, data, length)
                           : platform_->send_all(handle_, data, length);
    return sent ? kSuccess : kSendFailed;
}

long SocketStream::read_some(char* buffer, size_t size, uint64_t deadline_ns) {
    return tls_ ? platform_->tls_receive(handle_, buffer, size, deadline_ns)
                : platform_->receive(handle_, buffer, size, deadline_ns);
}

}  // namespace vesp
