// The order of a check: options, the senders' statistics, the records, the report.
#include "cli/check/run_check.h"

#include <cinttypes>
#include <string>

#include "cli/check/check_options.h"
#include "cli/check/check_screens.h"
#include "core/check_settings.h"
#include "core/check_status.h"
#include "intake/file_reader.h"
#include "intake/listen_loop.h"
#include "intake/progress.h"
#include "net/metrics_server.h"
#include "net/tls/openssl_server.h"
#include "net/tls/openssl_session.h"
#include "platform/listener.h"
#include "platform/platform.h"
#include "tally/report.h"
#include "tally/sent_file.h"
#include "tally/tally.h"
#include "tally/tally_metrics.h"

namespace vesp {
namespace {

// A statistics file larger than this is no statistics file.
constexpr size_t kMostSentBytes = 64 << 20;
constexpr uint64_t kProgressEveryNs = 1000000000u;

int fail(Platform& platform, int status, const std::string& problem) {
    platform.print_err("vesp-check: %s: %s\n", check_status_text(status), problem.c_str());
    return status;
}

// The progress line, on a terminal only: records so far and the rate, once a second; and the
// figures of --metrics, when asked, rendered for the server now and then.
class ProgressLine : public CheckProgress {
  public:
    explicit ProgressLine(Platform& platform, CheckMetrics* metrics = nullptr)
        : platform_(platform),
          metrics_(metrics),
          shown_(platform.stderr_is_terminal()),
          started_(platform.monotonic_ns()),
          last_(started_) {}

    void tick(const Tally& tally) override {
        if (metrics_ != nullptr) {
            metrics_->publish(tally, platform_.monotonic_ns(), false);
        }
        if (!shown_) {
            return;
        }
        const uint64_t now = platform_.monotonic_ns();
        if (now - last_ < kProgressEveryNs) {
            return;
        }
        last_ = now;
        const double seconds = static_cast<double>(now - started_) / 1e9;
        platform_.print_err("\rvesp-check: %" PRIu64 " lines, %" PRIu64
                            " marked, %zu runs, %.0f lines/s\033[K",
                            tally.lines(), tally.marked(), tally.runs().size(),
                            static_cast<double>(tally.lines()) / seconds);
        drawn_ = true;
    }
    void wipe() {
        if (drawn_) {
            platform_.write_err("\r\033[K");
        }
    }

