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
// The longest K of --segment K/N, a number or the name of a variable that holds it.
constexpr size_t kMaxSegmentIndexName = 64;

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

bool starts_a_name(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// "K/N" with 0 <= K < N <= kMaxSenders, each plain decimal digits. K may be the name of an
// environment variable that holds it, as a Kubernetes Indexed Job gives each pod its index in
// JOB_COMPLETION_INDEX: a manifest then needs neither a shell nor the expansion of $(NAME),
// which not every engine that plays a manifest does.
bool read_segment(const char* text, uint64_t* index, uint64_t* count, Platform& platform) {
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr || slash == text) {
        return false;
    }
    char index_text[kMaxSegmentIndexName + 1];
    size_t index_length = static_cast<size_t>(slash - text);
    if (index_length >= sizeof index_text) {
        return false;
    }
    std::memcpy(index_text, text, index_length);
    index_text[index_length] = '\0';
    const char* digits = index_text;
    if (starts_a_name(index_text[0])) {
        digits = platform.environment(index_text);
        if (digits == nullptr) {
            return false;
        }
    }
    return read_count(digits, index) && read_count(slash + 1, count) && *count >= 1 &&
           *count <= kMaxSenders && *index < *count;
}

// Sender `index` of `count`: its share of --count (the first count % N one more) and of
// --rate, and the number its block starts from.
int take_segment(SendSettings& settings, Platform& platform) {
    uint64_t index = 0;
    uint64_t count = 0;
    if (!read_segment(settings.segment_text, &index, &count, platform)) {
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
    return segmented ? take_segment(settings, platform) : kSuccess;
}

}  // namespace vesp
