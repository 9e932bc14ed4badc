// A text that grows as it is written, on malloc, so that the binary needs no C++ runtime
// support for exceptions (not std::string).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/printf_format.h"

namespace vesp {

class TextBuffer {
  public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Appends; without the memory to grow, the text stays as it was and failed() is set.
    VESP_PRINTF_FORMAT(2, 3) void add(const char* format, ...);
    void add_text(std::string_view text);
    void clear() { length_ = 0; }

    std::string_view view() const { return std::string_view(data_, length_); }
    size_t length() const { return length_; }
    bool failed() const { return failed_; }

  private:
    bool reserve(size_t more);

    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

}  // namespace vesp
