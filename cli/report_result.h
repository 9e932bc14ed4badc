// The error line of a failed run.
#pragma once

namespace vesp {

class Platform;

// Writes "Error: <message>.\n" to standard error, after whatever standard output holds.
void report_result(Platform& platform, int code);

}  // namespace vesp
