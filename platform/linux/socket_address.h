// The system's socket address of a Destination, for the sender's connect and the check's bind.
#pragma once

#include <sys/socket.h>

#include "platform/destination.h"

namespace vesp {

// Fills `address` for `destination`; returns its size, 0 when a path does not fit.
socklen_t socket_address(const Destination& destination, struct sockaddr_storage* address);

}  // namespace vesp
