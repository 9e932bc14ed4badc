// vesp-check listening for the tests.
#include "check_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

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

}  // namespace vesp
