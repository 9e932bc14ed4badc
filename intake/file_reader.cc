// Files read once or followed.
#include "intake/file_reader.h"

#include <cstring>
#include <memory>

#include "core/check_status.h"
#include "intake/progress.h"
#include "intake/stream_framer.h"
#include "platform/listener.h"
#include "platform/platform.h"
#include "tally/tally.h"

namespace vesp {
namespace {

constexpr size_t kReadSize = 1 << 20;
// How often a followed file that had nothing new is looked at again; the delays measured
// with --follow include up to this much.
constexpr int kFollowPollMs = 20;

std::string open_problem(const std::string& path, Platform& platform, Listener& listener) {
    return (path == "-" ? std::string("standard input") : "'" + path + "'") + ": " +
           listener.error_text(platform.last_error());
}

// One file followed: its handle, which file that is, and how far it was read.
struct Followed {
    std::string path;
    int handle = -1;
    FileIdentity identity;
    uint64_t offset = 0;
    std::unique_ptr<StreamFramer> framer;
};

class Follower {
  public:
    Follower(Platform& platform, Listener& listener, Tally* tally, CheckProgress* progress,
             char* buffer)
        : platform_(platform),
          listener_(listener),
          tally_(tally),
          progress_(progress),
          buffer_(buffer) {}

    ~Follower() {
        for (Followed& file : files_) {
            platform_.close_input(file.handle);
        }
    }

    void add(const std::string& path) {
        files_.emplace_back();
        files_.back().path = path;
        reopen(&files_.back());
    }

    // Reads what is new in every file; false on a read error, with `*problem` set.
    bool read_new(bool* got, std::string* problem) {
        for (Followed& file : files_) {
            if (file.handle < 0) {
                reopen(&file);
                if (file.handle < 0) {
                    continue;
                }
            }
            if (!drain(&file, got, problem)) {
                return false;
            }
            if (file.path == "-") {
                continue;
            }
            FileIdentity now;
            const bool present = listener_.file_identity(file.path.c_str(), &now);
            if (present &&
                (now.device != file.identity.device || now.inode != file.identity.inode)) {
                // Renamed away and a new file in its place: what the writer still put into
                // the old one is read first, its last line ended, then the new file taken.
                if (!drain(&file, got, problem)) {
                    return false;
                }
                file.framer->finish(tally_, listener_.realtime_ns());
                platform_.close_input(file.handle);
                file.handle = -1;
                reopen(&file);
            } else if (present && now.size < file.offset) {
                // Cut back in place: read again from its start.
                platform_.close_input(file.handle);
                file.handle = -1;
                reopen(&file);
            }
        }
        return true;
    }

    void finish() {
        for (Followed& file : files_) {
            if (file.framer) {
                file.framer->finish(tally_, listener_.realtime_ns());
            }
        }
    }

    // True when every file has been opened at least once.
    bool all_open(std::string* missing) const {
        for (const Followed& file : files_) {
            if (!file.framer) {
                *missing = file.path;
                return false;
            }
        }
        return true;
    }

  private:
    void reopen(Followed* file) {
        const int handle = platform_.open_input(file->path.c_str());
        if (handle < 0) {
            return;
        }
        file->handle = handle;
        file->offset = 0;
        listener_.handle_identity(handle, &file->identity);
        file->framer.reset(new StreamFramer(true));
    }

    bool drain(Followed* file, bool* got, std::string* problem) {
        for (;;) {
            const long length = platform_.read_input(file->handle, buffer_, kReadSize, 0);
            if (length == 0 || length == kInputIdle) {
                return true;
            }
            if (length < 0) {
                *problem = open_problem(file->path, platform_, listener_);
                return false;
            }
            *got = true;
            file->offset += static_cast<uint64_t>(length);
            file->framer->feed(buffer_, static_cast<size_t>(length), tally_,
                               listener_.realtime_ns());
            progress_->tick(*tally_);
        }
    }

    Platform& platform_;
    Listener& listener_;
    Tally* tally_;
    CheckProgress* progress_;
    char* buffer_;
    std::vector<Followed> files_;
};

// Reads the file at `path` to its end, handing each piece to `take`, which returns false to
// stop early with `*problem` set. Returns 0 or kCheckBadInput.
template <typename Take>
int read_to_end(const std::string& path, Platform& platform, Listener& listener, char* buffer,
                std::string* problem, Take take) {
    const int handle = platform.open_input(path.c_str());
    if (handle < 0) {
        *problem = open_problem(path, platform, listener);
        return kCheckBadInput;
    }
    int status = 0;
    for (;;) {
        const long length = platform.read_input(handle, buffer, kReadSize, -1);
        if (length == kInputIdle) {
            continue;
        }
        if (length < 0) {
            *problem = open_problem(path, platform, listener);
            status = kCheckBadInput;
            break;
        }
        if (length == 0) {
            break;
        }
        if (!take(static_cast<size_t>(length))) {
            status = kCheckBadInput;
            break;
        }
    }
    platform.close_input(handle);
    return status;
}

int read_once(const std::string& path, Platform& platform, Listener& listener, Tally* tally,
              CheckProgress* progress, char* buffer, std::string* problem) {
    StreamFramer framer(true);
    const int status = read_to_end(path, platform, listener, buffer, problem, [&](size_t length) {
        framer.feed(buffer, length, tally, 0);
        progress->tick(*tally);
        return true;
    });
    framer.finish(tally, 0);
    return status;
}

}  // namespace

int read_files(const ReadRequest& request, Platform& platform, Listener& listener, Tally* tally,
               CheckProgress* progress, std::string* problem) {
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    if (!request.follow) {
        for (const std::string& path : request.files) {
            const int status =
                read_once(path, platform, listener, tally, progress, buffer.get(), problem);
            if (status != 0) {
                return status;
            }
        }
        return 0;
    }
    listener.catch_interrupts();
    Follower follower(platform, listener, tally, progress, buffer.get());
    for (const std::string& path : request.files) {
        follower.add(path);
    }
    uint64_t last_news = platform.monotonic_ns();
    for (;;) {
        bool got = false;
        if (!follower.read_new(&got, problem)) {
            return kCheckBadInput;
        }
        const uint64_t now = platform.monotonic_ns();
        if (got) {
            last_news = now;
        }
        if (listener.interrupted() || now - last_news >= request.idle_ms * 1000000u) {
            break;
        }
        progress->tick(*tally);
        if (!got) {
            platform.sleep_ms(kFollowPollMs);
        }
    }
    follower.finish();
    std::string missing;
    if (!follower.all_open(&missing)) {
        *problem = "'" + missing + "': did not appear within the idle time";
        return kCheckBadInput;
    }
    return 0;
}

bool read_whole_file(const std::string& path, size_t most, Platform& platform, Listener& listener,
                     std::string* text, std::string* problem) {
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    return read_to_end(path, platform, listener, buffer.get(), problem, [&](size_t length) {
               text->append(buffer.get(), length);
               if (text->size() > most) {
                   *problem = "'" + path + "': larger than any statistics file";
                   return false;
               }
               return true;
           }) == 0;
}

}  // namespace vesp
