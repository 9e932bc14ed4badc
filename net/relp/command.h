// The RELP frame a client writes: "TXNR SP COMMAND SP DATALEN [SP DATA] LF".
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// Transaction numbers run from 1 to this and then start again at 1; 0 is the receiver's, for
// hints such as serverclose.
constexpr uint32_t kMaxTransaction = 999999999;

// The bytes a frame needs besides its data: nine digits each for the number and the length,
// a command of up to 32 letters, the spaces and the trailer.
constexpr size_t kCommandOverhead = 9 + 1 + 32 + 1 + 9 + 1 + 1;

inline uint32_t next_transaction(uint32_t transaction) {
    return transaction >= kMaxTransaction ? 1 : transaction + 1;
}

// Writes the frame at `out`, which has room for `length` + kCommandOverhead bytes; returns
// the bytes written. `command` is letters only.
size_t write_command(char* out, uint32_t transaction, const char* command, const char* data,
                     size_t length);

}  // namespace vesp
