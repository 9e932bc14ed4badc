// The settings of vesp-check.
#include "core/check_settings.h"

#include <cstring>

namespace vesp {

Destination listen_destination(const ListenAddress& address) {
    Destination where;
    where.family = address.family;
    where.ipv4 = address.ipv4;
    std::memcpy(where.ipv6, address.ipv6, sizeof where.ipv6);
    where.scope_id = address.scope_id;
    where.port = address.port;
    where.path = address.path.c_str();
    return where;
}

bool has_tls_listener(const CheckSettings& settings) {
    for (const ListenAddress& address : settings.listens) {
        if (address.kind == ListenKind::kTls) {
            return true;
        }
    }
    return false;
}

}  // namespace vesp
