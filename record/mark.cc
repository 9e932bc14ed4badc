// Writing and finding the mark of --mark.
#include "record/mark.h"

#include <cstring>

#include "core/decimal.h"

namespace vesp {
namespace {

constexpr char kPrefix[] = "vesp1.";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

bool run_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// FNV-1a of `data` on from `hash`: the basis for a whole text, or the hash of what came before.
uint32_t fnv1a(const char* data, size_t length, uint32_t hash = kFnvBasis) {
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= kFnvPrime;
    }
    return hash;
}

// Writes '.' and the check as eight lower-case hex digits; returns the end.
char* write_check(uint32_t check, char* p) {
    static const char kHex[] = "0123456789abcdef";
    *p++ = '.';
    for (int shift = 28; shift >= 0; shift -= 4) {
        *p++ = kHex[(check >> shift) & 0xF];
    }
    return p;
}

// Reads a decimal field ending at a '.' within [*at, end); false on no digits, a leading
// zero, or a value beyond 64 bits.
bool read_decimal(const char** at, const char* end, uint64_t* value) {
    const char* start = *at;
    uint64_t result = 0;
    const char* p = read_digits(start, end, &result);
    if (p == nullptr) {
        return false;
    }
    const size_t digits = static_cast<size_t>(p - start);
    if (digits == 0 || (digits > 1 && *start == '0') || p == end || *p != '.') {
        return false;
    }
    *at = p + 1;
    *value = result;
    return true;
}

// Parses a mark that starts right after its prefix at `at`; false unless whole and checked.
bool parse_mark(const char* at, const char* end, Mark* mark) {
    const char* fields = at;
    const char* p = at;
    while (p < end && run_id_byte(*p)) {
        ++p;
    }
    const size_t run_id_length = static_cast<size_t>(p - at);
    if (!valid_run_id(at, run_id_length) || p == end || *p != '.') {
        return false;
    }
    ++p;
    uint64_t sequence = 0;
    uint64_t sent_ns = 0;
    if (!read_decimal(&p, end, &sequence) || !read_decimal(&p, end, &sent_ns)) {
        return false;
    }
    const size_t hashed = static_cast<size_t>(p - 1 - fields);
    if (end - p < 8) {
        return false;
    }
    uint32_t check = 0;
    for (int i = 0; i < 8; ++i) {
        if (!hex_digit(p[i])) {
            return false;
        }
        check = check * 16 + static_cast<uint32_t>(p[i] <= '9' ? p[i] - '0' : p[i] - 'a' + 10);
    }
    if ((end - p > 8 && hex_digit(p[8])) || check != fnv1a(fields, hashed)) {
        return false;
    }
    std::memcpy(mark->run_id, at, run_id_length);
    mark->run_id[run_id_length] = '\0';
    mark->sequence = sequence;
    mark->sent_ns = sent_ns;
    return true;
}

}  // namespace

bool valid_run_id(const char* text, size_t length) {
    if (length == 0 || length > kMaxRunIdLength) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (!run_id_byte(text[i])) {
            return false;
        }
    }
    return true;
}

size_t format_mark(const char* run_id, size_t run_id_length, uint64_t sequence, uint64_t sent_ns,
                   char* out) {
    std::memcpy(out, kPrefix, kPrefixLength);
    char* fields = out + kPrefixLength;
    char* p = fields;
    std::memcpy(p, run_id, run_id_length);
    p += run_id_length;
    *p++ = '.';
    p += write_decimal(sequence, p);
    *p++ = '.';
    p += write_decimal(sent_ns, p);
    p = write_check(fnv1a(fields, static_cast<size_t>(p - fields)), p);
    return static_cast<size_t>(p - out);
}

MarkWriter::MarkWriter(const char* run_id, size_t run_id_length) {
    std::memcpy(head_, kPrefix, kPrefixLength);
    std::memcpy(head_ + kPrefixLength, run_id, run_id_length);
    head_length_ = kPrefixLength + run_id_length;
    head_[head_length_++] = '.';
    head_hash_ = fnv1a(head_ + kPrefixLength, head_length_ - kPrefixLength);
    tens_hash_ = head_hash_;
    set_sent(0);
}

void MarkWriter::set_sent(uint64_t sent_ns) {
    sent_[0] = '.';
    sent_length_ = 1 + write_decimal(sent_ns, sent_ + 1);
    sent_marks_ = 0;
    sent_table_made_ = false;
}

// One step of the hash is (h ^ b) * P with b below 256, and h ^ b = h + d where d depends on
// the low 8 bits of h alone; so are the low 8 bits of the result. Over a fixed text the
// hash from h is therefore h * P^n plus a term that depends only on h & 0xFF: the table.
void MarkWriter::make_sent_table() {
    uint32_t power = 1;
    for (size_t i = 0; i < sent_length_; ++i) {
        power *= kFnvPrime;
    }
    for (uint32_t low = 0; low < 256; ++low) {
        sent_table_[low] = fnv1a(sent_, sent_length_, low) - low * power;
    }
    sent_power_ = power;
    sent_table_made_ = true;
}

size_t MarkWriter::write(uint64_t sequence, char* out) {
    std::memcpy(out, head_, head_length_);
    char* p = out + head_length_;
    const uint64_t tens = sequence / 10;
    if (tens != tens_) {
        tens_ = tens;
        tens_length_ = tens == 0 ? 0 : write_decimal(tens, tens_digits_);
        tens_hash_ = fnv1a(tens_digits_, tens_length_, head_hash_);
    }
    std::memcpy(p, tens_digits_, tens_length_);
    p += tens_length_;
    *p = static_cast<char>('0' + (sequence - tens * 10));
    uint32_t hash = (tens_hash_ ^ static_cast<unsigned char>(*p++)) * kFnvPrime;
    if (sent_table_made_) {
        hash = hash * sent_power_ + sent_table_[hash & 0xFF];
    } else {
        hash = fnv1a(sent_, sent_length_, hash);
        if (++sent_marks_ == kTableAfter) {
            make_sent_table();
        }
    }
    std::memcpy(p, sent_, sent_length_);
    p = write_check(hash, p + sent_length_);
    return static_cast<size_t>(p - out);
}

MarkScan find_mark(const char* line, size_t length, Mark* mark) {
    MarkScan result = MarkScan::kNone;
    const char* end = line + length;
    const char* p = line;
    while (static_cast<size_t>(end - p) >= kPrefixLength) {
        const void* hit = std::memchr(p, 'v', static_cast<size_t>(end - p));
        if (hit == nullptr) {
            break;
        }
        const char* at = static_cast<const char*>(hit);
        if (static_cast<size_t>(end - at) < kPrefixLength) {
            break;
        }
        if (std::memcmp(at, kPrefix, kPrefixLength) == 0 && (at == line || !run_id_byte(at[-1]))) {
            Mark found;
            if (parse_mark(at + kPrefixLength, end, &found)) {
                *mark = found;
                result = MarkScan::kFound;
            } else if (result == MarkScan::kNone) {
                result = MarkScan::kMalformed;
            }
        }
        p = at + 1;
    }
    return result;
}

}  // namespace vesp
