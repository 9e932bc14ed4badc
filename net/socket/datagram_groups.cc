// The groups that UDP segmentation offload allows.
#include "net/socket/datagram_groups.h"

#include "net/record_batch.h"

namespace vesp {

size_t segment_group(const RecordBatch& batch, size_t first) {
    const size_t segment = batch.length(first);
    size_t count = 1;
    size_t bytes = segment;
    while (first + count < batch.count && count < kMaxDatagramsPerSend) {
        const size_t length = batch.length(first + count);
        if (length > segment || bytes + length > kMaxSegmentedBytes) {
            break;
        }
        ++count;
        bytes += length;
        if (length < segment) {
            break;  // a shorter one ends the group
        }
    }
    return count;
}

}  // namespace vesp
