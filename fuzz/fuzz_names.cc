// Fuzzes number reading and the name lookups against reference models written here on
// their own: 64-bit arithmetic reduced mod 2^32 for numbers, ASCII lower-casing and plain
// lists for the names. The input is split at its first NUL into two texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/names.h"
#include "settings/number.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

int32_t model_number(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const uint64_t modulus = uint64_t{1} << 32;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) % modulus;
    }
    if (negative) {
        value = (modulus - value) % modulus;
    }
    int64_t wrapped = value >= modulus / 2 ? static_cast<int64_t>(value) - int64_t{1} * modulus
                                           : static_cast<int64_t>(value);
    return static_cast<int32_t>(wrapped);
}

std::string lower_ascii(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return lower;
}

struct Name {
    const char* lower;
    int number;
};

const Name kFacilities[] = {
    {"kernel", 0},    {"kern", 0},     {"user", 1},      {"mail", 2},      {"daemon", 3},
    {"auth", 4},      {"syslog", 5},   {"lpr", 6},       {"news", 7},      {"uucp", 8},
    {"cron", 9},      {"system0", 10}, {"security", 10}, {"system1", 11},  {"ftp", 11},
    {"system2", 12},  {"ntp", 12},     {"system3", 13},  {"logaudit", 13}, {"system4", 14},
    {"logalert", 14}, {"system5", 15}, {"clock", 15},    {"local0", 16},   {"local1", 17},
    {"local2", 18},   {"local3", 19},  {"local4", 20},   {"local5", 21},   {"local6", 22},
    {"local7", 23},
};

const Name kLevels[] = {
    {"emergency", 0},   {"emerg", 0}, {"alert", 1},   {"critical", 2}, {"crit", 2},
    {"error", 3},       {"err", 3},   {"warning", 4}, {"warn", 4},     {"notice", 5},
    {"information", 6}, {"info", 6},  {"debug", 7},
};

template <size_t N>
int model_lookup(const Name (&names)[N], const std::string& text) {
    const std::string lower = lower_ascii(text);
    for (const Name& name : names) {
        if (lower == name.lower) {
            return name.number;
        }
    }
    return -1;
}

void check_text(const std::string& text) {
    check(vesp::read_number(text.c_str()) == model_number(text));
    check(vesp::facility_from_name(text.c_str()) == model_lookup(kFacilities, text));
    check(vesp::level_from_name(text.c_str()) == model_lookup(kLevels, text));
    check(vesp::equal_any_case(text.c_str(), text.c_str()));
    check(vesp::equal_any_case(text.c_str(), lower_ascii(text).c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string first = input.substr(0, nul);
    const std::string second = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    // c_str() stops at a second NUL, so the texts are cut there as the tool would see them.
    const std::string a(first.c_str());
    const std::string b(second.c_str());

    check_text(a);
    check_text(b);
    const bool equal = vesp::equal_any_case(a.c_str(), b.c_str());
    check(equal == (lower_ascii(a) == lower_ascii(b)));
    check(equal == vesp::equal_any_case(b.c_str(), a.c_str()));
    return 0;
}
