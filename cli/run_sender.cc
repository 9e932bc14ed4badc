// The order of a run: scan, screens, start-up, validation, connect, compose, send.
#include "cli/run_sender.h"

#include "cli/report_result.h"
#include "cli/scan_arguments.h"
#include "cli/screens.h"
#include "core/result_code.h"
#include "net/framing.h"
#include "net/send_loop.h"
#include "platform/platform.h"
#include "record/record.h"
#include "settings/validate.h"

namespace vesp {
namespace {

int fail(Platform& platform, int code) {
    report_result(platform, code);
    return code;
}

// Holds the terminal in single-key mode from the moment the run goes on to a send, so that
// no key typed during a slow lookup or connect is echoed, whichever way the run ends.
class KeyboardSession {
  public:
    explicit KeyboardSession(Platform& platform) : platform_(platform) {
        platform_.keyboard_begin();
    }
    ~KeyboardSession() { platform_.keyboard_end(); }
    KeyboardSession(const KeyboardSession&) = delete;
    KeyboardSession& operator=(const KeyboardSession&) = delete;

  private:
    Platform& platform_;
};

int send_settings(SendSettings& settings, Platform& platform) {
    int code = validate_settings(settings, platform);
    if (code != kSuccess) {
        return fail(platform, code);
    }
    Transport* transport = nullptr;
    code = open_connection(settings, platform, &transport);
    if (code != kSuccess) {
        return fail(platform, code);
    }
    Record record;
    if (!compose_record(settings, platform, &record)) {
        return fail(platform, kBadMessage);
    }
    char framed[kRecordSize + kMaxFrameOverhead];
    size_t length = frame_record(settings.framing, record.text, record.length, framed);
    code = send_record(settings, platform, *transport, framed, length);
    return code != kSuccess ? fail(platform, code) : kSuccess;
}

}  // namespace

int run_sender(int count, char* const* vector, Platform& platform) {
    SendSettings settings;
    if (!scan_arguments(count, vector, &settings, platform)) {
        return kSuccess;
    }
    // The first screen asked for is the only one shown, and nothing is sent.
    if (show_usage(settings, platform) || show_details(settings, platform) ||
        show_priority_names(settings, platform) || show_help(settings, platform) ||
        show_version(settings, platform)) {
        return kSuccess;
    }
    // A failed start-up is not acted on here: it shows as a failed lookup or connect.
    start_network(platform);
    KeyboardSession keyboard(platform);
    return send_settings(settings, platform);
}

}  // namespace vesp
