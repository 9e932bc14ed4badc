// Reading a --listen address.
#include "settings/listen_address.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "settings/number.h"

namespace vesp {
namespace {

struct KindName {
    const char* prefix;
    ListenKind kind;
};

constexpr KindName kKinds[] = {
    {"udp:", ListenKind::kUdp},
    {"tcp:", ListenKind::kTcp},
    {"tls:", ListenKind::kTls},
    {"unix:", ListenKind::kUnixDatagram},
    {"unix-stream:", ListenKind::kUnixStream},
};

bool read_port(const std::string& text, uint16_t* port) {
    uint64_t value = 0;
    if (!read_count(text.c_str(), &value) || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

bool dotted_quad(const std::string& text) {
    int dots = 0;
    for (char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace

bool read_listen_address(const char* text, Platform& platform, ListenAddress* address,
                         std::string* problem) {
    const KindName* kind = nullptr;
    for (const KindName& entry : kKinds) {
        if (std::strncmp(text, entry.prefix, std::strlen(entry.prefix)) == 0) {
            kind = &entry;
        }
    }
    if (kind == nullptr) {
        *problem = "begins with none of udp:, tcp:, tls:, unix: and unix-stream:";
        return false;
    }
    if ((kind->kind == ListenKind::kUnixDatagram || kind->kind == ListenKind::kUnixStream) &&
        !platform.can(Ability::kLocalSockets)) {
        *problem = "local sockets are not available on this system";
        return false;
    }
    if (kind->kind == ListenKind::kTls && !platform.can(Ability::kTls)) {
        *problem = "TLS is not available in this build";
        return false;
    }
    address->kind = kind->kind;
    address->text = text;
    const std::string rest = text + std::strlen(kind->prefix);
    if (kind->kind == ListenKind::kUnixDatagram || kind->kind == ListenKind::kUnixStream) {
        if (rest.empty() || rest.size() > kMaxSocketPath) {
            static_assert(kMaxSocketPath == 107, "the problem states the limit");
            *problem = "the socket path is empty or longer than 107 bytes";
            return false;
        }
        address->family = Family::kLocal;
        address->path = rest;
        return true;
    }
    std::string host = kDefaultListenAddress;
    std::string port = rest;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *problem = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else if (rest.find(':') != std::string::npos) {
        host = rest.substr(0, rest.rfind(':'));
        port = rest.substr(rest.rfind(':') + 1);
    }
    if (!read_port(port, &address->port)) {
        *problem = "the port is no number from 0 to 65535";
        return false;
    }
    if (!rest.empty() && rest[0] == '[') {
        Destination where;
        if (!platform.parse_ipv6(host.c_str(), &where)) {
            *problem = "'" + host + "' is no numeric IPv6 address";
            return false;
        }
        address->family = Family::kIpv6;
        std::memcpy(address->ipv6, where.ipv6, sizeof address->ipv6);
        address->scope_id = where.scope_id;
        return true;
    }
    const uint32_t ipv4 = dotted_quad(host) ? platform.parse_ipv4(host.c_str()) : kNoAddress;
    if (ipv4 == kNoAddress) {
        *problem = "'" + host + "' is no dotted IPv4 address (an IPv6 one goes in brackets)";
        return false;
    }
    address->family = Family::kIpv4;
    address->ipv4 = ipv4;
    return true;
}

}  // namespace vesp
