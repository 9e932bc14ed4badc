// The driver: one run of the tool from its argument vector to its exit status.
#pragma once

namespace vesp {

class Platform;

// Runs the phases in order and stops at the first that fails, writing its one error line.
// Returns the exit status: 0, or the result code of the failure.
int run_sender(int count, char* const* vector, Platform& platform);

}  // namespace vesp
