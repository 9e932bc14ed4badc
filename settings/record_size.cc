// The checks of --size and --seed, each a value that needs no lookup.
#include "settings/record_size.h"

#include <cstring>

#include "core/result_code.h"
#include "platform/platform.h"
#include "record/mark.h"
#include "record/record.h"
#include "record/record_size.h"
#include "settings/number.h"

namespace vesp {
namespace {

// One size of the range: 1 to kMaxSizedRecord, as a whole number of at most five digits.
bool read_size(const char* text, size_t length, size_t* size) {
    char digits[8];
    if (length == 0 || length >= sizeof digits) {
        return false;
    }
    std::memcpy(digits, text, length);
    digits[length] = '\0';
    uint64_t value = 0;
    if (!read_count(digits, &value) || value == 0 || value > kMaxSizedRecord) {
        return false;
    }
    *size = static_cast<size_t>(value);
    return true;
}

}  // namespace

int check_size_options(SendSettings& settings, Platform& platform) {
    if (!is_set(settings.size_text)) {
        return is_set(settings.seed_text) ? kBadSeed : kSuccess;
    }
    const char* text = settings.size_text;
    const char* dash = std::strchr(text, '-');
    if (dash == nullptr) {
        if (!read_size(text, std::strlen(text), &settings.size_min)) {
            return kBadSize;
        }
        settings.size_max = settings.size_min;
    } else if (!read_size(text, static_cast<size_t>(dash - text), &settings.size_min) ||
               !read_size(dash + 1, std::strlen(dash + 1), &settings.size_max) ||
               settings.size_min > settings.size_max) {
        return kBadSize;
    }
    if (!is_set(settings.seed_text)) {
        settings.seed = platform.monotonic_ns();
        return kSuccess;
    }
    return read_count(settings.seed_text, &settings.seed) ? kSuccess : kBadSeed;
}

int check_size_holds_header(const SendSettings& settings) {
    // A mark ends a sized record whole, after the padding: room for the longest mark of the
    // run's id (a number and a time of 20 digits each) and its space.
    const size_t mark_room =
        settings.mark ? 1 + kMaxMarkLength - kMaxRunIdLength + settings.run_id_length : 0;
    if (settings.size_min == 0 || header_length(settings) + mark_room <= settings.size_min) {
        return kSuccess;
    }
    return kHeaderBeyondSize;
}

}  // namespace vesp
