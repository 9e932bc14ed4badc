// The memory of vesp-check's tally of one run, fed its numbers straight (no file, no mark to
// read), so that 10^10 of them take minutes: in order, or each window of numbers in an order
// of its own. Prints one JSON line of what it measured; see bench/README.md.
//
//     tally_memory COUNT [WINDOW]
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tally/run_tally.h"
#include "tally/tally.h"

namespace {

// The peak resident size of this process so far, in KiB (VmHWM); 0 when unknown.
long peak_rss_kib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
        }
    }
    std::fclose(status);
    return kib;
}

double seconds_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A permutation of [0, size) that differs per `key`: steps that are each one-to-one on the
// numbers of `bits` bits, repeated until the result falls below `size` (cycle walking).
class WindowOrder {
  public:
    explicit WindowOrder(uint64_t size) : size_(size) {
        while ((uint64_t{1} << bits_) < size) {
            ++bits_;
        }
        mask_ = (uint64_t{1} << bits_) - 1;
    }
    uint64_t at(uint64_t index, uint64_t key) const {
        uint64_t x = index;
        do {
            x = (x * 0x9E3779B97F4A7C15u) & mask_;
            x ^= x >> (bits_ / 2 + 1);
            x = (x + key) & mask_;
            x = (x * 0xBF58476D1CE4E5B9u) & mask_;
            x ^= x >> (bits_ / 3 + 1);
        } while (x >= size_);
        return x;
    }

  private:
    uint64_t size_;
    unsigned bits_ = 0;
    uint64_t mask_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tally_memory COUNT [WINDOW]\n");
        return 64;
    }
    const uint64_t count = std::strtoull(argv[1], nullptr, 10);
    const uint64_t window = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
    if (count == 0 || window == 0 || count % window != 0) {
        std::fprintf(stderr, "tally_memory: COUNT must be a multiple of WINDOW, both from 1\n");
        return 64;
    }
    const long rss_before = peak_rss_kib();
    vesp::SetBudget budget{vesp::kNumberBudget};
    size_t most_bytes = 0;
    const double started = seconds_now();
    vesp::RunTally run(&budget);
    run.expect({vesp::SequenceRange{1, count}});
    const WindowOrder order(window);
    for (uint64_t base = 0; base < count; base += window) {
        for (uint64_t i = 0; i < window; ++i) {
            const uint64_t n = 1 + base + (window == 1 ? 0 : order.at(i, base));
            run.add(n, true, static_cast<int64_t>(1000 + (n & 1023)));
            if ((n & 4095) == 0) {
                const size_t held = vesp::kNumberBudget - budget.bytes_left;
                most_bytes = held > most_bytes ? held : most_bytes;
            }
        }
    }
    const double seconds = seconds_now() - started;
    std::printf(
        "{\"count\":%" PRIu64 ",\"window\":%" PRIu64
        ",\"seconds\":%.1f,"
        "\"numbers_per_second\":%.0f,\"peak_rss_kib\":%ld,\"rss_before_kib\":%ld,"
        "\"most_set_bytes\":%zu,\"received\":%" PRIu64 ",\"lost\":%" PRIu64
        ",\"duplicated\":%" PRIu64 ",\"reordered\":%" PRIu64 ",\"untracked\":%" PRIu64 "}\n",
        count, window, seconds, static_cast<double>(count) / seconds, peak_rss_kib(), rss_before,
        most_bytes, run.received(), run.lost(), run.duplicated(), run.reordered(), run.untracked());
    return 0;
}
