// The growing text.
#include "core/text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesp {
namespace {

constexpr size_t kFirstCapacity = 512;

}  // namespace

TextBuffer::~TextBuffer() {
    std::free(data_);
}

bool TextBuffer::reserve(size_t more) {
    // One byte beyond for the terminator vsnprintf writes.
    if (length_ + more + 1 <= capacity_) {
        return true;
    }
    size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity < length_ + more + 1) {
        capacity *= 2;
    }
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    data_ = grown;
    capacity_ = capacity;
    return true;
}

void TextBuffer::add(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (needed > 0 && reserve(static_cast<size_t>(needed))) {
        std::vsnprintf(data_ + length_, capacity_ - length_, format, again);
        length_ += static_cast<size_t>(needed);
    }
    va_end(again);
}

void TextBuffer::add_text(std::string_view text) {
    if (!text.empty() && reserve(text.size())) {
        std::memcpy(data_ + length_, text.data(), text.size());
        length_ += text.size();
    }
}

}  // namespace vesp
