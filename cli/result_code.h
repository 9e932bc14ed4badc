// The outcome of a run, which is also the exit status, and the one place that words it.
#pragma once

namespace vesp {

class Platform;

enum ResultCode : int {
    kSuccess = 0,
    kBadPort = 10,
    kBadHost = 20,
    kBadLevelNumber = 30,
    kBadFacilityNumber = 40,
    kBadLevelName = 50,
    kBadFacilityName = 60,
    kBadPriority = 70,
    kBadProcessName = 80,
    kBadMessage = 90,
    kOpenFailed = 100,
    kSendFailed = 110,
};

// The message for `code`; codes outside the table share the unknown-error message.
const char* result_message(int code);

// Writes "Error: <message>.\n" to standard error, after whatever standard output holds.
void report_result(Platform& platform, int code);

}  // namespace vesp
