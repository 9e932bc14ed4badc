// Records kept in the order they came, each with the sender's number for it: what a lost
// session took without answering, and what still has to go after the loss. Taken from the
// front, added at the back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_block.h"
#include "core/heap_object.h"

namespace vesp {

class RecordQueue : public HeapObject {
  public:
    // False, and nothing added, without the memory for it.
    bool add(const char* data, size_t length, uint64_t tag);
    // Adds the records of `other` from its `first` on, in their order.
    bool add_all(const RecordQueue& other, size_t first = 0);
    // Forgets the `count` oldest records (all of them when there are fewer).
    void drop_front(size_t count);
    void clear() { drop_front(count_); }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Record `index` from the oldest.
    const char* data(size_t index) const;
    size_t length(size_t index) const { return entry(index).length; }
    uint64_t tag(size_t index) const { return entry(index).tag; }

  private:
    struct Entry {
        size_t offset;  // in bytes_
        size_t length;
        uint64_t tag;
    };

    const Entry& entry(size_t index) const {
        return reinterpret_cast<const Entry*>(entries_.data())[first_ + index];
    }
    bool room_for_entry();
    bool room_for_bytes(size_t length);

    ByteBlock entries_;
    ByteBlock bytes_;
    size_t first_ = 0;  // the oldest entry
    size_t count_ = 0;
    size_t start_ = 0;  // the oldest byte in use
    size_t end_ = 0;    // after the newest byte
};

}  // namespace vesp