  private:
    Platform& platform_;
    CheckMetrics* metrics_;
    bool shown_;
    bool drawn_ = false;
    uint64_t started_;
    uint64_t last_;
};

// The rules of the tally from the options and the --sent files; 0 or kCheckBadInput.
int make_rules(const CheckSettings& settings, Platform& platform, Listener& listener,
               TallyRules* rules, std::string* problem) {
    rules->run_id = settings.run_id;
    rules->expect_given = settings.expect_given;
    rules->expect_count = settings.expect;
    if (settings.sent_files.empty()) {
        return 0;
    }
    rules->sent_given = true;
    for (const std::string& path : settings.sent_files) {
        std::string text;
        std::string why;
        if (!read_whole_file(path, kMostSentBytes, platform, listener, &text, &why)) {
            *problem = "--sent " + why;
            return kCheckBadInput;
        }
        if (!read_sent_statistics(text.data(), text.size(), &rules->sent, &why)) {
            *problem = "--sent '" + path + "': " + why;
            return kCheckBadInput;
        }
    }
    if (rules->sent.empty()) {
        *problem = "the --sent files name no run";
        return kCheckBadInput;
    }
    if (!settings.run_id.empty() && rules->sent.count(settings.run_id) == 0) {
        *problem = "run " + settings.run_id + " is in none of the --sent files";
        return kCheckBadInput;
    }
    return 0;
}

// Shows the ports the kernel picked, as nobody could know them otherwise.
void show_picked_ports(const CheckSettings& settings, const ListenLoop& loop, Platform& platform) {
    for (size_t i = 0; i < settings.listens.size(); ++i) {
        const ListenAddress& address = settings.listens[i];
        if (address.family == Family::kLocal || address.port != 0) {
            continue;
        }
        char shown[kDestinationTextSize];
        platform.destination_text(listen_destination(address), shown, sizeof shown);
        const std::string kind = address.text.substr(0, address.text.find(':'));
        const bool brackets = address.family == Family::kIpv6;
        platform.print_err("vesp-check: listening on %s:%s%s%s:%u\n", kind.c_str(),
                           brackets ? "[" : "", shown, brackets ? "]" : "",
                           static_cast<unsigned>(loop.port(i)));
    }
}

// Opens the socket of --metrics; 0, or kCheckCannotListen with `*problem` set. The port the
// kernel picked for port 0 is shown, as for a listener.
int open_metrics(const CheckSettings& settings, Platform& platform, Listener& listener,
                 MetricsServer& server, std::string* problem) {
    if (!server.open(settings.metrics_address)) {
        *problem =
            "--metrics " + settings.metrics_text + ": " + listener.error_text(server.error());
        return kCheckCannotListen;
    }
    if (settings.metrics_address.port == 0) {
        char shown[kDestinationTextSize];
        platform.destination_text(settings.metrics_address, shown, sizeof shown);
        const bool brackets = settings.metrics_address.family == Family::kIpv6;
        platform.print_err("vesp-check: metrics on %s%s%s:%u\n", brackets ? "[" : "", shown,
                           brackets ? "]" : "", static_cast<unsigned>(server.port()));
    }
    return 0;
}

int check_records(const CheckSettings& settings, Platform& platform, Listener& listener,
                  const TallyRules& rules, CheckMetrics* metrics);

// A check and what it needs, for the thread it goes on beside the metrics server.
struct CheckRun {
    const CheckSettings* settings;
    Platform* platform;
    Listener* listener;
    const TallyRules* rules;
    CheckMetrics* metrics;
};

int run_records(void* context) {
    CheckRun& run = *static_cast<CheckRun*>(context);
    return check_records(*run.settings, *run.platform, *run.listener, *run.rules, run.metrics);
}

}  // namespace

int run_check(int count, char* const* vector, Platform& platform, Listener& listener) {
    CheckSettings settings;
    std::string problem;
    if (read_check_options(count, vector, platform, &settings, &problem) != 0) {
        return fail(platform, kCheckBadOptions, problem);
    }
    if (settings.help) {
        show_check_help(platform);
        return 0;
    }
    if (settings.version) {
        show_check_version(platform);
        return 0;
    }
    TallyRules rules;
    if (make_rules(settings, platform, listener, &rules, &problem) != 0) {
        return fail(platform, kCheckBadInput, problem);
    }
    if (!settings.metrics) {
        return check_records(settings, platform, listener, rules, nullptr);
    }
    CheckMetrics metrics;
    MetricsServer server(platform, metrics);
    if (open_metrics(settings, platform, listener, server, &problem) != 0) {
        return fail(platform, kCheckCannotListen, problem);
    }
    // Before the threads, which take the mask of blocked signals from this one: the keys
    // that end a wait of the check must never end the process on another thread.
    if (settings.follow || !settings.listens.empty()) {
        listener.catch_interrupts();
    }
    CheckRun run = {&settings, &platform, &listener, &rules, &metrics};
    return server.serve_during(run_records, &run, settings.metrics_linger_ms);
}

namespace {

// The records and the report, once the options and the rules are known.
int check_records(const CheckSettings& settings, Platform& platform, Listener& listener,
                  const TallyRules& rules, CheckMetrics* metrics) {
    std::string problem;
    Tally tally(rules);
    ProgressLine progress(platform, metrics);
    ReportOptions report;
    report.ranges_shown = settings.ranges_shown;
    report.allowance.percent = settings.allow_percent;
    report.allowance.count = settings.allow_count;
    report.allowance.percentage = settings.allow_percentage;
    if (!settings.listens.empty()) {
        // The library is loaded only for a tls: listener.
        OpenSslLibrary library;
        OpenSslServerContext tls(library);
        ListenLoop loop(platform, listener, has_tls_listener(settings) ? &tls : nullptr, &tally,
                        &progress);
        if (loop.open(settings, &problem) != 0) {
            return fail(platform, kCheckCannotListen, problem);
        }
        show_picked_ports(settings, loop, platform);
        platform.flush_out();
        loop.run(settings.idle_ms);
        report.listened = true;
        report.kernel_dropped = loop.dropped_datagrams();
        report.tls_failures = loop.tls_failures();
        report.last_tls_failure = loop.last_tls_failure();
    } else {
        ReadRequest request;
        request.files = settings.files;
        request.follow = settings.follow;
        request.idle_ms = settings.idle_ms;
        if (read_files(request, platform, listener, &tally, &progress, &problem) != 0) {
            progress.wipe();
            return fail(platform, kCheckBadInput, problem);
        }
    }
    progress.wipe();
    if (metrics != nullptr) {
        metrics->publish(tally, platform.monotonic_ns(), true);
    }
    const Report model = make_report(tally, report);
    platform.write_out(settings.form == ReportForm::kJson ? json_report(model)
                                                          : text_report(model));
    platform.flush_out();
    return model.status;
}

}  // namespace
}  // namespace vesp
