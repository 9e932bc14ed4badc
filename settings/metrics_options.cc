// Reading the metrics options.
#include "settings/metrics_options.h"

#include <cmath>

#include <cstring>

#include "core/result_code.h"
#include "platform/platform.h"
#include "settings/number.h"

namespace vesp {
namespace {

bool dotted_quad(const char* text) {
    int dots = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '.') {
            ++dots;
        } else if (*at < '0' || *at > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace

bool read_metrics_address(const char* text, Platform& platform, Destination* where,
                          const char** problem) {
    // The forms of a tcp: listener of vesp-check, read without the C++ string library,
    // which vesp does not link.
    char host[kDestinationTextSize] = "127.0.0.1";
    const char* port = text;
    const size_t length = std::strlen(text);
    const bool bracketed = text[0] == '[';
    if (length == 0) {
        *problem = "an empty address";
        return false;
    }
    if (bracketed) {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close[1] != ':' ||
            static_cast<size_t>(close - text) > sizeof host) {
            *problem = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        std::memcpy(host, text + 1, static_cast<size_t>(close - text - 1));
        host[close - text - 1] = '\0';
        port = close + 2;
    } else if (const char* colon = std::strrchr(text, ':')) {
        if (static_cast<size_t>(colon - text) >= sizeof host) {
            *problem = "no dotted IPv4 address (an IPv6 one goes in brackets)";
            return false;
        }
        std::memcpy(host, text, static_cast<size_t>(colon - text));
        host[colon - text] = '\0';
        port = colon + 1;
    }
    uint64_t number = 0;
    if (!read_count(port, &number) || number > 65535) {
        *problem = "the port is no number from 0 to 65535";
        return false;
    }
    *where = Destination();
    where->port = static_cast<uint16_t>(number);
    if (bracketed) {
        if (!platform.parse_ipv6(host, where)) {
            *problem = "no numeric IPv6 address in the brackets";
            return false;
        }
        where->family = Family::kIpv6;
        where->port = static_cast<uint16_t>(number);
        return true;
    }
    where->family = Family::kIpv4;
    where->ipv4 = dotted_quad(host) ? platform.parse_ipv4(host) : kNoAddress;
    if (where->ipv4 == kNoAddress) {
        *problem = "no dotted IPv4 address (an IPv6 one goes in brackets)";
        return false;
    }
    return true;
}

bool read_metrics_linger(const char* text, uint64_t* milliseconds) {
    double seconds = 0;
    if (!read_decimal(text, &seconds) || seconds < 0 || seconds > kMostMetricsLingerSeconds) {
        return false;
    }
    *milliseconds = static_cast<uint64_t>(std::ceil(seconds * 1000));
    return true;
}

int check_metrics_options(SendSettings& settings, Platform& platform) {
    settings.metrics = is_set(settings.metrics_text);
    const char* problem = nullptr;
    if (settings.metrics && !read_metrics_address(settings.metrics_text, platform,
                                                  &settings.metrics_address, &problem)) {
        return kBadMetricsAddress;
    }
    if (is_set(settings.metrics_linger_text) &&
        (!settings.metrics ||
         !read_metrics_linger(settings.metrics_linger_text, &settings.metrics_linger_ms))) {
        return kBadMetricsLinger;
    }
    return kSuccess;
}

}  // namespace vesp
