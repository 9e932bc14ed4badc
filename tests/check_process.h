// The built vesp-check as the black-box and pipeline tests run it, listening or reading the
// lines they plant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "json_value.h"

namespace vesp {

// vesp-check listening, started with its ports picked by the kernel and shown on standard
// error, which goes to a file the test reads while it runs.
class ListeningCheck {
  public:
    // Starts vesp-check with `args` and waits for `picked` ports to be shown; `launcher`
    // runs it (e.g. in a network namespace) when not empty.
    ListeningCheck(const TempFolder& folder, const std::vector<std::string>& args, size_t picked,
                   const std::vector<std::string>& launcher = {});
    const std::string& port(size_t index) const { return ports_.at(index); }
    void signal(int number) { process_->signal(number); }
    pid_t pid() const { return process_->pid(); }
    RunResult finish();

  private:
    std::unique_ptr<BinaryProcess> process_;
    std::string err_path_;
    std::vector<std::string> ports_;
};

// A stored line that ends with the mark of `sequence` of `run_id`.
std::string marked_line(const std::string& run_id, uint64_t sequence, uint64_t sent_ns = 5);
// Lines of `run_id` with these numbers, each ended by a line feed.
std::string marked_lines(const std::string& run_id, const std::vector<uint64_t>& numbers);
std::vector<uint64_t> numbers_from(uint64_t first, uint64_t last);
// Lines marked with the real-time clock now, so that delays are measured from them.
std::string marked_now(const std::string& run_id, uint64_t first, uint64_t last);
void write_file(const std::string& path, const std::string& content, bool append = false);
// The options of a vesp-check run with `args`, and such a run to its end.
RunOptions check_options(const std::vector<std::string>& args);
RunResult run_check(const std::vector<std::string>& args);
// `text` parsed as JSON, expected to be some.
JsonValue parsed(const std::string& text);

}  // namespace vesp
