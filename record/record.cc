// Composition of the record that goes on the wire.
#include "record/record.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vesp {
namespace {

constexpr size_t kHostNameSize = 64;
constexpr size_t kTimestampSize = 200;
constexpr size_t kTimestampLength = 15;  // "Mmm dd hh:mm:ss"
constexpr char kUnknownHost[] = "inconnu";

// The host name, or the fallback when the platform has none.
void host_name(Platform& platform, char (&buffer)[kHostNameSize]) {
    if (!platform.local_host_name(buffer, sizeof buffer)) {
        std::snprintf(buffer, sizeof buffer, "%s", kUnknownHost);
    }
}

size_t priority_length(int priority) {
    return static_cast<size_t>(std::snprintf(nullptr, 0, "<%d>", priority));
}

}  // namespace

bool record_fits(const SendSettings& settings, Platform& platform) {
    size_t length = priority_length(settings.priority) + std::strlen(settings.message);
    if (settings.rfc_format) {
        char host[kHostNameSize];
        host_name(platform, host);
        length +=
            kTimestampLength + 1 + std::strlen(host) + 1 + std::strlen(settings.process_name) + 1;
    }
    return length < kRecordSize;
}

bool compose_record(const SendSettings& settings, Platform& platform, Record* record) {
    int written;
    if (settings.rfc_format) {
        char timestamp[kTimestampSize];
        platform.local_timestamp(timestamp, sizeof timestamp);
        char host[kHostNameSize];
        host_name(platform, host);
        // The process name is an argument, never part of the format.
        written = std::snprintf(record->text, kRecordSize, "<%d>%s %s %s ", settings.priority,
                                timestamp, host, settings.process_name);
    } else {
        written = std::snprintf(record->text, kRecordSize, "<%d>", settings.priority);
    }
    size_t message_length = std::strlen(settings.message);
    if (written < 0 || static_cast<size_t>(written) + message_length >= kRecordSize) {
        record->text[0] = '\0';
        record->length = 0;
        return false;
    }
    // Copied, never used as a format: a '%' in the message goes out unchanged.
    std::memcpy(record->text + written, settings.message, message_length + 1);
    record->length = static_cast<size_t>(written) + message_length;
    return true;
}

}  // namespace vesp
