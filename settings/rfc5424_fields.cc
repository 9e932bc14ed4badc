// Field limits and the structured-data grammar of RFC 5424, section 6.
#include "settings/rfc5424_fields.h"

#include <cstring>

#include "core/result_code.h"
#include "record/record.h"

namespace vesp {
namespace {

constexpr size_t kMaxAppName = 48;
constexpr size_t kMaxProcid = 128;
constexpr size_t kMaxMsgid = 32;
constexpr size_t kMaxSdName = 32;
// SD-IDs are told apart by their text. A record holds at most this many SD-ELEMENTs (each
// at least "[a]"); a text with more cannot fit one, and the record check refuses it.
constexpr size_t kMaxSdIds = kRecordSize / 3;

bool printable(char c) {
    return c >= 33 && c <= 126;
}

// An SD-NAME from `*p` up to the first byte that cannot be in one; false when it is empty or
// too long. `*p` is left on that byte.
bool take_sd_name(const char** p) {
    size_t length = 0;
    for (; printable(**p) && **p != '=' && **p != ']' && **p != '"'; ++*p) {
        if (++length > kMaxSdName) {
            return false;
        }
    }
    return length > 0;
}

// One character of UTF-8 that begins with a byte above 127, leaving `*p` on its last byte;
// false for anything that is not its shortest form, a surrogate, or above U+10FFFF.
bool take_utf8(const char** p) {
    const unsigned char first = static_cast<unsigned char>(**p);
    size_t more;
    unsigned long code;
    unsigned long least;
    if (first >= 0xC2 && first <= 0xDF) {
        more = 1, code = first & 0x1F, least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        more = 2, code = first & 0x0F, least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        more = 3, code = first & 0x07, least = 0x10000;
    } else {
        return false;
    }
    for (size_t i = 0; i < more; ++i) {
        const unsigned char next = static_cast<unsigned char>(*++*p);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        code = code << 6 | (next & 0x3F);
    }
    return code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// A PARAM-VALUE after its opening quote, up to and over the closing one: UTF-8 (RFC 5424
// 6.3.3) with '"', '\\' and ']' escaped.
bool take_param_value(const char** p) {
    for (; **p != '"'; ++*p) {
        if (**p == '\0' || **p == ']') {
            return false;
        }
        if (static_cast<unsigned char>(**p) > 127 && !take_utf8(p)) {
            return false;
        }
        if (**p == '\\') {
            ++*p;
            if (**p != '"' && **p != '\\' && **p != ']') {
                return false;
            }
        }
    }
    ++*p;
    return true;
}

bool same_id(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == ' ' || *a == ']') {
            return true;
        }
    }
    return (*a == ' ' || *a == ']') && (*b == ' ' || *b == ']');
}

}  // namespace

bool printable_field_valid(const char* text, size_t max_length) {
    size_t length = 0;
    for (; *text != '\0'; ++text) {
        if (!printable(*text) || ++length > max_length) {
            return false;
        }
    }
    return length > 0;
}

bool structured_data_valid(const char* text) {
    const char* ids[kMaxSdIds];
    size_t id_count = 0;
    const char* p = text;
    do {
        if (*p++ != '[') {
            return false;
        }
        const char* id = p;
        if (!take_sd_name(&p)) {
            return false;
        }
        for (size_t i = 0; i < id_count; ++i) {
            if (same_id(ids[i], id)) {
                return false;
            }
        }
        if (id_count < kMaxSdIds) {
            ids[id_count++] = id;
        }
        while (*p == ' ') {
            ++p;
            if (!take_sd_name(&p) || *p++ != '=' || *p++ != '"' || !take_param_value(&p)) {
                return false;
            }
        }
        if (*p++ != ']') {
            return false;
        }
    } while (*p != '\0');
    return true;
}

int check_rfc5424_options(const SendSettings& settings) {
    if (!settings.rfc5424 &&
        (is_set(settings.procid) || is_set(settings.msgid) || is_set(settings.structured_data))) {
        return kNeedsRfc5424;
    }
    if (is_set(settings.procid) && !printable_field_valid(settings.procid, kMaxProcid)) {
        return kBadProcid;
    }
    if (is_set(settings.msgid) && !printable_field_valid(settings.msgid, kMaxMsgid)) {
        return kBadMsgid;
    }
    if (is_set(settings.structured_data) && !structured_data_valid(settings.structured_data)) {
        return kBadStructuredData;
    }
    return kSuccess;
}

int check_app_name(const SendSettings& settings) {
    if (!is_given(settings.process_name)) {
        return kSuccess;
    }
    return printable_field_valid(settings.process_name, kMaxAppName) ? kSuccess : kBadAppName;
}

}  // namespace vesp
