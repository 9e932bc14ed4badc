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

// The first bytes of a followed file that are remembered to tell a file cut back and grown
// past the offset read from one that only grew.
constexpr size_t kHeadBytes = 64;

// One file followed: its handle, which file that is, how far it was read, and its first
// bytes.
struct Followed {
    std::string path;
    int handle = -1;
    FileIdentity identity;
    uint64_t offset = 0;
    std::string head;
    std::unique_ptr<StreamFramer> framer;
    bool appeared = false;
    uint64_t last_growth_ns = 0;  // a file renamed away: when it last grew
};

class Follower {
  public:
    Follower(Platform& platform, Listener& listener, Tally* tally, CheckProgress* progress,
             ReadNotes* notes, uint64_t idle_ms, char* buffer)
        : platform_(platform),
          listener_(listener),
          tally_(tally),
          progress_(progress),
          notes_(notes),
          idle_ns_(idle_ms * 1000000u),
          buffer_(buffer) {}

    ~Follower() {
        for (Followed& file : files_) {
            platform_.close_input(file.handle);
        }
        for (Followed& file : renamed_) {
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
            FileIdentity now;
            const bool present =
                file.path != "-" && listener_.file_identity(file.path.c_str(), &now);
            const bool same =
                present && now.device == file.identity.device && now.inode == file.identity.inode;
            if (same && (now.size < file.offset || (now.size > file.offset && !same_head(file)))) {
                // Cut back in place (copytruncate), and perhaps grown again past the offset
                // read: read again from its start.
                ++notes_->cut_back;
                file.framer->finish(tally_, listener_.realtime_ns());
                platform_.close_input(file.handle);
                file.handle = -1;
                reopen(&file);
            }
            if (!drain(&file, got, problem)) {
                return false;
            }
            if (present && !same) {
                // Renamed away and a new file in its place: the writer may still write into
                // the old one for a while, so it is read on beside the new one.
                renamed_.push_back(std::move(file));
                renamed_.back().last_growth_ns = platform_.monotonic_ns();
                file = Followed();
                file.path = renamed_.back().path;
                reopen(&file);
            }
        }
        // A file renamed away is let go once it has not grown for the idle time.
        for (size_t i = renamed_.size(); i-- > 0;) {
            Followed& file = renamed_[i];
            bool grew = false;
            if (!drain(&file, &grew, problem)) {
                return false;
            }
            const uint64_t now = platform_.monotonic_ns();
            if (grew) {
                *got = true;
                file.last_growth_ns = now;
            } else if (now - file.last_growth_ns >= idle_ns_) {
                file.framer->finish(tally_, listener_.realtime_ns());
                platform_.close_input(file.handle);
                renamed_.erase(renamed_.begin() + static_cast<long>(i));
            }
        }
        return true;
    }

    // Ends the last lines; the files that never appeared go into the notes.
    void finish() {
        for (Followed& file : renamed_) {
            file.framer->finish(tally_, listener_.realtime_ns());
        }
        for (Followed& file : files_) {
            if (file.framer) {
                file.framer->finish(tally_, listener_.realtime_ns());
            }
            if (!file.appeared) {
                notes_->never_appeared.push_back(file.path);
            }
        }
    }

  private:
    void reopen(Followed* file) {
        const int handle = platform_.open_input(file->path.c_str());
        if (handle < 0) {
            return;
        }
        file->handle = handle;
        file->offset = 0;
        file->head.clear();
        file->appeared = true;
        listener_.handle_identity(handle, &file->identity);
        file->framer.reset(new StreamFramer(true, &notes_->memory));
    }

    // True when the file at the path still begins with the bytes read first from it.
    bool same_head(const Followed& file) {
        if (file.head.empty()) {
            return true;
        }
        const int handle = platform_.open_input(file.path.c_str());
        if (handle < 0) {
            return true;
        }
        char start[kHeadBytes];
        size_t have = 0;
        while (have < file.head.size()) {
            const long length =
                platform_.read_input(handle, start + have, file.head.size() - have, 0);
            if (length <= 0) {
                break;
            }
            have += static_cast<size_t>(length);
        }
        platform_.close_input(handle);
        return file.head.compare(0, std::string::npos, start, have) == 0;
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
            if (file->head.size() < kHeadBytes && file->offset == file->head.size()) {
                const size_t more = kHeadBytes - file->head.size();
                file->head.append(buffer_, static_cast<size_t>(length) < more
                                               ? static_cast<size_t>(length)
                                               : more);
            }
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
    ReadNotes* notes_;
    uint64_t idle_ns_;
    char* buffer_;
    std::vector<Followed> files_;
    // Files renamed away from a followed path, read on while they grow.
    std::vector<Followed> renamed_;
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
        // A pipe that is quiet for a while is waited for without bound.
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
              CheckProgress* progress, ReadNotes* notes, char* buffer, std::string* problem) {
    StreamFramer framer(true, &notes->memory);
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
               CheckProgress* progress, ReadNotes* notes, std::string* problem) {
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    if (!request.follow) {
        for (const std::string& path : request.files) {
            const int status =
                read_once(path, platform, listener, tally, progress, notes, buffer.get(), problem);
            if (status != 0) {
                return status;
            }
        }
        return 0;
    }
    listener.catch_interrupts();
    Follower follower(platform, listener, tally, progress, notes, request.idle_ms, buffer.get());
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
