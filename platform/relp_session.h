// What the platform's RELP client is asked for and what it answers.
#pragma once

#include "platform/destination.h"

namespace vesp {

// Where and how to open a RELP session.
struct RelpTarget {
    const Destination* destination = nullptr;  // an IPv4 or IPv6 address and port
    int timeout_seconds = 10;  // for the connect and for each answer of the receiver
};

// The outcome of a RELP step.
enum class RelpStatus {
    kOk,
    kNoLibrary,      // librelp could not be loaded
    kConnectFailed,  // no TCP connection; last_error() holds the system's error number
    kRefused,        // the receiver answered with an error; relp_detail() holds its answer
    kNoAnswer,       // the receiver did not answer within the timeout
    kLost,           // the receiver closed the connection or the session broke
};

// Room for a detail of the RELP client: the receiver's answer or the loader's message.
constexpr unsigned kRelpDetailSize = 256;

}  // namespace vesp
