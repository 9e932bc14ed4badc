// The order of a check: options, the senders' statistics, the records, the report.
#include "cli/check/run_check.h"

#include <cinttypes>
#include <string>

#include "cli/check/check_options.h"
#include "cli/check/check_screens.h"
#include "cli/check/interval_lines.h"
#include "core/check_settings.h"
#include "core/check_status.h"
#include "intake/file_reader.h"
#include "intake/listen_loop.h"
#include "intake/progress.h"
#include "net/metrics_server.h"
#include "net/tls/system_tls.h"
#include "platform/files.h"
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
// Threads that read the plain stream connections of --listen, each its share of them.
constexpr size_t kStreamReaders = 4;
// The width of an interval of the figures over time when --interval does not say.
constexpr uint64_t kDefaultIntervalNs = 1000000000u;

int fail(Platform& platform, int status, const std::string& problem) {
    platform.print_err("vesp-check: %s: %s\n", check_status_text(status), problem.c_str());
    return status;
}

// The progress line, on a terminal only: records so far and the rate, once a second.
class ProgressLine : public CheckProgress {
  public:
    explicit ProgressLine(Platform& platform)
        : platform_(platform),
          shown_(platform.stderr_is_terminal()),
          started_(platform.monotonic_ns()),
          last_(started_) {}

    void tick(const Tally& tally) override {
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
            platform_.write_err(kWipeLine);
        }
    }

  private:
    Platform& platform_;
    bool shown_;
    bool drawn_ = false;
    uint64_t started_;
    uint64_t last_;
};

// Both the progress line and the interval lines, when they are asked for.
class Ticks : public CheckProgress {
  public:
    Ticks(ProgressLine* line, IntervalLines* intervals, CheckMetrics* metrics = nullptr)
        : line_(line), intervals_(intervals), metrics_(metrics) {}
    void tick(const Tally& tally) override {
        if (line_ != nullptr) {
            line_->tick(tally);
        }
        if (intervals_ != nullptr) {
            intervals_->tick(tally);
        }
        // The figures of --metrics, rendered for the server now and then.
        if (metrics_ != nullptr) {
            metrics_->publish(tally, false);
        }
    }

  private:
    ProgressLine* line_;
    IntervalLines* intervals_;
    CheckMetrics* metrics_;
};

// A file of --html or --interval-output, made empty before the check so that a bad path
// ends it before it starts.
struct ReportFile {
    const char* option;
    const std::string& path;
    int handle = -1;
    bool existed = false;  // there before the check: never removed
};

// 0, or kCheckCannotWrite when the output file is one of the files the check reads.
int refuse_input_as_output(const CheckSettings& settings, const ReportFile& output,
                           std::string* problem) {
    if (output.path.empty()) {
        return 0;
    }
    for (const auto* inputs : {&settings.files, &settings.sent_files}) {
        for (const std::string& input : *inputs) {
            if (input != "-" && same_file(input.c_str(), output.path.c_str())) {
                *problem = std::string(output.option) + " '" + output.path +
                           "' is the same file as the input '" + input +
                           "'; writing it would destroy what is read";
                return kCheckCannotWrite;
            }
        }
    }
    return 0;
}

// Makes the file empty or new when it is asked for; 0, or kCheckCannotWrite with the problem.
int create_output(Listener& listener, ReportFile* output, std::string* problem) {
    if (output->path.empty()) {
        return 0;
    }
    FileIdentity identity;
    output->existed = listener.file_identity(output->path.c_str(), &identity);
    output->handle = listener.create_file(output->path.c_str());
    if (output->handle < 0) {
        *problem = std::string(output->option) + " '" + output->path +
                   "': " + listener.error_text(listener.last_error());
        return kCheckCannotWrite;
    }
    return 0;
}

// After a failed check: closes the file, and removes it when the check made it and nothing
// was written to it, so that no empty report stands where a real one is looked for.
void drop_output(Listener& listener, ReportFile* output) {
    if (output->handle < 0) {
        return;
    }
    FileIdentity identity;
    const bool empty = listener.handle_identity(output->handle, &identity) && identity.size == 0;
    listener.close_handle(output->handle);
    output->handle = -1;
    if (empty && !output->existed) {
        listener.remove_file(output->path.c_str());
    }
}

// The problem of a failed write to `output`, which is then dropped.
std::string write_problem(Listener& listener, ReportFile* output) {
    const std::string problem = std::string(output->option) + " '" + output->path +
                                "': " + listener.error_text(listener.last_error());
    drop_output(listener, output);
    return problem;
}

