// An argument vector built from strings, with the program name first, and a run over it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "cli/run_sender.h"
#include "cli/scan_arguments.h"
#include "core/send_settings.h"
#include "fake_tls.h"
#include "settings/validate.h"

namespace vesp {

class Args {
  public:
    Args(std::initializer_list<std::string> arguments)
        : Args(std::vector<std::string>(arguments)) {}
    explicit Args(std::vector<std::string> arguments) : strings_(std::move(arguments)) {
        strings_.insert(strings_.begin(), "vesp");
        for (std::string& s : strings_) {
            pointers_.push_back(&s[0]);
        }
        pointers_.push_back(nullptr);
    }
    int count() const { return static_cast<int>(strings_.size()); }
    char* const* vector() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// A whole run of the tool over `platform` and `tls` with these arguments; returns its exit
// status.
inline int run(std::vector<std::string> arguments, FakePlatform& platform, FakeTls& tls) {
    Args args(std::move(arguments));
    return run_sender(args.count(), args.vector(), platform, tls);
}

// The same with sessions that all succeed.
inline int run(std::vector<std::string> arguments, FakePlatform& platform) {
    FakeTls tls(platform);
    return run(std::move(arguments), platform, tls);
}

// Scans `arguments` into `*settings` and validates them over `platform`, as a run does before
// it connects; returns the code of validation. `*settings` refers to the strings of `args`.
inline int scan_and_validate(Args& args, Platform& platform, SendSettings* settings) {
    scan_arguments(args.count(), args.vector(), settings, platform);
    return validate_settings(*settings, platform);
}

}  // namespace vesp
