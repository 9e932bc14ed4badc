// The built vesp-check listening, as the black-box and pipeline tests run it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"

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

}  // namespace vesp
