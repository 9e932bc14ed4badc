// Both arrays grow by doubling and move their live part to the front only when that frees at
// least half, so each record is copied a bounded number of times on average.
#include "net/record_queue.h"

#include <cstring>

namespace vesp {
namespace {

// Moves the `used` bytes at `from` of `block` to the front of a block of at least `needed`
// bytes: the same one when half of it is then free, else one twice as large.
bool make_room(ByteBlock* block, size_t from, size_t used, size_t needed) {
    if (from > 0 && needed <= block->size() / 2) {
        std::memmove(block->data(), block->data() + from, used);
        return true;
    }
    size_t size = block->size() > 0 ? block->size() * 2 : 4096;
    while (size < needed) {
        size *= 2;
    }
    ByteBlock larger;
    if (!larger.reset(size)) {
        return false;
    }
    if (used > 0) {
        std::memcpy(larger.data(), block->data() + from, used);
    }
    block->swap(larger);
    return true;
}

}  // namespace

const char* RecordQueue::data(size_t index) const {
    return reinterpret_cast<const char*>(bytes_.data()) + entry(index).offset;
}

bool RecordQueue::room_for_entry() {
    const size_t used = count_ * sizeof(Entry);
    if ((first_ + count_ + 1) * sizeof(Entry) <= entries_.size()) {
        return true;
    }
    if (!make_room(&entries_, first_ * sizeof(Entry), used, used + sizeof(Entry))) {
        return false;
    }
    first_ = 0;
    return true;
}

bool RecordQueue::room_for_bytes(size_t length) {
    if (end_ + length <= bytes_.size()) {
        return true;
    }
    const size_t used = end_ - start_;
    if (!make_room(&bytes_, start_, used, used + length)) {
        return false;
    }
    // Every entry moves with its bytes.
    Entry* entries = reinterpret_cast<Entry*>(entries_.data()) + first_;
    for (size_t i = 0; i < count_; ++i) {
        entries[i].offset -= start_;
    }
    start_ = 0;
    end_ = used;
    return true;
}

bool RecordQueue::add(const char* data, size_t length, uint64_t tag) {
    if (!room_for_entry() || !room_for_bytes(length)) {
        return false;
    }
    std::memcpy(bytes_.data() + end_, data, length);
    reinterpret_cast<Entry*>(entries_.data())[first_ + count_] = Entry{end_, length, tag};
    ++count_;
    end_ += length;
    return true;
}

bool RecordQueue::add_all(const RecordQueue& other, size_t first) {
    for (size_t i = first; i < other.size(); ++i) {
        if (!add(other.data(i), other.length(i), other.tag(i))) {
            return false;
        }
    }
    return true;
}

void RecordQueue::drop_front(size_t count) {
    if (count >= count_) {
        first_ = count_ = start_ = end_ = 0;
        return;
    }
    first_ += count;
    count_ -= count;
    start_ = entry(0).offset;
}

}  // namespace vesp
