// The plain form: "<PRI>message", with no time and no host.
#include <cstdint>
#include <cstring>

#include "core/decimal.h"
#include "record/forms.h"

namespace vesp {
namespace {

// Written by hand, not by snprintf: it is the record of every run of many records. The same
// bytes and the same result as snprintf(out, size, "<%d>%s", priority, message).
size_t write_plain(const SendSettings& settings, const char*, const char* message, char* out,
                   size_t size) {
    char head[16];
    char* const head_end = head + sizeof head;
    head_end[-1] = '>';
    const int64_t priority = settings.priority;
    char* start = write_decimal_before(static_cast<uint64_t>(priority < 0 ? -priority : priority),
                                       head_end - 1);
    if (priority < 0) {
        *--start = '-';
    }
    *--start = '<';
    const size_t head_length = static_cast<size_t>(head_end - start);
    const size_t message_length = std::strlen(message);
    const size_t length = head_length + message_length;
    if (size == 0) {
        return length;
    }
    const size_t room = size - 1;
    if (room >= length) {
        std::memcpy(out, start, head_length);
        std::memcpy(out + head_length, message, message_length);
        out[length] = '\0';
        return length;
    }
    const size_t head_part = room < head_length ? room : head_length;
    std::memcpy(out, start, head_part);
    std::memcpy(out + head_part, message, room - head_part);
    out[room] = '\0';
    return length;
}

}  // namespace

const RecordForm kPlainForm = {nullptr, "", nullptr, 0, write_plain};

}  // namespace vesp
