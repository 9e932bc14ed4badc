// The driver: one run of the tool from its argument vector to its exit status.
#pragma once

namespace vesp {

class Platform;
class TlsLibrary;

// Runs the phases in order and stops at the first that fails, writing its one error line.
// Returns the exit status: 0, or the result code of the failure. TLS sessions come from `tls`.
int run_sender(int count, char* const* vector, Platform& platform, TlsLibrary& tls);

}  // namespace vesp
