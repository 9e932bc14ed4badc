// Composition of the record in the chosen form, with the host name taken once per run.
#include "record/record.h"

#include <cstdio>
#include <cstring>

#include "core/decimal.h"
#include "platform/platform.h"
#include "record/forms.h"
#include "record/record_size.h"

namespace vesp {
namespace {

// RFC 5424 allows only printable US-ASCII in HOSTNAME; a name with anything else is sent as
// the nil value rather than as a field that breaks the header.
bool host_name_printable(const char* name) {
    for (; *name != '\0'; ++name) {
        if (*name < 33 || *name > 126) {
            return false;
        }
    }
    return true;
}

// The length of the record once the mark is appended after `gap` spaces to the `length` bytes
// of `text` (which holds kRecordSize); the mark is written only when it fits with the
// terminator.
size_t append_mark(const MarkText& mark, size_t gap, char* text, size_t length) {
    if (mark.length == 0) {
        return length;
    }
    const size_t marked = length + gap + mark.length;
    if (marked < kRecordSize) {
        std::memset(text + length, ' ', gap);
        std::memcpy(text + length + gap, mark.text, mark.length);
        text[marked] = '\0';
    }
    return marked;
}

// The spaces before the mark. Receivers read the first two words of a record without a
// header as host name and program name, and would take the mark after a message of one word
// for the program name (rsyslog's forwarding keeps 32 bytes of it); after two spaces the
// program name is empty and the mark stays in the message.
size_t mark_gap(const SendSettings& settings, const char* message) {
    return &chosen_form(settings) == &kPlainForm && std::strchr(message, ' ') == nullptr ? 2 : 1;
}

}  // namespace

void take_mark(const SendSettings& settings, uint64_t sequence, uint64_t sent_ns, MarkText* mark) {
    mark->length = settings.mark ? format_mark(settings.run_id, settings.run_id_length, sequence,
                                               sent_ns, mark->text)
                                 : 0;
}

const RecordForm& chosen_form(const SendSettings& settings) {
    if (settings.rfc5424) {
        return kRfc5424Form;
    }
    if (settings.rfc_format) {
        return kHeaderForm;
    }
    return settings.stored_lines ? kStoredForm : kPlainForm;
}

void take_host_name(SendSettings& settings, Platform& platform) {
    const RecordForm& form = chosen_form(settings);
    settings.host_name[0] = '\0';
    if (form.unknown_host == nullptr) {
        return;
    }
    // An empty name is no more a host name than a failed call.
    if (!platform.local_host_name(settings.host_name, form.host_name_size) ||
        settings.host_name[0] == '\0' ||
        (&form == &kRfc5424Form && !host_name_printable(settings.host_name))) {
        std::snprintf(settings.host_name, sizeof settings.host_name, "%s", form.unknown_host);
    }
}

void take_timestamp(const SendSettings& settings, Platform& platform, Timestamp* timestamp) {
    const RecordForm& form = chosen_form(settings);
    timestamp->text[0] = '\0';
    if (form.clock != nullptr) {
        (platform.*form.clock)(timestamp->text, sizeof timestamp->text);
    }
}

bool record_fits(const SendSettings& settings, const char* message, const MarkText& mark) {
    const RecordForm& form = chosen_form(settings);
    size_t length = form.write(settings, form.sample_timestamp, message, nullptr, 0);
    return length + (mark.length > 0 ? mark_gap(settings, message) + mark.length : 0) < kRecordSize;
}

size_t header_length(const SendSettings& settings) {
    const RecordForm& form = chosen_form(settings);
    return form.write(settings, form.sample_timestamp, "", nullptr, 0);
}

bool compose_message(const SendSettings& settings, const Timestamp& timestamp, const char* message,
                     const MarkText& mark, size_t size, Record* record) {
    return compose_message_at(settings, timestamp, message, mark, size, record->text,
                              &record->length);
}

bool compose_message_at(const SendSettings& settings, const Timestamp& timestamp,
                        const char* message, const MarkText& mark, size_t size, char* text,
                        size_t* composed) {
    if (size != 0) {
        // Validation made sure the header and the longest mark fit, so only the message is
        // ever cut, and the mark still ends the record whole, after the padding.
        const size_t room = mark.length > 0 ? 1 + mark.length : 0;
        const size_t body = size - room;
        size_t length =
            chosen_form(settings).write(settings, timestamp.text, message, text, body + 1);
        for (size_t i = length; i < body; ++i) {
            text[i] = i == length ? ' ' : static_cast<char>('0' + (i - length - 1) % 10);
        }
        if (room > 0) {
            text[body] = ' ';
            std::memcpy(text + body + 1, mark.text, mark.length);
            // A message of one word that fills the record: its last byte makes the second
            // space (padding, when there is some, begins with a space itself).
            if (length >= body && body > 0 && mark_gap(settings, message) == 2) {
                text[body - 1] = ' ';
            }
        }
        text[size] = '\0';
        *composed = size;
        return true;
    }
    size_t length =
        chosen_form(settings).write(settings, timestamp.text, message, text, kRecordSize);
    // Every form ends with the message, so the mark goes last: the one place it is added,
    // after anything else the message gets, where a receiver's template keeps it.
    if (length < kRecordSize) {
        length = append_mark(mark, mark_gap(settings, message), text, length);
    }
    if (length >= kRecordSize) {
        text[0] = '\0';
        *composed = 0;
        return false;
    }
    *composed = length;
    return true;
}

char* write_sequence_prefix(uint64_t number, char* end) {
    end[-1] = ' ';
    return write_decimal_before(number, end - 1);
}

bool compose_record(const SendSettings& settings, Platform& platform, Record* record) {
    Timestamp timestamp;
    take_timestamp(settings, platform, &timestamp);
    RecordSizes sizes(settings);
    return compose_message(settings, timestamp, settings.message, MarkText(), sizes.next(), record);
}

}  // namespace vesp
