// Reading what a receiver stored: files or standard input once, or followed as they grow
// and across rotation by rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesp {

class CheckProgress;
class Listener;
class Platform;
class Tally;

struct ReadRequest {
    std::vector<std::string> files;  // "-" is standard input
    bool follow = false;
    uint64_t idle_ms = 0;  // --follow ends after this long with nothing new
};

// Hands every line to the tally. Returns 0, or kCheckBadInput with `*problem` naming the
// file and the system's reason when one cannot be opened or read (with --follow: when it
// did not appear within the idle time).
int read_files(const ReadRequest& request, Platform& platform, Listener& listener, Tally* tally,
               CheckProgress* progress, std::string* problem);

// All of the file at `path` (or standard input for "-") into `*text`; false, with
// `*problem` naming the file and the reason, when it cannot be read or holds more than
// `most` bytes.
bool read_whole_file(const std::string& path, size_t most, Platform& platform, Listener& listener,
                     std::string* text, std::string* problem);

}  // namespace vesp
