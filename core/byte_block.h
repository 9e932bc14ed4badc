// A block of bytes on malloc, freed with its owner. Not std::vector, so that the binary needs
// no C++ runtime support for exceptions.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vesp {

class ByteBlock {
  public:
    ByteBlock() = default;
    ~ByteBlock() { std::free(data_); }
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    // `size` zero bytes in place of the old ones; false, and no block, without the memory.
    bool reset(size_t size) {
        std::free(data_);
        data_ = static_cast<unsigned char*>(std::calloc(size, 1));
        size_ = data_ != nullptr ? size : 0;
        return data_ != nullptr;
    }
    // Trades blocks with `other`.
    void swap(ByteBlock& other) {
        unsigned char* data = data_;
        const size_t size = size_;
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = data;
        other.size_ = size;
    }
    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace vesp
