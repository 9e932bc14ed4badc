// The record that goes on the wire, in the form the settings choose: plain "<PRI>message",
// the header form "<PRI>Mmm dd hh:mm:ss host process message", or RFC 5424.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/send_settings.h"

namespace vesp {

class Platform;

// The record buffer holds this many bytes, terminator included.
constexpr size_t kRecordSize = 3076;

struct Record {
    char text[kRecordSize] = {};
    size_t length = 0;  // bytes to send, the terminator not counted
};

// The clock as the chosen form writes it; empty for the plain form.
struct Timestamp {
    char text[64] = {};
};

// Takes the local host name once into settings.host_name, for the forms that carry one;
// a name that is not available, or empty, becomes the form's fallback.
void take_host_name(SendSettings& settings, Platform& platform);

// Reads the clock for the chosen form.
void take_timestamp(const SendSettings& settings, Platform& platform, Timestamp* timestamp);

// True when the record for `message` fits the buffer. The clock's text has a fixed width,
// so this holds for any timestamp; uses the host name taken before.
bool record_fits(const SendSettings& settings, const char* message);

// Fills `record` with `message` in the chosen form; false, with an empty record, when it
// would not fit.
bool compose_message(const SendSettings& settings, const Timestamp& timestamp, const char* message,
                     Record* record);

// The text that --sequence puts before a message: the number and one space, at most
// this many bytes.
constexpr size_t kSequencePrefixSize = 21;

// Writes the prefix of `number` so that it ends right before `end`; returns where it starts.
char* write_sequence_prefix(uint64_t number, char* end);

// Takes the clock once and composes the record of -m.
bool compose_record(const SendSettings& settings, Platform& platform, Record* record);

}  // namespace vesp