// The rules of the tally from the options and the --sent files; 0 or kCheckBadInput.
int make_rules(const CheckSettings& settings, Platform& platform, Listener& listener,
               TallyRules* rules, SentNotes* notes, std::string* problem) {
    rules->run_id = settings.run_id;
    rules->expect_given = settings.expect_given;
    rules->expect_count = settings.expect;
    rules->stored_stamps = settings.listens.empty();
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
        if (!read_sent_statistics(text.data(), text.size(), &rules->sent, notes, &why)) {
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

int check_with(const CheckSettings& settings, Platform& platform, Listener& listener,
               CheckMetrics* metrics);

// A check and what it needs, for the thread it goes on beside the metrics server.
struct CheckRun {
    const CheckSettings* settings;
    Platform* platform;
    Listener* listener;
    CheckMetrics* metrics;
};

int run_check_with(void* context) {
    CheckRun& run = *static_cast<CheckRun*>(context);
    return check_with(*run.settings, *run.platform, *run.listener, run.metrics);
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
    if (!settings.metrics) {
        return check_with(settings, platform, listener, nullptr);
    }
    CheckMetrics metrics(platform);
    MetricsServer server(platform, metrics);
    if (open_metrics(settings, platform, listener, server, &problem) != 0) {
        return fail(platform, kCheckCannotListen, problem);
    }
    // Before the threads, which take the mask of blocked signals from this one: the keys
    // that end a wait of the check must never end the process on another thread.
    if (settings.follow || !settings.listens.empty()) {
        listener.catch_interrupts();
    }
    CheckRun run = {&settings, &platform, &listener, &metrics};
    return server.serve_during(run_check_with, &run, settings.metrics_linger_ms);
}

namespace {

// The check once its options are known: the rules, the records and the report.
int check_with(const CheckSettings& settings, Platform& platform, Listener& listener,
               CheckMetrics* metrics) {
    std::string problem;
    TallyRules rules;
    SentNotes sent_notes;
    if (make_rules(settings, platform, listener, &rules, &sent_notes, &problem) != 0) {
        return fail(platform, kCheckBadInput, problem);
    }
    // Two senders that numbered the same records make duplicates no pipeline caused.
    for (const auto& entry : sent_notes.overlaps) {
        platform.print_err(
            "vesp-check: warning: run %s: the blocks of its senders in --sent "
            "overlap in %" PRIu64
            " numbers (give each sender its own --segment); their records "
            "count as duplicated\n",
            entry.first.c_str(), entry.second);
    }
    // Figures over time only when asked for: --interval, --interval-output or --html.
    const bool lines_asked = settings.interval_ns != 0 || !settings.interval_output.empty();
    const bool series = lines_asked || !settings.html.empty();
    rules.interval_ns = settings.interval_ns != 0 ? settings.interval_ns : kDefaultIntervalNs;
    if (!series) {
        rules.interval_ns = 0;
    }
    ReportFile html{"--html", settings.html};
    ReportFile lines_file{"--interval-output", settings.interval_output};
    // Every refusal before any file is opened for writing, which would empty an input.
    if (refuse_input_as_output(settings, html, &problem) != 0 ||
        refuse_input_as_output(settings, lines_file, &problem) != 0) {
        return fail(platform, kCheckCannotWrite, problem);
    }
    if (create_output(listener, &html, &problem) != 0 ||
        create_output(listener, &lines_file, &problem) != 0) {
        drop_output(listener, &html);
        return fail(platform, kCheckCannotWrite, problem);
    }
    Tally tally(rules);
    ProgressLine line(platform);
    IntervalLines lines(platform, listener, lines_file.handle);
    // Lines on standard error take the place of the progress line there.
    const bool lines_on_stderr = lines_asked && lines_file.handle < 0;
    Ticks progress(lines_on_stderr ? nullptr : &line, lines_asked ? &lines : nullptr, metrics);
    ReportOptions report;
    report.ranges_shown = settings.ranges_shown;
    report.allowance.percent = settings.allow_percent;
    report.allowance.count = settings.allow_count;
    report.allowance.percentage = settings.allow_percentage;
    report.sent_passed_over = sent_notes.passed_over;
    report.series = series;
    if (!settings.listens.empty()) {
        // The library is loaded only for a tls: listener.
        SystemTlsLibrary library;
        SystemTlsServerContext tls(library);
        ListenLoop loop(platform, listener, has_tls_listener(settings) ? &tls : nullptr, &tally,
                        &progress);
        if (loop.open(settings, &problem) != 0) {
            drop_output(listener, &html);
            drop_output(listener, &lines_file);
            return fail(platform, kCheckCannotListen, problem);
        }
        // Enough threads for the connections of a fast sender, each finding the marks of
        // its own connections.
        loop.read_streams_in_threads(kStreamReaders);
        show_picked_ports(settings, loop, platform);
        platform.flush_out();
        loop.run(settings.idle_ms);
        report.listened = true;
        report.kernel_dropped = loop.dropped_datagrams();
        report.tls_failures = loop.tls_failures();
        report.last_tls_failure = loop.last_tls_failure();
        report.lines_cut = loop.partial_memory().cut;
        report.partial_dropped = loop.partial_memory().dropped;
    } else {
        ReadRequest request;
        request.files = settings.files;
        request.follow = settings.follow;
        request.idle_ms = settings.idle_ms;
        ReadNotes notes;
        if (read_files(request, platform, listener, &tally, &progress, &notes, &problem) != 0) {
            line.wipe();
            drop_output(listener, &html);
            drop_output(listener, &lines_file);
            return fail(platform, kCheckBadInput, problem);
        }
        report.lines_cut = notes.memory.cut;
        report.never_appeared = notes.never_appeared;
        report.cut_back = notes.cut_back;
    }
    line.wipe();
    if (metrics != nullptr) {
        metrics->publish(tally, true);
    }
    // The files first, so that the report's result is the exit status, 73 when one failed.
    Report model = make_report(tally, report);
    std::string lines_problem;
    if (lines_asked && !lines.finish(tally)) {
        lines_problem = write_problem(listener, &lines_file);
        model.status = kCheckCannotWrite;
    } else if (lines_file.handle >= 0) {
        listener.close_handle(lines_file.handle);
    }
    std::string html_problem;
    if (html.handle >= 0) {
        const std::string page = html_report(model);
        if (!listener.write_file(html.handle, page.data(), page.size())) {
            html_problem = write_problem(listener, &html);
            model.status = kCheckCannotWrite;
        } else {
            listener.close_handle(html.handle);
        }
    }
    platform.write_out(settings.form == ReportForm::kJson ? json_report(model)
                                                          : text_report(model));
    platform.flush_out();
    for (const std::string* problem_text : {&lines_problem, &html_problem}) {
        if (!problem_text->empty()) {
            fail(platform, kCheckCannotWrite, *problem_text);
        }
    }
    return model.status;
}

}  // namespace
}  // namespace vesp
