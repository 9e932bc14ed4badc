// An argument vector built from strings, with the program name first.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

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

}  // namespace vesp
