// The header fields of an RFC 5424 record and their limits: APP-NAME, PROCID, MSGID and
// STRUCTURED-DATA.
#pragma once

#include "core/send_settings.h"

namespace vesp {

// True for 1 to `max_length` bytes of printable US-ASCII (33 to 126), as the three name
// fields require.
bool printable_field_valid(const char* text, size_t max_length);

// True for one or more SD-ELEMENTs, "[id name=\"value\" ...]...": names of 1 to 32 printable
// characters without '=', space, ']' and '"'; in a value '"', '\' and ']' appear only
// escaped with '\'; no SD-ID twice.
bool structured_data_valid(const char* text);

// The checks of --procid, --msgid and --sd, before any lookup: returns 0, 128 when one is
// given without --rfc5424, or the code of the first bad value (125, 126, 127).
int check_rfc5424_options(const SendSettings& settings);

// APP-NAME, from -r: returns 0 or 124. Without -r the field is the nil value.
int check_app_name(const SendSettings& settings);

}  // namespace vesp
