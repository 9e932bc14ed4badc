// Reading the RELP frames that vesp writes, for the tests' scripted receivers.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace vesp {

struct Frame {
    uint32_t transaction = 0;
    std::string command;
    std::string data;
};

// Takes one whole frame "TXNR COMMAND DATALEN[ DATA]\n" off the front of `buffer`; false
// while it holds none yet.
inline bool take_frame(std::string* buffer, Frame* frame) {
    std::istringstream header(*buffer);
    size_t length = 0;
    if (!(header >> frame->transaction >> frame->command >> length)) {
        return false;
    }
    const size_t start = static_cast<size_t>(header.tellg()) + (length > 0 ? 1 : 0);
    if (buffer->size() < start + length + 1) {
        return false;
    }
    frame->data = buffer->substr(start, length);
    buffer->erase(0, start + length + 1);
    return true;
}

// A receiver's answer to `transaction`.
inline std::string relp_answer(uint32_t transaction, const std::string& text) {
    return std::to_string(transaction) + " rsp " + std::to_string(text.size()) + " " + text + "\n";
}

// The answer of a receiver that takes the open and offers the syslog command.
inline std::string relp_open_accepted(uint32_t transaction) {
    return relp_answer(transaction,
                       "200 OK\nrelp_version=0\nrelp_software=scripted-peer\ncommands=syslog");
}

}  // namespace vesp
