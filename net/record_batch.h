// Framed records back to back in one fixed buffer, and where each of them ends: what a run of
// many records hands to its transport at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/heap_object.h"
#include "net/framing.h"
#include "record/record.h"

namespace vesp {

struct RecordBatch : HeapObject {
    // Bytes a batch may fill before it goes: large writes for a stream (256 KiB writes cost
    // the kernel about a tenth less per byte than 128 KiB ones on loopback), and room for one
    // more record of the largest size at any fill below it.
    static constexpr size_t kFillBytes = 256 * 1024;
    static constexpr size_t kMaxRecords = 4096;
    static constexpr size_t kMaxFramed = kRecordCapacity + kMaxFrameOverhead;

    char data[kFillBytes + kMaxFramed];
    size_t ends[kMaxRecords];  // ends[i]: the offset after record i
    size_t count = 0;
    size_t bytes = 0;
    // The sender's number of each record, for a transport that hands back the records a lost
    // session took without answering: tags[i] when set, else first_tag + i.
    uint64_t first_tag = 0;
    const uint64_t* tags = nullptr;

    bool full() const { return count == kMaxRecords || bytes >= kFillBytes; }
    // Where the next record is written, with room for kMaxFramed bytes.
    char* tail() { return data + bytes; }
    // Takes the `length` bytes written at tail() as the next record.
    void add(size_t length) {
        bytes += length;
        ends[count++] = bytes;
    }
    // Copies in a framed record of at most kMaxFramed bytes as the next one.
    void append(const char* record, size_t length) {
        std::memcpy(tail(), record, length);
        add(length);
    }
    const char* record(size_t index) const { return data + (index == 0 ? 0 : ends[index - 1]); }
    size_t length(size_t index) const { return ends[index] - (index == 0 ? 0 : ends[index - 1]); }
    // The records that end within the first `written` bytes.
    size_t records_within(size_t written) const {
        size_t whole = 0;
        while (whole < count && ends[whole] <= written) {
            ++whole;
        }
        return whole;
    }
    uint64_t tag(size_t index) const { return tags != nullptr ? tags[index] : first_tag + index; }
    void clear() { count = bytes = 0; }
};

}  // namespace vesp
