// The record forms, each a writer of the whole record in the manner of snprintf.
#pragma once

#include <cstddef>

#include "core/send_settings.h"

namespace vesp {

class Platform;

struct RecordForm {
    // Reads the clock as the form writes it; nullptr for a form without one.
    void (Platform::*clock)(char* buffer, size_t size);
    // A clock text of the form's fixed width, for measuring.
    const char* sample_timestamp;
    // The host name field when the system has none; nullptr for a form without one.
    const char* unknown_host;
    // The room for the host name, terminator included: a longer name counts as not available.
    size_t host_name_size;
    // Writes the record into `out` (at most `size` bytes, terminated when size > 0) and
    // returns its whole length, as snprintf does.
    size_t (*write)(const SendSettings& settings, const char* timestamp, const char* message,
                    char* out, size_t size);
};

extern const RecordForm kPlainForm;
extern const RecordForm kHeaderForm;
extern const RecordForm kRfc5424Form;
extern const RecordForm kStoredForm;

// The form the settings ask for: --rfc5424, else -r, else the stored line of --replay, else
// plain.
const RecordForm& chosen_form(const SendSettings& settings);

}  // namespace vesp
