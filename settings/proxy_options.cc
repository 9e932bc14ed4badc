// The checks of the PROXY protocol options; the addresses are read by the platform.
#include "settings/proxy_options.h"

#include <cstring>

#include "core/result_code.h"
#include "net/transport_row.h"
#include "platform/platform.h"
#include "settings/names.h"
#include "settings/number.h"

namespace vesp {
namespace {

constexpr NamedValue<ProxyVersion> kProxyVersions[] = {
    {"v1", ProxyVersion::kV1},
    {"v2", ProxyVersion::kV2},
};

// Four decimal numbers 0 to 255 between three dots, nothing else, into `bytes` in network
// order: the only IPv4 form the header has. Read here, not by the resolver's parser, which
// would also take "127.1" or "0x7f.0.0.1" and read "010" as octal.
bool strict_dotted(const char* text, size_t length, unsigned char bytes[4]) {
    int parts = 0;
    size_t at = 0;
    while (at < length && parts < 4) {
        size_t digits = 0;
        unsigned value = 0;
        for (; at < length && text[at] >= '0' && text[at] <= '9' && digits < 4; ++at, ++digits) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return false;
        }
        bytes[parts++] = static_cast<unsigned char>(value);
        if (parts < 4) {
            if (at >= length || text[at] != '.') {
                return false;
            }
            ++at;
        }
    }
    return parts == 4 && at == length;
}

// "ADDR:PORT" into `source`; false for anything else.
bool read_source(const char* text, Platform& platform, Destination* source) {
    const char* colon = std::strrchr(text, ':');
    uint64_t port = 0;
    if (colon == nullptr || !read_count(colon + 1, &port) || port == 0 || port > 65535) {
        return false;
    }
    const size_t length = static_cast<size_t>(colon - text);
    char address[kDestinationTextSize];
    if (length == 0 || length >= sizeof address) {
        return false;
    }
    if (text[0] == '[') {
        // An IPv6 address in brackets, without a zone: the header has no place for one.
        if (length < 3 || text[length - 1] != ']') {
            return false;
        }
        std::memcpy(address, text + 1, length - 2);
        address[length - 2] = '\0';
        if (std::strchr(address, '%') != nullptr || !platform.parse_ipv6(address, source)) {
            return false;
        }
    } else {
        unsigned char bytes[4];
        if (!strict_dotted(text, length, bytes)) {
            return false;
        }
        source->family = Family::kIpv4;
        std::memcpy(&source->ipv4, bytes, sizeof bytes);
    }
    source->port = static_cast<uint16_t>(port);
    return true;
}

}  // namespace

int check_proxy_options(SendSettings& settings, Platform& platform) {
    if (!is_set(settings.proxy_protocol_text)) {
        return is_set(settings.proxy_source_text) ? kBadProxySource : kSuccess;
    }
    if (!value_from_name(kProxyVersions, settings.proxy_protocol_text, &settings.proxy)) {
        return kBadProxyVersion;
    }
    if (is_set(settings.proxy_source_text)) {
        if (!read_source(settings.proxy_source_text, platform, &settings.proxy_source)) {
            return kBadProxySource;
        }
        settings.proxy_source_given = true;
    }
    // The header opens a connection to a host: not a datagram, not a local socket, and not a
    // transport whose receivers take no such header.
    if (!transport_row(settings).takes_proxy_header || is_set(settings.socket_path)) {
        return kProxyNeedsStream;
    }
    return kSuccess;
}

int check_proxy_family(const SendSettings& settings) {
    if (settings.proxy_source_given &&
        settings.proxy_source.family != settings.destination.family) {
        return kBadProxySource;
    }
    return kSuccess;
}

}  // namespace vesp
