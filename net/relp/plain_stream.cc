// The socket's calls as a stream.
#include "net/relp/plain_stream.h"

#include "core/result_code.h"
#include "platform/platform.h"

namespace vesp {

static_assert(kStreamTimeout == kReceiveTimeout, "the platform's timeout is the stream's");

int PlainStream::write_all(const char* data, size_t length) {
    return platform_->send_all(handle_, data, length) ? kSuccess : kSendFailed;
}

long PlainStream::read_some(char* buffer, size_t size, uint64_t deadline_ns) {
    return platform_->receive(handle_, buffer, size, deadline_ns);
}

}  // namespace vesp
