// The checks of the many-record options, each a value that needs no lookup.
#include "settings/many_records.h"

#include <cstdint>

#include "core/result_code.h"
#include "settings/names.h"
#include "settings/number.h"

namespace vesp {
namespace {

constexpr double kNanosecondsPerSecond = 1e9;

bool any_given(const SendSettings& settings) {
    return is_set(settings.count_text) || is_set(settings.rate_text) ||
           is_set(settings.duration_text) || is_set(settings.input_path) || settings.sequence ||
           settings.stats || is_set(settings.stats_format_text) || settings.mark;
}

struct StatsFormatRow {
    const char* name;
    StatsFormat format;
};

constexpr StatsFormatRow kStatsFormats[] = {
    {"text", StatsFormat::kText},
    {"json", StatsFormat::kJson},
};

int check_stats_format(SendSettings& settings) {
    settings.stats_format = settings.stats ? StatsFormat::kText : StatsFormat::kNone;
    if (!is_set(settings.stats_format_text)) {
        return kSuccess;
    }
    for (const StatsFormatRow& row : kStatsFormats) {
        if (equal_any_case(settings.stats_format_text, row.name)) {
            settings.stats_format = row.format;
            return kSuccess;
        }
    }
    return kBadStatsFormat;
}

int check_values(SendSettings& settings) {
    if (is_set(settings.count_text) &&
        (!read_count(settings.count_text, &settings.count) || settings.count == 0)) {
        return kBadCount;
    }
    if (is_set(settings.rate_text) &&
        (!read_decimal(settings.rate_text, &settings.rate) || settings.rate <= 0)) {
        return kBadRate;
    }
    double seconds = 0;
    if (is_set(settings.duration_text)) {
        if (!read_decimal(settings.duration_text, &seconds)) {
            return kBadDuration;
        }
        settings.duration_ns = static_cast<uint64_t>(seconds * kNanosecondsPerSecond);
        if (settings.duration_ns == 0) {
            return kBadDuration;
        }
    }
    return check_stats_format(settings);
}

}  // namespace

int check_many_records_options(SendSettings& settings) {
    settings.many_records = any_given(settings);
    if (!settings.many_records) {
        return kSuccess;
    }
    int code = check_values(settings);
    if (code != kSuccess) {
        return code;
    }
    // An empty --input is refused here too: it names no file.
    if (is_set(settings.input_path) && !is_given(settings.input_path)) {
        return kInputFailed;
    }
    // One source of messages, and one way of repeating them.
    if ((is_set(settings.input_path) && is_given(settings.message)) || settings.repeat) {
        return kConflictingRecordOptions;
    }
    // -m alone is sent once, as --count 1, unless a rate or a duration says how long to go on.
    if (settings.count == 0 && !is_set(settings.input_path) && settings.rate == 0 &&
        settings.duration_ns == 0) {
        settings.count = 1;
    }
    return kSuccess;
}

uint64_t last_sequence_number(const SendSettings& settings) {
    return settings.count != 0 ? settings.first_sequence + settings.count - 1 : UINT64_MAX;
}

}  // namespace vesp
