// The three framings.
#include "net/framing.h"

#include <cstring>

#include "core/decimal.h"

namespace vesp {

size_t frame_record(Framing framing, const char* record, size_t length, char* out) {
    size_t prefix = 0;
    if (framing == Framing::kOctetCount) {
        // By hand: snprintf's "%zu " cost more than the rest of a short record.
        prefix = write_octet_count(length, out);
    }
    std::memcpy(out + prefix, record, length);
    size_t written = prefix + length;
    if (framing == Framing::kLineFeed) {
        out[written++] = '\n';
    }
    return written;
}

size_t write_octet_count(size_t length, char* out) {
    const size_t digits = write_decimal(length, out);
    out[digits] = ' ';
    return digits + 1;
}

}  // namespace vesp
