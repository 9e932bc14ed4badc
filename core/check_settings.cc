// The settings of vesp-check.
#include "core/check_settings.h"

#include <cstring>

namespace vesp {

Destination listen_destination(const ListenSpec& spec) {
    Destination where;
    where.family = spec.family;
    where.ipv4 = spec.ipv4;
    std::memcpy(where.ipv6, spec.ipv6, sizeof where.ipv6);
    where.scope_id = spec.scope_id;
    where.port = spec.port;
    where.path = spec.path.c_str();
    return where;
}

bool has_tls_listener(const CheckSettings& settings) {
    for (const ListenSpec& spec : settings.listens) {
        if (spec.kind == ListenKind::kTls) {
            return true;
        }
    }
    return false;
}

}  // namespace vesp
