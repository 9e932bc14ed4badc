// Which records of a batch one segmented UDP send can carry: the kernel cuts such a send into
// datagrams of one size, and only the last may be shorter.
#pragma once

#include <cstddef>

namespace vesp {

struct RecordBatch;

// At most this many datagrams and bytes in one segmented send: the kernel's own limit of
// segments, and the most one IPv4 UDP send may carry.
constexpr size_t kMaxDatagramsPerSend = 64;
constexpr size_t kMaxSegmentedBytes = 65507;

// The records from `first` on that go in one segmented send: those of the length of the
// first, and one shorter record after them; at least 1.
size_t segment_group(const RecordBatch& batch, size_t first);

}  // namespace vesp
