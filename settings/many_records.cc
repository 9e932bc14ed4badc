// The checks of the many-record options, each a value that needs no lookup.
#include "settings/many_records.h"

#include <cstdint>

#include "core/result_code.h"
#include "settings/names.h"
#include "settings/number.h"

namespace vesp {
namespace {

constexpr double kNanosecondsPerSecond = 1e9;
// What the pacing can hold: at least one record in about 11.6 days, and a run of at least a
// millisecond, which is about what one batch of records takes.
// The bounds themselves pass, whatever rounding reading their digits gave.
constexpr double kMinRate = 0.000001 * (1 - 1e-9);
constexpr double kMinDurationSeconds = 0.001 * (1 - 1e-9);
// --stats-interval: from a hundredth of a second to a day.
constexpr double kMinIntervalSeconds = 0.01 * (1 - 1e-9);
constexpr double kMostIntervalSeconds = 86400 * (1 + 1e-9);

bool any_given(const SendSettings& settings) {
    return is_set(settings.count_text) || is_set(settings.rate_text) ||
           is_set(settings.duration_text) || is_set(settings.input_path) || settings.sequence ||
           settings.stats || is_set(settings.stats_format_text) || is_set(settings.stats_file) ||
           is_set(settings.stats_interval_text) || is_set(settings.metrics_text) ||
           is_set(settings.metrics_linger_text) || is_set(settings.replay_path) || settings.mark ||
           is_set(settings.connections_text) || is_set(settings.idle_connections_text) ||
           settings.reconnect;
}

constexpr NamedValue<StatsFormat> kStatsFormats[] = {
    {"text", StatsFormat::kText},
    {"json", StatsFormat::kJson},
};

int check_stats_format(SendSettings& settings) {
    settings.stats_format = settings.stats ? StatsFormat::kText : StatsFormat::kNone;
    if (!is_set(settings.stats_format_text)) {
        return kSuccess;
    }
    return value_from_name(kStatsFormats, settings.stats_format_text, &settings.stats_format)
               ? kSuccess
               : kBadStatsFormat;
}

int check_values(SendSettings& settings) {
    if (is_set(settings.count_text) &&
        (!read_count(settings.count_text, &settings.count) || settings.count == 0)) {
        return kBadCount;
    }
    if (is_set(settings.rate_text) &&
        (!read_decimal(settings.rate_text, &settings.rate) || settings.rate < kMinRate)) {
        return kBadRate;
    }
    double seconds = 0;
    if (is_set(settings.duration_text)) {
        if (!read_decimal(settings.duration_text, &seconds) || seconds < kMinDurationSeconds) {
            return kBadDuration;
        }
        settings.duration_ns = static_cast<uint64_t>(seconds * kNanosecondsPerSecond);
        if (settings.duration_ns == 0) {
            return kBadDuration;
        }
    }
    const int code = check_stats_format(settings);
    if (code != kSuccess || !is_set(settings.stats_interval_text)) {
        return code;
    }
    if (!read_decimal(settings.stats_interval_text, &seconds) || seconds < kMinIntervalSeconds ||
        seconds > kMostIntervalSeconds) {
        return kBadStatsInterval;
    }
    settings.stats_interval_ns = static_cast<uint64_t>(seconds * kNanosecondsPerSecond);
    return kSuccess;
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
    // One source of messages, and one way of repeating them; a replay keeps its own pace.
    const bool replay = is_set(settings.replay_path);
    if ((is_set(settings.input_path) && is_given(settings.message)) || settings.repeat ||
        (replay && (is_given(settings.message) || is_set(settings.input_path) ||
                    is_set(settings.rate_text)))) {
        return kConflictingRecordOptions;
    }
    // -m alone is sent once, as --count 1, unless a rate or a duration says how long to go on.
    if (settings.count == 0 && !is_set(settings.input_path) && !replay && settings.rate == 0 &&
        settings.duration_ns == 0) {
        settings.count = 1;
    }
    return kSuccess;
}

uint64_t last_sequence_number(const SendSettings& settings) {
    return settings.count != 0 ? settings.first_sequence + settings.count - 1 : UINT64_MAX;
}

}  // namespace vesp
