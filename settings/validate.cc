// The checks of a command line, in the order that decides which code a bad one gets.
#include "settings/validate.h"

#include "cli/result_code.h"
#include "platform/platform.h"
#include "record/record.h"
#include "settings/names.h"
#include "settings/number.h"

namespace vesp {
namespace {

constexpr uint16_t kDefaultPort = 514;
constexpr int kDefaultLevel = 6;     // info
constexpr int kDefaultFacility = 1;  // user
constexpr int kMaxLevel = 7;
constexpr int kMaxFacility = 23;
constexpr int kMaxPriority = kMaxFacility * 8 + kMaxLevel;
constexpr size_t kMaxProcessName = 32;

uint16_t network_to_host(uint16_t port) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&port);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

bool process_name_valid(const char* name) {
    size_t length = 0;
    for (const char* p = name; *p != '\0'; ++p, ++length) {
        if (*p == ' ' || length == kMaxProcessName) {
            return false;
        }
    }
    return length > 0;
}

}  // namespace

int resolve_port(SendSettings& settings, Platform& platform) {
    if (is_given(settings.port_text)) {
        int32_t n = read_number(settings.port_text);
        if (n < 1 || n > 65535) {
            return kBadPort;
        }
        settings.port = static_cast<uint16_t>(n);
        return kSuccess;
    }
    // The services entry is looked up for UDP also when TCP is used.
    uint16_t port_network = 0;
    if (platform.service_port("syslog", "udp", &port_network)) {
        settings.port = network_to_host(port_network);
        return settings.port == 0 ? kBadPort : kSuccess;
    }
    settings.port = kDefaultPort;
    return kSuccess;
}

int resolve_host(SendSettings& settings, Platform& platform) {
    if (!is_given(settings.host_text)) {
        settings.address = platform.parse_ipv4("127.0.0.1");
        return kSuccess;
    }
    // All ones is the parser's failure value, so "255.255.255.255" goes on to the lookup.
    uint32_t address = platform.parse_ipv4(settings.host_text);
    if (address != kNoAddress) {
        settings.address = address;
        return kSuccess;
    }
    if (platform.lookup_host(settings.host_text, &address)) {
        settings.address = address;
        return kSuccess;
    }
    int error = platform.last_error();
    if (error != kHostNotFoundError) {
        platform.print_out("gethostbyname error %d occurred.", error);
    }
    return kBadHost;
}

int validate_settings(SendSettings& settings, Platform& platform) {
    int code = resolve_port(settings, platform);
    if (code != kSuccess) {
        return code;
    }
    code = resolve_host(settings, platform);
    if (code != kSuccess) {
        return code;
    }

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

    // -p decides alone, but the level and facility options above were still checked.
    settings.priority = is_given(settings.priority_text) ? read_number(settings.priority_text)
                                                         : level + facility * 8;
    // A PRI outside 0..191 is no valid record, so a negative -p is refused as well.
    if (settings.priority < 0 || settings.priority > kMaxPriority) {
        return kBadPriority;
    }

    if (settings.rfc_format && !process_name_valid(settings.process_name)) {
        return kBadProcessName;
    }
    if (!is_given(settings.message) || !record_fits(settings, platform)) {
        return kBadMessage;
    }
    return kSuccess;
}

}  // namespace vesp
