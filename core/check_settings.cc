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

}  // namespace vesp
