// Files and descriptors outside the Platform interface: a whole file in memory for the TLS
// session, a file that a run writes its statistics to, whether two paths are one file, and a
// socket made non-blocking.
#pragma once

#include <cstddef>
#include <string_view>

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

// A file written by the run: created or emptied when opened, so that a path that cannot be
// written is known before anything is sent; closed by its destructor when still open.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` for writing (mode 0666 less the umask); false with error() set.
    bool open(const char* path);
    bool is_open() const { return handle_ >= 0; }
    // Writes all of `text`, finishing short writes; false with error() set.
    bool write(std::string_view text);
    // Closes the file, reporting a failure to store it (a full disk over NFS); false with
    // error() set. Nothing when it is not open.
    bool close();
    // The system's error number of the last failure.
    int error() const { return error_; }

  private:
    int handle_ = -1;
    int error_ = 0;
};

// True when `first` and `second` both exist and are one file (a symbolic link followed, a
// hard link alike): one device and one file number. False when either cannot be asked.
bool same_file(const char* first, const char* second);

// Makes the socket `handle` non-blocking; false with the system's reason in `reason`.
bool make_nonblocking(int handle, char* reason, size_t size);

}  // namespace vesp
