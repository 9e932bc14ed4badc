// The option table and the scan that applies it.
#include "cli/scan_arguments.h"

#include <cstring>

#include "platform/platform.h"
#include "settings/names.h"

namespace vesp {
namespace {

enum class Comparison { kExact, kAnyCase };

struct OptionRow {
    const char* name;
    Comparison comparison;
    bool SendSettings::*flag;         // set when the option is seen, or nullptr
    const char* SendSettings::*text;  // takes the next argument, or nullptr
};

// In the order in which each argument is tested.
constexpr OptionRow kOptions[] = {
    {"-?", Comparison::kExact, &SendSettings::want_usage, nullptr},
    {"-c", Comparison::kAnyCase, &SendSettings::want_details, nullptr},
    {"-d", Comparison::kAnyCase, &SendSettings::want_names, nullptr},
    {"-h", Comparison::kAnyCase, nullptr, &SendSettings::host_text},
    {"-u", Comparison::kAnyCase, nullptr, &SendSettings::port_text},
    {"-p", Comparison::kAnyCase, nullptr, &SendSettings::priority_text},
    {"-l", Comparison::kExact, nullptr, &SendSettings::level_number_text},
    {"-f", Comparison::kExact, nullptr, &SendSettings::facility_number_text},
    {"-L", Comparison::kExact, nullptr, &SendSettings::level_name_text},
    {"-F", Comparison::kExact, nullptr, &SendSettings::facility_name_text},
    {"-r", Comparison::kAnyCase, &SendSettings::rfc_format, &SendSettings::process_name},
    {"-t", Comparison::kAnyCase, &SendSettings::use_tcp, nullptr},
    {"-m", Comparison::kAnyCase, nullptr, &SendSettings::message},
    {"-w", Comparison::kAnyCase, &SendSettings::repeat, nullptr},
};

// Words that start with "--". A value option takes the next argument, whatever it looks
// like, or the text after '='. Its value is never read as an option itself.
struct LongOptionRow {
    const char* name;
    bool SendSettings::*flag;         // set when the option is seen, or nullptr
    const char* SendSettings::*text;  // takes a value, or nullptr
};

constexpr LongOptionRow kLongOptions[] = {
    {"--help", &SendSettings::want_help, nullptr},
    {"--version", &SendSettings::want_version, nullptr},
    {"--ipv4", &SendSettings::ipv4_only, nullptr},
    {"--ipv6", &SendSettings::ipv6_only, nullptr},
    {"--socket", nullptr, &SendSettings::socket_path},
    {"--rfc5424", &SendSettings::rfc5424, nullptr},
    {"--procid", nullptr, &SendSettings::procid},
    {"--msgid", nullptr, &SendSettings::msgid},
    {"--sd", nullptr, &SendSettings::structured_data},
    {"--framing", nullptr, &SendSettings::framing_text},
    {"--count", nullptr, &SendSettings::count_text},
    {"--rate", nullptr, &SendSettings::rate_text},
    {"--duration", nullptr, &SendSettings::duration_text},
    {"--input", nullptr, &SendSettings::input_path},
    {"--sequence", &SendSettings::sequence, nullptr},
    {"--stats", &SendSettings::stats, nullptr},
    {"--stats-format", nullptr, &SendSettings::stats_format_text},
    {"--stats-file", nullptr, &SendSettings::stats_file},
    {"--stats-interval", nullptr, &SendSettings::stats_interval_text},
    {"--metrics", nullptr, &SendSettings::metrics_text},
    {"--metrics-linger", nullptr, &SendSettings::metrics_linger_text},
    {"--tls", &SendSettings::tls, nullptr},
    {"--ca-file", nullptr, &SendSettings::ca_file},
    {"--cert", nullptr, &SendSettings::cert_file},
    {"--key", nullptr, &SendSettings::key_file},
    {"--server-name", nullptr, &SendSettings::server_name},
    {"--no-verify", &SendSettings::no_verify, nullptr},
    {"--relp", &SendSettings::relp, nullptr},
    {"--relp-window", nullptr, &SendSettings::relp_window_text},
    {"--size", nullptr, &SendSettings::size_text},
    {"--seed", nullptr, &SendSettings::seed_text},
    {"--proxy-protocol", nullptr, &SendSettings::proxy_protocol_text},
    {"--proxy-source", nullptr, &SendSettings::proxy_source_text},
    {"--replay", nullptr, &SendSettings::replay_path},
    {"--speed", nullptr, &SendSettings::speed_text},
    {"--connections", nullptr, &SendSettings::connections_text},
    {"--idle-connections", nullptr, &SendSettings::idle_connections_text},
    {"--reconnect", &SendSettings::reconnect, nullptr},
    {"--mark", &SendSettings::mark, nullptr},
    {"--run-id", nullptr, &SendSettings::run_id_text},
    {"--segment", nullptr, &SendSettings::segment_text},
};

// The value of a value option given last, with nothing after it: set, but empty.
const char kMissingValue[] = "";

bool is_long(const char* argument) {
    return argument[0] == '-' && argument[1] == '-';
}

// Applies the long option `argument`; returns how many arguments after it were taken (0
// or 1). An unknown word, or a value given to a flag, is kept as the unknown option.
int scan_long_option(int count, char* const* vector, int index, SendSettings* settings) {
    const char* argument = vector[index];
    const char* equals = std::strchr(argument, '=');
    size_t name_length =
        equals != nullptr ? static_cast<size_t>(equals - argument) : std::strlen(argument);
    for (const LongOptionRow& option : kLongOptions) {
        if (std::strlen(option.name) != name_length ||
            std::strncmp(option.name, argument, name_length) != 0) {
            continue;
        }
        if (option.text == nullptr) {
            if (equals != nullptr) {
                break;
            }
            settings->*option.flag = true;
            return 0;
        }
        if (equals != nullptr) {
            settings->*option.text = equals + 1;
            return 0;
        }
        bool has_next = index + 1 < count && vector[index + 1] != nullptr;
        settings->*option.text = has_next ? vector[index + 1] : kMissingValue;
        return has_next ? 1 : 0;
    }
    if (!is_set(settings->unknown_option)) {
        settings->unknown_option = argument;
    }
    return 0;
}

bool matches(const OptionRow& option, const char* argument) {
    return option.comparison == Comparison::kExact ? std::strcmp(argument, option.name) == 0
                                                   : equal_any_case(argument, option.name);
}

void print_hints(const char* program, Platform& platform) {
    platform.print_out("For usage details, try %s -?\n", program);
    platform.print_out("For software details, try %s -c\n", program);
    platform.print_out("For priority names, try %s -d\n", program);
}

}  // namespace

const char* argument_at(int count, char* const* vector, int index) {
    if (index < 0 || index > count - 1 || vector[index] == nullptr) {
        return kNoText;
    }
    return vector[index];
}

bool scan_arguments(int count, char* const* vector, SendSettings* settings, Platform& platform) {
    if (count <= 1) {
        // A program started with an empty vector has no name of its own to show.
        const char* program = count == 1 && vector[0] != nullptr ? vector[0] : "vesp";
        print_hints(program, platform);
        return false;
    }
    // A value is tested as an option in its turn too, so "-m -t" also selects TCP; but a
    // value is never a long option, so "-m --help" still sends the text "--help".
    bool is_short_value = false;
    for (int i = 1; i < count; ++i) {
        const char* argument = argument_at(count, vector, i);
        if (is_long(argument) && !is_short_value) {
            i += scan_long_option(count, vector, i, settings);
            continue;
        }
        is_short_value = false;
        for (const OptionRow& option : kOptions) {
            if (!matches(option, argument)) {
                continue;
            }
            if (option.flag != nullptr) {
                settings->*option.flag = true;
            }
            if (option.text != nullptr) {
                settings->*option.text = argument_at(count, vector, i + 1);
                is_short_value = true;
            }
        }
    }
    return true;
}

}  // namespace vesp
