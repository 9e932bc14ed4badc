// The run id and the share of one sender among several.
#include "settings/mark_options.h"

#include <cstring>

#include "core/result_code.h"
#include "platform/platform.h"
#include "record/mark.h"
#include "settings/number.h"

namespace vesp {
namespace {

static_assert(kRunIdSize == kMaxRunIdLength + 1, "the run id of a mark fits the settings");

constexpr char kRunIdAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kAlphabetSize = sizeof kRunIdAlphabet - 1;
constexpr size_t kRandomRunIdLength = 12;
// Bytes at or above this would make some characters likelier than others.
constexpr unsigned kUnbiasedBelow = 256 - 256 % kAlphabetSize;
// Reads of the random source before giving up; each fills a run id all but surely.
constexpr int kRandomReads = 8;

bool random_run_id(SendSettings& settings, Platform& platform) {
    size_t length = 0;
    for (int read = 0; read < kRandomReads && length < kRandomRunIdLength; ++read) {
        unsigned char bytes[32];
        if (!platform.random_bytes(bytes, sizeof bytes)) {
            return false;
        }
        for (unsigned char byte : bytes) {
            if (byte < kUnbiasedBelow && length < kRandomRunIdLength) {
                settings.run_id[length++] = kRunIdAlphabet[byte % kAlphabetSize];
            }
        }
    }
    settings.run_id[length] = '\0';
    settings.run_id_length = length;
    return length == kRandomRunIdLength;
}

// "K/N" with 0 <= K < N <= kMaxSegments, each plain decimal digits.
bool read_segment(const char* text, uint64_t* index, uint64_t* count) {
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr || slash == text) {
        return false;
    }
    char index_text[21];
    size_t index_length = static_cast<size_t>(slash - text);
    if (index_length >= sizeof index_text) {
        return false;
    }
    std::memcpy(index_text, text, index_length);
    index_text[index_length] = '\0';
    return read_count(index_text, index) && read_count(slash + 1, count) && *count >= 1 &&
           *count <= kMaxSegments && *index < *count;
}

// Sender `index` of `count`: its share of --count (the first count % N one more) and of
// --rate, and the number its block starts from.
int take_segment(SendSettings& settings) {
    uint64_t index = 0;
    uint64_t count = 0;
    if (!read_segment(settings.segment_text, &index, &count)) {
        return kBadSegment;
    }
    if (is_set(settings.count_text)) {
        // A sender with nothing to send would make a run that no check can tell apart.
        if (settings.count < count) {
            return kBadSegment;
        }
        const uint64_t each = settings.count / count;
        const uint64_t rest = settings.count % count;
        settings.first_sequence = index * each + (index < rest ? index : rest) + 1;
        settings.count = each + (index < rest ? 1 : 0);
    } else {
        settings.first_sequence = index * kSegmentBlock + 1;
    }
    settings.rate /= static_cast<double>(count);
    return kSuccess;
}

}  // namespace

int check_mark_options(SendSettings& settings, Platform& platform) {
    const bool segmented = is_set(settings.segment_text);
    if (!settings.mark) {
        return is_set(settings.run_id_text) || segmented ? kNeedsMark : kSuccess;
    }
    if (is_set(settings.run_id_text)) {
        const size_t length = std::strlen(settings.run_id_text);
        if (!valid_run_id(settings.run_id_text, length)) {
            return kBadRunId;
        }
        std::memcpy(settings.run_id, settings.run_id_text, length + 1);
        settings.run_id_length = length;
    } else if (segmented) {
        // N senders cannot agree on a random id.
        return kSegmentNeedsRunId;
    } else if (!random_run_id(settings, platform)) {
        return kNoRandomSource;
    }
    return segmented ? take_segment(settings) : kSuccess;
}

}  // namespace vesp
