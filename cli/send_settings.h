// The one settings record of a run: what the command line said and what validation derived.
#pragma once

#include <cstdint>

namespace vesp {

// The text that every option not given refers to.
extern const char kNoText[];

struct SendSettings {
    // Texts refer to the argument strings themselves; an empty text counts as not given.
    const char* port_text = kNoText;             // -u
    const char* host_text = kNoText;             // -h
    const char* priority_text = kNoText;         // -p
    const char* level_number_text = kNoText;     // -l
    const char* facility_number_text = kNoText;  // -f
    const char* level_name_text = kNoText;       // -L
    const char* facility_name_text = kNoText;    // -F
    const char* process_name = kNoText;          // -r
    const char* message = kNoText;               // -m

    bool want_usage = false;    // -?
    bool want_details = false;  // -c
    bool want_names = false;    // -d
    bool rfc_format = false;    // -r
    bool use_tcp = false;       // -t
    bool repeat = false;        // -w

    // Derived by validation.
    uint16_t port = 0;     // host byte order
    uint32_t address = 0;  // IPv4, network byte order
    int32_t priority = 0;
};

inline bool is_given(const char* text) {
    return text[0] != '\0';
}

}  // namespace vesp
