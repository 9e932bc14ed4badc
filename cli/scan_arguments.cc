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
    // A value is tested as an option in its turn too, so "-m -t" also selects TCP.
    for (int i = 1; i < count; ++i) {
        const char* argument = argument_at(count, vector, i);
        for (const OptionRow& option : kOptions) {
            if (!matches(option, argument)) {
                continue;
            }
            if (option.flag != nullptr) {
                settings->*option.flag = true;
            }
            if (option.text != nullptr) {
                settings->*option.text = argument_at(count, vector, i + 1);
            }
        }
    }
    return true;
}

}  // namespace vesp
