// The addresses of vesp-check --listen: "KIND:PORT", "KIND:ADDRESS:PORT" with a dotted IPv4
// address or a bracketed IPv6 one, "unix:PATH" and "unix-stream:PATH".
#pragma once

#include <string>

#include "core/check_settings.h"

namespace vesp {

class Platform;

// The address a listener binds to when only a port is given: the IPv4 loopback, so that a
// check is reachable from elsewhere only when asked for, with 0.0.0.0 or [::].
constexpr char kDefaultListenAddress[] = "127.0.0.1";

// Reads `text` into `*address`; false, with `*problem` saying what is wrong, otherwise.
// Addresses are numeric: no name is ever looked up.
bool read_listen_address(const char* text, Platform& platform, ListenAddress* address,
                         std::string* problem);

}  // namespace vesp
