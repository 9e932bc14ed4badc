// Files and descriptors for the TLS session, outside the Platform interface: a whole file in
// memory, and a socket made non-blocking.
#pragma once

#include <cstddef>

namespace vesp {

// A whole file in memory, for a parser; wiped when done, since a key passes through it.
class FileContents {
  public:
    FileContents() = default;
    ~FileContents();
    FileContents(const FileContents&) = delete;
    FileContents& operator=(const FileContents&) = delete;

    // Reads the file at `path`, up to 1 MiB; false with the reason ("No such file or
    // directory", "is a directory") in `reason`.
    bool read(const char* path, char* reason, size_t size);
    const char* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    bool read_open(int fd, char* reason, size_t size);

    char* data_ = nullptr;
    size_t size_ = 0;
};

// Makes the socket `handle` non-blocking; false with the system's reason in `reason`.
bool make_nonblocking(int handle, char* reason, size_t size);

}  // namespace vesp
