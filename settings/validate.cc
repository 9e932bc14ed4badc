// The checks of a command line, in the order that decides which code a bad one gets.
#include "settings/validate.h"

#include <cstring>

#include "core/result_code.h"
#include "net/transport_row.h"
#include "platform/platform.h"
#include "record/record.h"
#include "settings/connections.h"
#include "settings/destination.h"
#include "settings/many_records.h"
#include "settings/mark_options.h"
#include "settings/metrics_options.h"
#include "settings/names.h"
#include "settings/number.h"
#include "settings/proxy_options.h"
#include "settings/record_size.h"
#include "settings/relp_options.h"
#include "settings/replay_options.h"
#include "settings/rfc5424_fields.h"
#include "settings/tls_options.h"

namespace vesp {
namespace {

constexpr int kDefaultLevel = 6;     // info
constexpr int kDefaultFacility = 1;  // user
constexpr int kMaxLevel = 7;
constexpr int kMaxFacility = 23;
constexpr int kMaxPriority = kMaxFacility * 8 + kMaxLevel;
constexpr size_t kMaxProcessName = 32;

bool process_name_valid(const char* name) {
    size_t length = 0;
    for (const char* p = name; *p != '\0'; ++p, ++length) {
        if (*p == ' ' || length == kMaxProcessName) {
            return false;
        }
    }
    return length > 0;
}

int check_framing(SendSettings& settings) {
    const TransportRow& row = transport_row(settings);
    if (!is_set(settings.framing_text)) {
        settings.framing = row.framing;
        return kSuccess;
    }
    if (row.frames_itself) {
        return kBadFraming;
    }
    return framing_from_name(settings.framing_text, &settings.framing) ? kSuccess : kBadFraming;
}

// What the system lacks is refused before any value is looked at.
int check_abilities(const SendSettings& settings, Platform& platform) {
    if (is_set(settings.socket_path) && !platform.can(Ability::kLocalSockets)) {
        return kNoLocalSockets;
    }
    if (transport_row(settings).over_tls && !platform.can(Ability::kTls)) {
        return kNoTls;
    }
    return kSuccess;
}

// A run of many records may be framed otherwise than a single record (a line feed on a plain
// stream), unless --framing says how.
void frame_many_records(SendSettings& settings) {
    if (!is_set(settings.framing_text) && settings.many_records) {
        settings.framing = transport_row(settings).many_framing;
    }
}

}  // namespace

// The long options need no lookup, so a mistake in one is reported before any, in the order
// of their codes. The APP-NAME of --rfc5424 comes from -r but is checked as theirs.
int check_long_options(SendSettings& settings, Platform& platform) {
    if (is_set(settings.unknown_option)) {
        platform.print_out("Unknown option %s\n", settings.unknown_option);
        return kUnknownOption;
    }
    int code = check_abilities(settings, platform);
    if (code == kSuccess) {
        code = check_destination_options(settings);
    }
    if (code == kSuccess) {
        code = check_framing(settings);
    }
    if (code == kSuccess && settings.rfc5424) {
        code = check_app_name(settings);
    }
    if (code == kSuccess) {
        code = check_rfc5424_options(settings);
    }
    if (code == kSuccess) {
        code = check_many_records_options(settings);
    }
    if (code == kSuccess) {
        frame_many_records(settings);
    }
    if (code == kSuccess) {
        code = check_connection_options(settings);
    }
    if (code == kSuccess) {
        code = check_tls_options(settings, platform);
    }
    if (code == kSuccess) {
        code = check_relp_options(settings, platform);
    }
    if (code == kSuccess) {
        code = check_size_options(settings, platform);
    }
    if (code == kSuccess) {
        code = check_proxy_options(settings, platform);
    }
    if (code == kSuccess) {
        code = check_replay_options(settings);
    }
    if (code == kSuccess) {
        code = check_mark_options(settings, platform);
    }
    if (code == kSuccess) {
        code = check_metrics_options(settings, platform);
    }
    return code;
}

namespace {

int derive_priority(SendSettings& settings) {
    int level = kDefaultLevel;
    int facility = kDefaultFacility;
    if (is_given(settings.level_number_text)) {
        level = read_number(settings.level_number_text);
        if (level < 0 || level > kMaxLevel) {
            return kBadLevelNumber;
        }
    }
    if (is_given(settings.facility_number_text)) {
        facility = read_number(settings.facility_number_text);
        if (facility < 0 || facility > kMaxFacility) {
            return kBadFacilityNumber;
        }
    }
    // A name replaces a number only after the number itself has passed its check.
    if (is_given(settings.level_name_text)) {
        level = level_from_name(settings.level_name_text);
        if (level < 0) {
            return kBadLevelName;
        }
    }
    if (is_given(settings.facility_name_text)) {
        facility = facility_from_name(settings.facility_name_text);
        if (facility < 0) {
            return kBadFacilityName;
        }
    }
    // -p decides alone, but the level and facility options above were still checked. It
    // takes FACILITY.LEVEL by name too; any other text is read as a number, as always.
    if (is_given(settings.priority_text)) {
        const int named = priority_from_names(settings.priority_text);
        settings.priority = named >= 0 ? named : read_number(settings.priority_text);
    } else {
        settings.priority = level + facility * 8;
    }
    // A PRI outside 0..191 is no valid record, so a negative -p is refused as well.
    if (settings.priority < 0 || settings.priority > kMaxPriority) {
        return kBadPriority;
    }
    return kSuccess;
}

int check_process_name(const SendSettings& settings) {
    if (!settings.rfc5424 && settings.rfc_format && !process_name_valid(settings.process_name)) {
        return kBadProcessName;
    }
    return kSuccess;
}

// A receiver that splits on line feeds would cut a record that holds one in two.
bool splits_on_line_feed(const SendSettings& settings) {
    return settings.framing == Framing::kLineFeed &&
           (std::strchr(settings.message, '\n') != nullptr ||
            std::strchr(settings.process_name, '\n') != nullptr ||
            std::strchr(settings.structured_data, '\n') != nullptr);
}

// The record of -m must fit also with the largest number that --sequence puts before it and
// the mark of that number; the clock's reading now has as many digits as any in this run.
bool message_fits(const SendSettings& settings, Platform& platform) {
    const uint64_t last = last_sequence_number(settings);
    MarkText mark;
    take_mark(settings, last, settings.mark ? platform.realtime_ns() : 0, &mark);
    if (!settings.sequence) {
        return record_fits(settings, settings.message, mark);
    }
    size_t length = std::strlen(settings.message);
    if (length >= kRecordSize) {
        return false;
    }
    char text[kSequencePrefixSize + kRecordSize];
    std::memcpy(text + kSequencePrefixSize, settings.message, length + 1);
    return record_fits(settings, write_sequence_prefix(last, text + kSequencePrefixSize), mark);
}

}  // namespace

int validate_settings(SendSettings& settings, Platform& platform) {
    int code = check_long_options(settings, platform);
    return code == kSuccess ? check_original_options(settings, platform) : code;
}

int check_original_options(SendSettings& settings, Platform& platform) {
    int code = resolve_destination(settings, platform);
    if (code == kSuccess) {
        code = check_proxy_family(settings);
    }
    if (code == kSuccess) {
        code = derive_priority(settings);
    }
    if (code == kSuccess) {
        code = check_process_name(settings);
    }
    if (code != kSuccess) {
        return code;
    }
    // The lines of --input are the messages then; each is checked as it is read.
    const bool from_input = is_set(settings.input_path) || is_set(settings.replay_path);
    if (!is_given(settings.message) && !from_input) {
        return kBadMessage;
    }
    // Taken once: the record that is checked here is the record that is sent.
    take_host_name(settings, platform);
    // Under --size a message that is too long is cut to the size instead.
    const bool sized = settings.size_min != 0;
    if ((!from_input && !sized && !message_fits(settings, platform)) ||
        splits_on_line_feed(settings)) {
        return kBadMessage;
    }
    return check_size_holds_header(settings);
}

}  // namespace vesp
