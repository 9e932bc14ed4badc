// The checks of the options of many connections.
#include "settings/connections.h"

#include "core/result_code.h"
#include "net/transport_row.h"
#include "settings/number.h"

namespace vesp {
namespace {

constexpr uint64_t kMaxConnections = 1000;

// Reads a count of `minimum` to kMaxConnections; false for anything else.
bool read_connections(const char* text, uint64_t minimum, uint32_t* value) {
    uint64_t read = 0;
    if (!read_count(text, &read) || read < minimum || read > kMaxConnections) {
        return false;
    }
    *value = static_cast<uint32_t>(read);
    return true;
}

}  // namespace

int check_connection_options(SendSettings& settings) {
    settings.pooled = is_set(settings.connections_text) || is_set(settings.idle_connections_text) ||
                      settings.reconnect;
    if (is_set(settings.connections_text) &&
        !read_connections(settings.connections_text, 1, &settings.connections)) {
        return kBadConnections;
    }
    if (is_set(settings.idle_connections_text) &&
        !read_connections(settings.idle_connections_text, 0, &settings.idle_connections)) {
        return kBadIdleConnections;
    }
    // A datagram socket has no connection to lose.
    if (settings.reconnect && !transport_row(settings).stream) {
        return kReconnectNeedsStream;
    }
    return kSuccess;
}

}  // namespace vesp
