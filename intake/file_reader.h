// Reading what a receiver stored: files or standard input once, or followed as they grow
// and across rotation by rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "intake/stream_framer.h"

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

// What reading found beside the records, for the report.
struct ReadNotes {
    // Lines longer than kMostRecordBytes; files hold their lines with no bound.
    PartialMemory memory{SIZE_MAX, 0, 0};
    // --follow: the files that never appeared.
    std::vector<std::string> never_appeared;
    // --follow: how often a file was found cut back in place, and read again from its start.
    uint64_t cut_back = 0;
};

// Hands every line to the tally. Returns 0, or kCheckBadInput with `*problem` naming the
// file and the system's reason when one cannot be opened or read (without --follow). With
// --follow a file renamed away is read on until it has grown no more for the idle time, and
// one cut back (found shorter, or with other first bytes) is read again from its start.
int read_files(const ReadRequest& request, Platform& platform, Listener& listener, Tally* tally,
               CheckProgress* progress, ReadNotes* notes, std::string* problem);

// All of the file at `path` (or standard input for "-") into `*text`; false, with
// `*problem` naming the file and the reason, when it cannot be read or holds more than
// `most` bytes.
bool read_whole_file(const std::string& path, size_t most, Platform& platform, Listener& listener,
                     std::string* text, std::string* problem);

}  // namespace vesp
