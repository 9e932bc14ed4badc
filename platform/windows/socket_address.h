// The Winsock address of a Destination, for the sender's connect and the check's bind.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/destination.h"

namespace vesp {

// Fills `address` for `destination`; returns its size, 0 for a local socket, which
// Windows does not have here.
int socket_address(const Destination& destination, struct sockaddr_storage* address);

}  // namespace vesp
