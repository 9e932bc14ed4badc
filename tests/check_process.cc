// vesp-check listening for the tests.
#include "check_process.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "record/mark.h"

namespace vesp {

ListeningCheck::ListeningCheck(const TempFolder& folder, const std::vector<std::string>& args,
                               size_t picked, const std::vector<std::string>& launcher) {
    RunOptions options;
    options.executable = VESP_CHECK_BINARY;
    options.args = args;
    options.launcher = launcher;
    options.stderr_file = folder.path() + "/check.err";
    options.timeout_ms = 20000;
    err_path_ = options.stderr_file;
    // What an earlier check wrote there must not be taken for this one's ports.
    std::remove(err_path_.c_str());
    process_.reset(new BinaryProcess(options));
    const std::regex shown("vesp-check: listening on [a-z]+:.*:([0-9]+)\n");
    wait_until(
        [&] {
            ports_.clear();
            const std::string err = read_file(err_path_);
            for (std::sregex_iterator at(err.begin(), err.end(), shown), end; at != end; ++at) {
                ports_.push_back((*at)[1].str());
            }
            return ports_.size() == picked;
        },
        5000);
    EXPECT_EQ(ports_.size(), picked) << read_file(err_path_);
}

RunResult ListeningCheck::finish() {
    RunResult result = process_->finish();
    result.err = read_file(err_path_);
    return result;
}

std::string marked_line(const std::string& run_id, uint64_t sequence, uint64_t sent_ns) {
    char mark[kMaxMarkLength];
    const size_t length = format_mark(run_id.data(), run_id.size(), sequence, sent_ns, mark);
    return "Dec 25 07:00:00 host app[7]: load test " + std::string(mark, length);
}

std::string marked_lines(const std::string& run_id, const std::vector<uint64_t>& numbers) {
    std::string text;
    for (uint64_t n : numbers) {
        text += marked_line(run_id, n) + "\n";
    }
    return text;
}

std::vector<uint64_t> numbers_from(uint64_t first, uint64_t last) {
    std::vector<uint64_t> out;
    for (uint64_t n = first; n <= last; ++n) {
        out.push_back(n);
    }
    return out;
}

std::string marked_now(const std::string& run_id, uint64_t first, uint64_t last) {
    std::string text;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ns =
        static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    for (uint64_t n = first; n <= last; ++n) {
        text += marked_line(run_id, n, ns) + "\n";
    }
    return text;
}

void write_file(const std::string& path, const std::string& content, bool append) {
    std::ofstream(path, append ? std::ios::binary | std::ios::app : std::ios::binary) << content;
}

RunOptions check_options(const std::vector<std::string>& args) {
    RunOptions options;
    options.executable = VESP_CHECK_BINARY;
    options.args = args;
    return options;
}

RunResult run_check(const std::vector<std::string>& args) {
    return run_binary(check_options(args));
}

JsonValue parsed(const std::string& text) {
    JsonValue value;
    EXPECT_TRUE(parse_json(text, &value)) << text;
    return value;
}

}  // namespace vesp
