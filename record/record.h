// The record that goes on the wire, in the form the settings choose: plain "<PRI>message",
// the header form "<PRI>Mmm dd hh:mm:ss host process message", or RFC 5424.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/send_settings.h"
#include "record/mark.h"

namespace vesp {

class Platform;

// The record buffer of the original options holds this many bytes, terminator included.
constexpr size_t kRecordSize = 3076;
// The buffer itself also holds the longest record of --size, and its terminator.
constexpr size_t kRecordCapacity = 65508;

struct Record {
    // Not zeroed whole: a run touches only the bytes of the records it composes.
    Record() { text[0] = '\0'; }
    char text[kRecordCapacity];
    size_t length = 0;  // bytes to send, the terminator not counted
};

// The clock as the chosen form writes it; empty for the plain form.
struct Timestamp {
    char text[64] = {};
};

// The mark that ends a record's message, after one space; length 0 for a record without.
struct MarkText {
    char text[kMaxMarkLength] = {};
    size_t length = 0;
};

// The mark of record `sequence` sent at `sent_ns` under the run id of the settings; empty
// without --mark.
void take_mark(const SendSettings& settings, uint64_t sequence, uint64_t sent_ns, MarkText* mark);

// Takes the local host name once into settings.host_name, for the forms that carry one;
// a name that is not available, or empty, becomes the form's fallback.
void take_host_name(SendSettings& settings, Platform& platform);

// Reads the clock for the chosen form.
void take_timestamp(const SendSettings& settings, Platform& platform, Timestamp* timestamp);

// True when the record for `message`, with `mark`, fits the buffer. The clock's text has a
// fixed width, so this holds for any timestamp; uses the host name taken before.
bool record_fits(const SendSettings& settings, const char* message, const MarkText& mark);

// Fills `record` with `message` in the chosen form and `mark` after it; false, with an empty
// record, when it would not fit. With a `size` (of --size, not 0; never with a mark) the
// record is exactly that long: the message is cut, or padded with a space and the digits
// 0123456789 over and over.
bool compose_message(const SendSettings& settings, const Timestamp& timestamp, const char* message,
                     const MarkText& mark, size_t size, Record* record);
// The same into `text` (kRecordCapacity bytes), its length in `*composed`.
bool compose_message_at(const SendSettings& settings, const Timestamp& timestamp,
                        const char* message, const MarkText& mark, size_t size, char* text,
                        size_t* composed);

// The length of the record for an empty message: what --size must leave room for.
size_t header_length(const SendSettings& settings);

// The text that --sequence puts before a message: the number and one space, at most
// this many bytes.
constexpr size_t kSequencePrefixSize = 21;

// Writes the prefix of `number` so that it ends right before `end`; returns where it starts.
char* write_sequence_prefix(uint64_t number, char* end);

// Takes the clock once and composes the record of -m, of the first size of --size.
bool compose_record(const SendSettings& settings, Platform& platform, Record* record);

}  // namespace vesp
