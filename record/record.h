// The outgoing text in its two forms: "<PRI>message", or with the header
// "<PRI>Mmm dd hh:mm:ss host process message".
#pragma once

#include <cstddef>

#include "cli/send_settings.h"

namespace vesp {

class Platform;

// The record buffer holds this many bytes, terminator included.
constexpr size_t kRecordSize = 3076;

struct Record {
    char text[kRecordSize] = {};
    size_t length = 0;  // bytes to send, the terminator not counted
};

// True when the record for `settings` fits the buffer; asks the platform for the host name
// just as compose_record() does.
bool record_fits(const SendSettings& settings, Platform& platform);

// Fills `record`, taking the clock and the host name once; false, with nothing sent-worthy
// in `record`, when the text would not fit.
bool compose_record(const SendSettings& settings, Platform& platform, Record* record);

}  // namespace vesp
