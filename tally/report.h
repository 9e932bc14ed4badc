// The verdict of a check and its report, as text for people or as one JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tally/tally.h"

namespace vesp {

// How much loss each run may have and still pass: a count, or a percentage of what it
// expected.
struct LossAllowance {
    bool percent = false;
    uint64_t count = 0;
    double percentage = 0;
};

// The exit status of the check (a CheckStatus from 0 to 5): 5 when something that arrived
// could not be tracked, whatever else was found.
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
};

// The report for people: a block per run, the lines read, the result.
std::string text_report(const Tally& tally, const ReportOptions& options);
// The same as one JSON object on one line, with a line feed.
std::string json_report(const Tally& tally, const ReportOptions& options);

}  // namespace vesp
