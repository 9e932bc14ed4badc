// An argument vector built from strings, with the program name first, and a run over it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "cli/run_sender.h"
#include "fake_tls.h"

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

}  // namespace vesp
