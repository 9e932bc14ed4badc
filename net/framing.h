// How records are delimited on a stream (and, when asked, in datagrams): as they are, ended by
// a line feed, or preceded by their length and a space (RFC 6587 octet counting).
#pragma once

#include <cstddef>

#include "core/send_settings.h"

namespace vesp {

// The most bytes framing adds to a record: "65507 " before it, or "\n" after it.
constexpr size_t kMaxFrameOverhead = 8;

// Writes `record` framed into `out`, which has room for length + kMaxFrameOverhead bytes;
// returns the bytes written.
size_t frame_record(Framing framing, const char* record, size_t length, char* out);

// Writes the octet count of a record of `length` bytes, "LENGTH ", at `out` (room for
// kMaxFrameOverhead bytes); returns its width.
size_t write_octet_count(size_t length, char* out);

}  // namespace vesp
