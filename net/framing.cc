// The three framings.
#include "net/framing.h"

#include <cstdio>
#include <cstring>

namespace vesp {

size_t frame_record(Framing framing, const char* record, size_t length, char* out) {
    size_t prefix = 0;
    if (framing == Framing::kOctetCount) {
        char count[kMaxFrameOverhead + 1];
        prefix = static_cast<size_t>(std::snprintf(count, sizeof count, "%zu ", length));
        std::memcpy(out, count, prefix);
    }
    std::memcpy(out + prefix, record, length);
    size_t written = prefix + length;
    if (framing == Framing::kLineFeed) {
        out[written++] = '\n';
    }
    return written;
}

}  // namespace vesp
