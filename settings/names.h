// Facility, level and framing names, the any-case comparison they and the options use, and
// the one way a long option's value is read from its table of names.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/send_settings.h"

namespace vesp {

// A row of a constant table that names one value of a long option.
template <typename T>
struct NamedValue {
    const char* name;
    T value;
};

// Sets `*value` to the value that `text` names in `table`; false when it names none. A long
// option's value is compared exactly, as the option itself is.
template <typename T, size_t N>
bool value_from_name(const NamedValue<T> (&table)[N], const char* text, T* value) {
    for (const NamedValue<T>& row : table) {
        if (std::strcmp(text, row.name) == 0) {
            *value = row.value;
            return true;
        }
    }
    return false;
}

// Whole-text equality with ASCII A-Z folded to a-z; every other byte must match exactly.
bool equal_any_case(const char* a, const char* b);

// 0 to 23, or -1 when `text` is none of the facility names.
int facility_from_name(const char* text);

// 0 to 7, or -1 when `text` is none of the level names.
int level_from_name(const char* text);

// facility * 8 + level for "FACILITY.LEVEL" by the names above (any case), as -p takes
// them; -1 for any other text, which -p reads as a number.
int priority_from_names(const char* text);

// The framing named "none", "lf" or "octet"; false for any other text.
bool framing_from_name(const char* text, Framing* framing);

}  // namespace vesp
