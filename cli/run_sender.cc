// The order of a run: scan, screens, start-up, validation, connect, compose, send.
#include "cli/run_sender.h"

#include "cli/result_code.h"
#include "cli/scan_arguments.h"
#include "cli/screens.h"
#include "net/connection.h"
#include "platform/platform.h"
#include "record/record.h"
#include "settings/validate.h"

namespace vesp {
namespace {

int fail(Platform& platform, int code) {
    report_result(platform, code);
    return code;
}

}  // namespace

int run_sender(int count, char* const* vector, Platform& platform) {
    SendSettings settings;
    if (!scan_arguments(count, vector, &settings, platform)) {
        return kSuccess;
    }
    // The first screen asked for is the only one shown, and nothing is sent.
    if (show_usage(settings, platform) || show_details(settings, platform) ||
        show_priority_names(settings, platform)) {
        return kSuccess;
    }
    // A failed start-up is not acted on here: it shows as a failed lookup or connect.
    start_network(platform);

    int code = validate_settings(settings, platform);
    if (code != kSuccess) {
        return fail(platform, code);
    }
    int handle = -1;
    if (open_connection(settings, platform, &handle) != 0) {
        return fail(platform, kOpenFailed);
    }
    Record record;
    if (!compose_record(settings, platform, &record)) {
        return fail(platform, kBadMessage);
    }
    if (send_record(settings, platform, handle, record) != 0) {
        return fail(platform, kSendFailed);
    }
    return kSuccess;
}

}  // namespace vesp
