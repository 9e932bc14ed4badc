// Start-up, connection and the send loop with its key-press stop.
#pragma once

#include <cstddef>

#include "core/send_settings.h"

namespace vesp {

class Platform;
class Transport;

// 0 when the sockets library started, else 1.
int start_network(Platform& platform);

// Opens the transport that the settings ask for; returns 0 with `*transport` set, or the
// result code after printing the diagnostics.
int open_connection(const SendSettings& settings, Platform& platform, Transport** transport);

// Sends the framed record once, or every second with -w, until a key press; then closes
// the transport and stops the library. Returns 0, or the result code at once when a send
// fails.
int send_record(const SendSettings& settings, Platform& platform, Transport& transport,
                const char* data, size_t length);

}  // namespace vesp
