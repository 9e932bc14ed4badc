// One private rsyslogd or syslog-ng, started from a configuration the test writes, and the
// marks of what it stored: the receiving end of the mark and pipeline tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daemon.h"
#include "record/mark.h"

namespace vesp {

// The rsyslogd or syslog-ng to run (the unpacked private syslog-ng first); "" when missing.
std::string receiver_program(bool rsyslog);

// The marks found in each line of `text`; lines without one are left out.
std::vector<Mark> marks_in(const std::string& text);

// The numbers of the marks of run `run_id` in `marks`, in the order they came.
std::vector<uint64_t> sequences_of(const std::vector<Mark>& marks, const std::string& run_id);

class PrivateReceiver {
  public:
    // `rsyslog` picks the program; its files go into `dir`.
    PrivateReceiver(bool rsyslog, const std::string& dir);

    // Writes `config` and starts the daemon until a probe record sent to each of `probes`
    // shows up in `probe_file`: a test failure when it never does. Called again, it starts
    // the daemon again the same way (stop() it first).
    bool start(const std::string& config, const std::vector<Endpoint>& probes,
               const std::string& probe_file);
    // Starts it again on the same configuration, without waiting for a probe.
    bool restart();
    void stop();
    bool running() { return daemon_.running(); }
    // What the daemon wrote to its standard streams.
    std::string log() const;

  private:
    bool rsyslog_;
    std::string dir_;
    std::string conf_;
    int starts_ = 0;
    Daemon daemon_;
};

}  // namespace vesp
