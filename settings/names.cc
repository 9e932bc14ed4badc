// The facility and level vocabularies, in order of number.
#include "settings/names.h"

#include <cstddef>
#include <cstring>

namespace vesp {
namespace {

struct NameRow {
    int number;
    const char* name;
    const char* other_name;  // nullptr when the number has one name only
};

constexpr NameRow kFacilityNames[] = {
    {0, "Kernel", "Kern"},    {1, "User", nullptr},        {2, "Mail", nullptr},
    {3, "Daemon", nullptr},   {4, "Auth", nullptr},        {5, "Syslog", nullptr},
    {6, "Lpr", nullptr},      {7, "News", nullptr},        {8, "UUCP", nullptr},
    {9, "Cron", nullptr},     {10, "System0", "Security"}, {11, "System1", "FTP"},
    {12, "System2", "NTP"},   {13, "System3", "Logaudit"}, {14, "System4", "Logalert"},
    {15, "System5", "Clock"}, {16, "Local0", nullptr},     {17, "Local1", nullptr},
    {18, "Local2", nullptr},  {19, "Local3", nullptr},     {20, "Local4", nullptr},
    {21, "Local5", nullptr},  {22, "Local6", nullptr},     {23, "Local7", nullptr},
};

constexpr NameRow kLevelNames[] = {
    {0, "Emergency", "Emerg"},  {1, "Alert", nullptr},  {2, "Critical", "Crit"},
    {3, "Error", "Err"},        {4, "Warning", "Warn"}, {5, "Notice", nullptr},
    {6, "Information", "Info"}, {7, "Debug", nullptr},
};

constexpr NamedValue<Framing> kFramingNames[] = {
    {"none", Framing::kNone},
    {"lf", Framing::kLineFeed},
    {"octet", Framing::kOctetCount},
};

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

template <size_t N>
int number_from_name(const NameRow (&table)[N], const char* text) {
    for (const NameRow& row : table) {
        if (equal_any_case(text, row.name) ||
            (row.other_name != nullptr && equal_any_case(text, row.other_name))) {
            return row.number;
        }
    }
    return -1;
}

}  // namespace

bool equal_any_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (fold(*a) != fold(*b)) {
            return false;
        }
    }
    return *a == *b;
}

int facility_from_name(const char* text) {
    return number_from_name(kFacilityNames, text);
}

int level_from_name(const char* text) {
    return number_from_name(kLevelNames, text);
}

int priority_from_names(const char* text) {
    const char* dot = std::strchr(text, '.');
    if (dot == nullptr) {
        return -1;
    }
    // The longest facility name is "Logaudit"/"Logalert"/"Security"; a longer part names none.
    char facility_text[16];
    const size_t length = static_cast<size_t>(dot - text);
    if (length >= sizeof facility_text) {
        return -1;
    }
    std::memcpy(facility_text, text, length);
    facility_text[length] = '\0';
    const int facility = facility_from_name(facility_text);
    const int level = level_from_name(dot + 1);
    return facility < 0 || level < 0 ? -1 : facility * 8 + level;
}

bool framing_from_name(const char* text, Framing* framing) {
    return value_from_name(kFramingNames, text, framing);
}

}  // namespace vesp
