// The header form of -r: "<PRI>Mmm dd hh:mm:ss host process message", with exactly one
// space after the process name and no colon.
#include <cstdio>

#include "platform/platform.h"
#include "record/forms.h"

namespace vesp {
namespace {

size_t write_header(const SendSettings& settings, const char* timestamp, const char* message,
                    char* out, size_t size) {
    // The process name and the message are arguments, never part of the format.
    int length = std::snprintf(out, size, "<%d>%s %s %s %s", settings.priority, timestamp,
                               settings.host_name, settings.process_name, message);
    return length < 0 ? 0 : static_cast<size_t>(length);
}

}  // namespace

// The 64 bytes that the header form has always given the name: 63 characters at most.
const RecordForm kHeaderForm = {&Platform::local_timestamp, "Mmm dd hh:mm:ss", "inconnu", 64,
                                write_header};

}  // namespace vesp
