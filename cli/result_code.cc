// The table of result codes and their messages.
#include "cli/result_code.h"

#include "platform/platform.h"

namespace vesp {
namespace {

struct ResultRow {
    int code;
    const char* message;
};

constexpr ResultRow kResultTable[] = {
    {kBadPort, "Invalid UDP port value"},      {kBadHost, "Invalid hostname"},
    {kBadLevelNumber, "Invalid level number"}, {kBadFacilityNumber, "Invalid facility number"},
    {kBadLevelName, "Invalid level name"},     {kBadFacilityName, "Invalid facility name"},
    {kBadPriority, "Invalid priority number"}, {kBadProcessName, "Invalid RFC header process name"},
    {kBadMessage, "Invalid message text"},     {kOpenFailed, "Error opening socket"},
    {kSendFailed, "Error writing to socket"},
};

constexpr const char* kUnknownError = "Failed due to unknown error";

}  // namespace

const char* result_message(int code) {
    for (const ResultRow& row : kResultTable) {
        if (row.code == code) {
            return row.message;
        }
    }
    return kUnknownError;
}

void report_result(Platform& platform, int code) {
    // Diagnostics already written to standard output belong before the error line, also
    // when both streams go to one file.
    platform.flush_out();
    platform.print_err("Error: %s.\n", result_message(code));
}

}  // namespace vesp
