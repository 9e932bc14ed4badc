// The driver of vesp-check: one check from its argument vector to its exit status.
#pragma once

namespace vesp {

class Listener;
class Platform;

// Reads the options, what was sent, then the records, and writes the report; a failure
// ends with its one error line on standard error. Returns the exit status (CheckStatus).
int run_check(int count, char* const* vector, Platform& platform, Listener& listener);

}  // namespace vesp
