// The transport: start-up, the connected socket, and the send loop with its key-press stop.
#pragma once

#include "cli/send_settings.h"

namespace vesp {

class Platform;
struct Record;

// 0 when the sockets library started, else 1.
int start_network(Platform& platform);

// Creates a UDP socket, or a TCP one with -t, and connects it to the destination. Returns 0
// with `*handle` set, or -1 after printing the connect diagnostics.
int open_connection(const SendSettings& settings, Platform& platform, int* handle);

// Sends the record once, or every second with -w, until a key press; then closes the
// socket and stops the library. Returns 0, or -1 at once when a send fails.
int send_record(const SendSettings& settings, Platform& platform, int handle, const Record& record);

}  // namespace vesp
