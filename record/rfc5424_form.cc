// RFC 5424: "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID STRUCTURED-DATA MSG", each
// field not given being the nil value "-".
#include <cstdio>

#include "platform/platform.h"
#include "record/forms.h"

namespace vesp {
namespace {

constexpr char kNil[] = "-";

const char* or_nil(const char* text) {
    return is_given(text) ? text : kNil;
}

size_t write_rfc5424(const SendSettings& settings, const char* timestamp, const char* message,
                     char* out, size_t size) {
    int length =
        std::snprintf(out, size, "<%d>1 %s %s %s %s %s %s %s", settings.priority, timestamp,
                      settings.host_name, or_nil(settings.process_name), or_nil(settings.procid),
                      or_nil(settings.msgid), or_nil(settings.structured_data), message);
    return length < 0 ? 0 : static_cast<size_t>(length);
}

}  // namespace

// HOSTNAME is up to 255 characters (RFC 5424 6.2.4).
const RecordForm kRfc5424Form = {&Platform::local_timestamp_rfc3339,
                                 "0000-00-00T00:00:00.000000+00:00", kNil, kHostNameSize,
                                 write_rfc5424};

}  // namespace vesp
