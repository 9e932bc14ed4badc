// Reading and checking the command line of vesp-check.
#include "cli/check/check_options.h"

#include <cmath>
#include <cstring>

#include "core/check_status.h"
#include "record/mark.h"
#include "settings/listen_address.h"
#include "settings/metrics_options.h"
#include "settings/number.h"
#include "tally/run_tally.h"

namespace vesp {
namespace {

enum class Option {
    kHelp,
    kVersion,
    kFollow,
    kIdle,
    kListen,
    kCert,
    kKey,
    kReceiveBuffer,
    kExpect,
    kRunId,
    kSent,
    kAllowLoss,
    kFormat,
    kRanges,
    kInterval,
    kIntervalOutput,
    kHtml,
    kMetrics,
    kMetricsLinger,
};

struct OptionRow {
    const char* name;
    char letter;  // '\0': long only
    bool takes_value;
    Option option;
};

constexpr OptionRow kOptions[] = {
    {"help", 'h', false, Option::kHelp},
    {"version", 'V', false, Option::kVersion},
    {"follow", 'f', false, Option::kFollow},
    {"idle", 'i', true, Option::kIdle},
    {"listen", 'l', true, Option::kListen},
    {"cert", '\0', true, Option::kCert},
    {"key", '\0', true, Option::kKey},
    {"receive-buffer", '\0', true, Option::kReceiveBuffer},
    {"expect", 'n', true, Option::kExpect},
    {"run-id", 'r', true, Option::kRunId},
    {"sent", 's', true, Option::kSent},
    {"allow-loss", 'a', true, Option::kAllowLoss},
    {"format", '\0', true, Option::kFormat},
    {"ranges", '\0', true, Option::kRanges},
    {"html", '\0', true, Option::kHtml},
    {"interval", '\0', true, Option::kInterval},
    {"interval-output", '\0', true, Option::kIntervalOutput},
    {"metrics", '\0', true, Option::kMetrics},
    {"metrics-linger", '\0', true, Option::kMetricsLinger},
};

// The longest time --idle takes, a day: far beyond any run, and safe in nanoseconds.
constexpr double kMostIdleSeconds = 86400;
// The narrowest and the widest interval of the figures over time, in seconds.
constexpr double kLeastIntervalSeconds = 0.001;
constexpr double kMostIntervalSeconds = 86400;
// The most missing ranges written out per run.
constexpr uint64_t kMostRangesShown = 1000000;

const OptionRow* long_option(const std::string& name, std::string* problem) {
    const OptionRow* found = nullptr;
    int matches = 0;
    for (const OptionRow& row : kOptions) {
        if (name == row.name) {
            return &row;
        }
        if (!name.empty() && std::strncmp(row.name, name.c_str(), name.size()) == 0) {
            found = &row;
            ++matches;
        }
    }
    if (matches == 1) {
        return found;
    }
    *problem = "--" + name + (matches == 0 ? ": no such option" : ": ambiguous option");
    return nullptr;
}

const OptionRow* short_option(char letter) {
    for (const OptionRow& row : kOptions) {
        if (row.letter != '\0' && row.letter == letter) {
            return &row;
        }
    }
    return nullptr;
}

std::string option_name(const OptionRow& row) {
    return std::string("--") + row.name;
}

// One option with its value (null for a flag) into the settings.
bool apply(const OptionRow& row, const char* value, Platform& platform, CheckSettings* settings,
           std::string* problem) {
    const std::string name = option_name(row);
    const std::string quoted = value != nullptr ? std::string("'") + value + "'" : "";
    uint64_t number = 0;
    double decimal = 0;
    switch (row.option) {
        case Option::kHelp:
            settings->help = true;
            return true;
        case Option::kVersion:
            settings->version = true;
            return true;
        case Option::kFollow:
            settings->follow = true;
            return true;
        case Option::kIdle:
            if (!read_decimal(value, &decimal) || decimal <= 0 || decimal > kMostIdleSeconds) {
                *problem = name + " " + quoted + ": not a number of seconds above 0, at most 86400";
                return false;
            }
            settings->idle_given = true;
            settings->idle_ms = static_cast<uint64_t>(std::ceil(decimal * 1000));
            return true;
        case Option::kListen: {
            ListenAddress address;
            std::string why;
            if (!read_listen_address(value, platform, &address, &why)) {
                *problem = name + " " + quoted + ": " + why;
                return false;
            }
            settings->listens.push_back(address);
            return true;
        }
        case Option::kCert:
        case Option::kKey:
            if (*value == '\0') {
                *problem = name + ": an empty file name";
                return false;
            }
            (row.option == Option::kCert ? settings->cert : settings->key) = value;
            return true;
        case Option::kReceiveBuffer:
            if (!read_count(value, &number) || number == 0 || number > 0x7fffffff) {
                *problem = name + " " + quoted + ": not a number of bytes from 1 to 2147483647";
                return false;
            }
            settings->receive_buffer = static_cast<int>(number);
            return true;
        case Option::kExpect:
            if (!read_count(value, &number) || number == 0 || number > kLastTrackedSequence) {
                *problem = name + " " + quoted +
                           ": not a number of records from 1 to 18446744073709551614";
                return false;
            }
            settings->expect_given = true;
            settings->expect = number;
            return true;
        case Option::kRunId:
            if (!valid_run_id(value, std::strlen(value))) {
                *problem =
                    name + " " + quoted + ": not a run id (1 to 32 letters, digits, '_' and '-')";
                return false;
            }
            settings->run_id = value;
            return true;
        case Option::kSent:
            if (*value == '\0') {
                *problem = name + ": an empty file name";
                return false;
            }
            settings->sent_files.push_back(value);
            return true;
        case Option::kAllowLoss: {
            const size_t length = std::strlen(value);
            if (length > 1 && value[length - 1] == '%') {
                const std::string digits(value, length - 1);
                if (read_decimal(digits.c_str(), &decimal) && decimal <= 100) {
                    settings->allow_percent = true;
                    settings->allow_percentage = decimal;
                    return true;
                }
            } else if (read_count(value, &number)) {
                settings->allow_percent = false;
                settings->allow_count = number;
                return true;
            }
            *problem = name + " " + quoted + ": not a number of records or a percentage (0.5%)";
            return false;
        }
        case Option::kFormat:
            if (std::strcmp(value, "text") == 0 || std::strcmp(value, "json") == 0) {
                settings->form = value[0] == 'j' ? ReportForm::kJson : ReportForm::kText;
                return true;
            }
            *problem = name + " " + quoted + ": neither text nor json";
            return false;
        case Option::kRanges:
            if (!read_count(value, &number) || number > kMostRangesShown) {
                *problem = name + " " + quoted + ": not a number from 0 to 1000000";
                return false;
            }
            settings->ranges_shown = static_cast<size_t>(number);
            return true;
        case Option::kMetrics: {
            const char* why = nullptr;
            if (!read_metrics_address(value, platform, &settings->metrics_address, &why)) {
                *problem = name + " " + quoted + ": " + why;
                return false;
            }
            settings->metrics = true;
            settings->metrics_text = value;
            return true;
        }
        case Option::kMetricsLinger:
            if (!read_metrics_linger(value, &settings->metrics_linger_ms)) {
                *problem = name + " " + quoted + ": not a number of seconds from 0 to 3600";
                return false;
            }
            settings->metrics_linger_given = true;
            return true;
        case Option::kInterval:
            if (!read_decimal(value, &decimal) || decimal < kLeastIntervalSeconds ||
                decimal > kMostIntervalSeconds) {
                *problem = name + " " + quoted + ": not a number of seconds from 0.001 to 86400";
                return false;
            }
            settings->interval_ns = static_cast<uint64_t>(std::llround(decimal * 1e9));
            return true;
        case Option::kIntervalOutput:
        case Option::kHtml:
            if (*value == '\0') {
                *problem = name + ": an empty file name";
                return false;
            }
            (row.option == Option::kHtml ? settings->html : settings->interval_output) = value;
            return true;
    }
    return false;
}

// Options that would be ignored, or that leave open what was meant, are refused.
bool check_combinations(CheckSettings* settings, std::string* problem) {
    const bool listening = !settings->listens.empty();
    if (listening && (!settings->files.empty() || settings->follow)) {
        *problem = "--listen reads no FILE and follows none";
        return false;
    }
    if (settings->follow && settings->files.empty()) {
        *problem = "--follow needs a FILE";
        return false;
    }
    if (settings->idle_given && !settings->follow && !listening) {
        *problem = "--idle goes with --follow or --listen only";
        return false;
    }
    if (settings->receive_buffer != 0 && !listening) {
        *problem = "--receive-buffer goes with --listen only";
        return false;
    }
    if (settings->metrics_linger_given && !settings->metrics) {
        *problem = "--metrics-linger goes with --metrics only";
        return false;
    }
    if (settings->expect_given && !settings->sent_files.empty()) {
        *problem = "--expect and --sent both say what was sent: give one";
        return false;
    }
    const bool tls = has_tls_listener(*settings);
    if (tls && (settings->cert.empty() || settings->key.empty())) {
        *problem = "a tls: listener needs --cert and --key";
        return false;
    }
    if (!tls && (!settings->cert.empty() || !settings->key.empty())) {
        *problem = "--cert and --key go with a tls: listener only";
        return false;
    }
    int standard_input = 0;
    for (const std::string& file : settings->files) {
        standard_input += file == "-" ? 1 : 0;
    }
    if (standard_input > 1) {
        *problem = "standard input ('-') can be read once only";
        return false;
    }
    if (!listening && settings->files.empty()) {
        settings->files.push_back("-");
    }
    return true;
}

}  // namespace

int read_check_options(int count, char* const* vector, Platform& platform, CheckSettings* settings,
                       std::string* problem) {
    bool options_ended = false;
    for (int i = 1; i < count; ++i) {
        const char* word = vector[i];
        if (options_ended || word[0] != '-' || word[1] == '\0') {
            settings->files.push_back(word);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (word[1] == '-') {
            const char* equals = std::strchr(word + 2, '=');
            const std::string name =
                equals != nullptr ? std::string(word + 2, equals) : std::string(word + 2);
            const OptionRow* row = long_option(name, problem);
            if (row == nullptr) {
                return kCheckBadOptions;
            }
            const char* value = nullptr;
            if (row->takes_value) {
                if (equals != nullptr) {
                    value = equals + 1;
                } else if (i + 1 < count) {
                    value = vector[++i];
                } else {
                    *problem = option_name(*row) + ": needs a value";
                    return kCheckBadOptions;
                }
            } else if (equals != nullptr) {
                *problem = option_name(*row) + ": takes no value";
                return kCheckBadOptions;
            }
            if (!apply(*row, value, platform, settings, problem)) {
                return kCheckBadOptions;
            }
        } else {
            // Bundled letters: each a flag, until one that takes the rest or the next word.
            for (const char* letter = word + 1; *letter != '\0'; ++letter) {
                const OptionRow* row = short_option(*letter);
                if (row == nullptr) {
                    *problem = std::string("-") + *letter + ": no such option";
                    return kCheckBadOptions;
                }
                const char* value = nullptr;
                if (row->takes_value) {
                    if (letter[1] != '\0') {
                        value = letter + 1;
                    } else if (i + 1 < count) {
                        value = vector[++i];
                    } else {
                        *problem = std::string("-") + *letter + ": needs a value";
                        return kCheckBadOptions;
                    }
                }
                if (!apply(*row, value, platform, settings, problem)) {
                    return kCheckBadOptions;
                }
                if (value != nullptr) {
                    break;
                }
            }
        }
        if (settings->help || settings->version) {
            return 0;
        }
    }
    return check_combinations(settings, problem) ? 0 : kCheckBadOptions;
}

}  // namespace vesp
