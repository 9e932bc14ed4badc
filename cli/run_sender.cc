// The order of a run: scan, screens, start-up, validation, connect, compose, send.
#include "cli/run_sender.h"

#include <cstring>

#include "cli/report_result.h"
#include "cli/scan_arguments.h"
#include "cli/screens.h"
#include "core/result_code.h"
#include "net/connection.h"
#include "net/framing.h"
#include "net/metrics_server.h"
#include "platform/platform.h"
#include "record/record.h"
#include "run/connection_pool.h"
#include "run/record_source.h"
#include "run/send_loop.h"
#include "run/send_many.h"
#include "run/send_metrics.h"
#include "run/send_together.h"
#include "run/stats_outputs.h"
#include "settings/validate.h"

namespace vesp {
namespace {

int fail(Platform& platform, int code) {
    report_result(platform, code);
    return code;
}

bool reads_standard_input(const SendSettings& settings) {
    return (is_set(settings.input_path) && std::strcmp(settings.input_path, "-") == 0) ||
           (is_set(settings.replay_path) && std::strcmp(settings.replay_path, "-") == 0);
}

// Holds the terminal in single-key mode from the moment the run goes on to a send, so that
// no key typed during a slow lookup or connect is echoed, whichever way the run ends. Not when
// the terminal is the input of --input or --replay: its lines are records then, not keys.
class KeyboardSession {
  public:
    KeyboardSession(const SendSettings& settings, Platform& platform)
        : platform_(platform),
          held_(!(reads_standard_input(settings) && platform.stdin_is_keyboard())) {
        if (held_) {
            platform_.keyboard_begin();
        }
    }
    ~KeyboardSession() {
        if (held_) {
            platform_.keyboard_end();
        }
    }
    KeyboardSession(const KeyboardSession&) = delete;
    KeyboardSession& operator=(const KeyboardSession&) = delete;

  private:
    Platform& platform_;
    bool held_;
};

// The run of many records, from a source that is open.
int send_many_records(const SendSettings& settings, Platform& platform, TlsLibrary& tls,
                      RecordSource& source, StatsOutputs& outputs) {
    ConnectionPool pool(settings, platform, tls);
    int code = pool.open();
    if (code == kSuccess) {
        code = sends_together(settings) ? send_together(settings, platform, pool, tls, &outputs)
                                        : send_many(settings, platform, pool, source, &outputs);
    }
    source.close();
    return code != kSuccess ? fail(platform, code) : kSuccess;
}

// A run of many records and what it needs, for the thread it goes on beside the metrics.
struct ManyRun {
    const SendSettings* settings;
    Platform* platform;
    TlsLibrary* tls;
    RecordSource* source;
    StatsOutputs* outputs;
};

int run_many(void* context) {
    ManyRun& run = *static_cast<ManyRun*>(context);
    const int code =
        send_many_records(*run.settings, *run.platform, *run.tls, *run.source, *run.outputs);
    // A run that ended before its loops has no statistics: the counts so far are final.
    run.outputs->settle();
    return code;
}

// Opens the socket of --metrics, when asked: kSuccess, or 193 with the diagnostic printed.
// The port the kernel picked for port 0 is shown on standard error, as nobody could know it
// otherwise.
int open_metrics(const SendSettings& settings, Platform& platform, MetricsServer& server) {
    if (!settings.metrics) {
        return kSuccess;
    }
    char shown[kDestinationTextSize];
    platform.destination_text(settings.metrics_address, shown, sizeof shown);
    const bool brackets = settings.metrics_address.family == Family::kIpv6;
    if (!server.open(settings.metrics_address)) {
        platform.print_out("Cannot listen for metrics on %s%s%s:%u: error %d\n",
                           brackets ? "[" : "", shown, brackets ? "]" : "",
                           static_cast<unsigned>(settings.metrics_address.port), server.error());
        return kMetricsListenFailed;
    }
    if (settings.metrics_address.port == 0) {
        platform.print_err("vesp: metrics on %s%s%s:%u\n", brackets ? "[" : "", shown,
                           brackets ? "]" : "", static_cast<unsigned>(server.port()));
    }
    return kSuccess;
}

int send_settings(SendSettings& settings, Platform& platform, TlsLibrary& tls) {
    // The input and the statistics file are opened after the long options and before any
    // lookup or socket, so that a file that cannot be read, or written, reaches nothing.
    // So is the socket of --metrics; the server makes nothing until then.
    RecordSource source;
    StatsOutputs outputs(settings, platform);
    SendMetrics metrics(settings, outputs, platform);
    MetricsServer server(platform, metrics);
    int code = check_long_options(settings, platform);
    if (code == kSuccess && settings.many_records) {
        code = source.open(settings, platform);
    }
    if (code == kSuccess && settings.many_records) {
        code = outputs.open();
    }
    if (code == kSuccess) {
        code = open_metrics(settings, platform, server);
    }
    if (code == kSuccess) {
        code = check_original_options(settings, platform);
    }
    if (code != kSuccess) {
        source.close();
        return fail(platform, code);
    }
    if (settings.metrics) {
        ManyRun run = {&settings, &platform, &tls, &source, &outputs};
        return server.serve_during(run_many, &run, settings.metrics_linger_ms);
    }
    if (settings.many_records) {
        return send_many_records(settings, platform, tls, source, outputs);
    }
    Connection connection(settings, platform, tls);
    code = connection.open();
    if (code != kSuccess) {
        return fail(platform, code);
    }
    Record record;
    if (!compose_record(settings, platform, &record)) {
        return fail(platform, kBadMessage);
    }
    char framed[kRecordCapacity + kMaxFrameOverhead];
    size_t length = frame_record(settings.framing, record.text, record.length, framed);
    code = send_record(settings, platform, connection, framed, length);
    return code != kSuccess ? fail(platform, code) : kSuccess;
}

}  // namespace

int run_sender(int count, char* const* vector, Platform& platform, TlsLibrary& tls) {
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
    KeyboardSession keyboard(settings, platform);
    return send_settings(settings, platform, tls);
}

}  // namespace vesp
