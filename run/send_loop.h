// Start-up and the loop of one record with its key-press stop.
#pragma once

#include <cstddef>

#include "core/send_settings.h"

namespace vesp {

class Connection;
class Platform;

// 0 when the sockets library started, else 1.
int start_network(Platform& platform);

// Sends the framed record over the open connection once, or every second with -w, until a
// key press; then closes the connection and stops the library. Returns 0, or the result code
// at once when a send fails (the connection's owner drops it).
int send_record(const SendSettings& settings, Platform& platform, Connection& connection,
                const char* data, size_t length);

}  // namespace vesp
