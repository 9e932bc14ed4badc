// The command line of vesp-check, read in the GNU way: long options with their value after
// '=' or as the next word (unique beginnings of their names will do), short options that may
// be bundled and carry their value in the same word, operands anywhere, "--" ending options.
#pragma once

#include <string>

#include "core/check_settings.h"

namespace vesp {

class Platform;

// Reads the arguments after the program name into `*settings`, then checks how they go
// together; returns 0, or kCheckBadOptions with `*problem` saying what is wrong. Stops at
// --help or --version with its flag set.
int read_check_options(int count, char* const* vector, Platform& platform, CheckSettings* settings,
                       std::string* problem);

}  // namespace vesp
