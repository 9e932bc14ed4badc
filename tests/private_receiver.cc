// Private receivers for the mark and pipeline tests.
#include "private_receiver.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vesp {
namespace {

constexpr int kStartAttempts = 3;
constexpr int kReadyTimeoutMs = 8000;

std::string probe_record(const Endpoint& endpoint, const std::string& text) {
    return "<13>" + text + (endpoint.type == SOCK_STREAM ? "\n" : "");
}

}  // namespace

std::string receiver_program(bool rsyslog) {
    if (rsyslog) {
        return find_program("rsyslogd");
    }
    const std::string unpacked = syslog_ng_folder() + "/bin/syslog-ng";
    return access(unpacked.c_str(), X_OK) == 0 ? unpacked : find_program("syslog-ng");
}

std::vector<Mark> marks_in(const std::string& text) {
    std::vector<Mark> marks;
    for (const std::string& line : split(text, '\n')) {
        Mark mark;
        if (find_mark(line.data(), line.size(), &mark) == MarkScan::kFound) {
            marks.push_back(mark);
        }
    }
    return marks;
}

std::vector<uint64_t> sequences_of(const std::vector<Mark>& marks, const std::string& run_id) {
    std::vector<uint64_t> sequences;
    for (const Mark& mark : marks) {
        if (run_id == mark.run_id) {
            sequences.push_back(mark.sequence);
        }
    }
    return sequences;
}

PrivateReceiver::PrivateReceiver(bool rsyslog, const std::string& dir)
    : rsyslog_(rsyslog), dir_(dir), conf_(dir + "/receiver.conf") {}

bool PrivateReceiver::start(const std::string& config, const std::vector<Endpoint>& probes,
                            const std::string& probe_file) {
    const std::string program = receiver_program(rsyslog_);
    if (program.empty()) {
        ADD_FAILURE() << (rsyslog_ ? "rsyslogd" : "syslog-ng")
                      << " was not found: these tests need a real receiver (the Debian package "
                         "rsyslog; scripts/unpack-syslog-ng.sh for syslog-ng)";
        return false;
    }
    std::filesystem::create_directories(dir_ + "/state");
    std::ofstream(conf_) << config;
    // A probe of its own for each start, so that one stored by an earlier start is not taken
    // for this one's.
    const std::string start = std::to_string(++starts_);
    int round = 0;
    auto ready = [&] {
        ++round;
        const std::string stored = read_file(probe_file);
        bool all = true;
        for (size_t i = 0; i < probes.size(); ++i) {
            const std::string probe = "probe-" + start + "-" + std::to_string(i) + "-";
            if (stored.find(probe) == std::string::npos) {
                send_to(probes[i], probe_record(probes[i], probe + std::to_string(round)));
                all = false;
            }
        }
        return all;
    };
    if (start_until_ready(
            daemon_, [this] { restart(); }, ready, kStartAttempts, kReadyTimeoutMs)) {
        return true;
    }
    ADD_FAILURE() << "the receiver never stored a probe; its output:\n" << log();
    return false;
}

bool PrivateReceiver::restart() {
    return daemon_.start(receiver_command(rsyslog_, receiver_program(rsyslog_), conf_, dir_),
                         {"TZ=UTC0"}, dir_ + "/daemon.log");
}

void PrivateReceiver::stop() {
    daemon_.stop();
}

std::string PrivateReceiver::log() const {
    return read_file(dir_ + "/daemon.log");
}

}  // namespace vesp
