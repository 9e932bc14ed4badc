// The verdict of a check and its report, as text for people or as one JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tally/tally.h"

namespace vesp {

// How much loss each run may have and still pass: a count, or a percentage of what it
// expected.
struct LossAllowance {
    bool percent = false;
    uint64_t count = 0;
    double percentage = 0;
};

// The exit status of the check (a CheckStatus from 0 to 4).
int judge(const Tally& tally, const LossAllowance& allowance);

struct ReportOptions {
    size_t ranges_shown = 10;  // missing ranges written out per run
    LossAllowance allowance;
    // Listening: the datagrams the kernel dropped on the check's own sockets for want of
    // room, which explains loss the check itself caused.
    bool listened = false;
    uint64_t kernel_dropped = 0;
    // Listening: TLS connections that ended in their handshake, and the last one's reason.
    uint64_t tls_failures = 0;
    std::string last_tls_failure;
    // Lines of the --sent files passed over as no JSON object.
    uint64_t sent_passed_over = 0;
    // Lines longer than the longest record, each counted once; partial records dropped when
    // the memory for those of all connections was full.
    uint64_t lines_cut = 0;
    uint64_t partial_dropped = 0;
    // --follow: the files that never appeared, and how often one was found cut back.
    std::vector<std::string> never_appeared;
    uint64_t cut_back = 0;
};

// The report for people: a block per run, the lines read, the result.
std::string text_report(const Tally& tally, const ReportOptions& options);
// The same as one JSON object on one line, with a line feed.
std::string json_report(const Tally& tally, const ReportOptions& options);

}  // namespace vesp
