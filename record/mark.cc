// Writing and finding the mark of --mark.
#include "record/mark.h"

#include <cstring>

#include "core/decimal.h"

namespace vesp {
namespace {

constexpr char kPrefix[] = "vesp1.";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

// Which bytes a run id may hold, as a table: the scan asks it for every byte of each.
struct RunIdBytes {
    constexpr RunIdBytes() : of() {
        for (int c = 0; c < 256; ++c) {
            of[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
        }
    }
    bool of[256];
};
constexpr RunIdBytes kRunIdBytes;

bool run_id_byte(char c) {
    return kRunIdBytes.of[static_cast<unsigned char>(c)];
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
    const char* p = start;
    // Nineteen digits at most cannot pass 64 bits: no check per digit until then.
    while (p < end && static_cast<unsigned char>(*p - '0') < 10 && p - start < 19) {
        result = result * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p < end && static_cast<unsigned char>(*p - '0') < 10) {
        while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
            ++p;
        }
        if (read_digits(start, end, &result) != p) {
            return false;
        }
    }
    const size_t digits = static_cast<size_t>(p - start);
    if (digits == 0 || (digits > 1 && *start == '0') || p == end || *p != '.') {
        return false;
    }
    *at = p + 1;
    *value = result;
    return true;
}

// A check as its eight lower-case hex digits.
struct CheckDigits {
    char text[8];
};
CheckDigits check_digits(uint32_t check) {
    // Each nibble into a byte of its own, then all eight made digits at once: + '0', and
    // 'a' - '0' - 10 more for those of ten and above.
    uint64_t v = check;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFu;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Fu;
    const uint64_t tens = ((v + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    v += 0x3030303030303030u + tens * ('a' - '0' - 10);
    // The highest nibble first; the compiler makes this one swap and store.
    CheckDigits digits;
    for (int i = 0; i < 8; ++i) {
        digits.text[i] = static_cast<char>(v >> (56 - 8 * i));
    }
    return digits;
}

// True when the `length` bytes at `a` and `b` are the same; eight at a time, for the short
// fields of a mark, where a call of memcmp costs more than the comparison.
bool same_bytes(const char* a, const char* b, size_t length) {
    uint64_t differ = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    for (; i < length; ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

// Marks of one send time in a row checked byte by byte before its table is worth making.
constexpr uint32_t kScanTableAfter = 64;

// The hash over ".SENT" from any state h: h * P^n plus a term of h & 0xFF alone (see
// MarkWriter::make_sent_table), tabled.
void make_table(MarkScanner::Kept* kept) {
    uint32_t power = 1;
    for (size_t i = 0; i < kept->sent_length; ++i) {
        power *= kFnvPrime;
    }
    for (uint32_t low = 0; low < 256; ++low) {
        kept->table[low] = fnv1a(kept->sent, kept->sent_length, low) - low * power;
    }
    kept->power = power;
    kept->table_made = true;
}

// The check of "RUNID.SEQUENCE.SENT" at `fields`, the run id `run_id_length` bytes and its
// dot, the send time from its dot at `sent` to `end`; with what `kept` holds, when given,
// whose send time is the mark's when `sent_kept`.
uint32_t mark_check(const char* fields, size_t run_id_length, const char* sent, const char* end,
                    uint64_t sequence, uint64_t sent_ns, bool sent_kept, MarkScanner::Kept* kept) {
    if (kept == nullptr) {
        return fnv1a(fields, static_cast<size_t>(end - fields));
    }
    const size_t head = run_id_length + 1;
    if (head != kept->run_id_length || !same_bytes(fields, kept->run_id, head)) {
        std::memcpy(kept->run_id, fields, head);
        kept->run_id_length = head;
        kept->run_id_hash = fnv1a(fields, head);
        ++kept->run_id_changes;
        kept->tens_length = MarkScanner::kNoTens;
    }
    // The sequence number's digits but the last are most often those of the mark before,
    // whose hash is kept: one step of the hash for its last digit instead of one per digit.
    const char* digits = fields + head;
    const size_t tens_length = static_cast<size_t>(sent - digits) - 1;
    if (tens_length != kept->tens_length || !same_bytes(digits, kept->tens, tens_length)) {
        std::memcpy(kept->tens, digits, tens_length);
        kept->tens_length = tens_length;
        kept->tens_hash = fnv1a(digits, tens_length, kept->run_id_hash);
        kept->tens_value = sequence / 10;
    }
    uint32_t hash = (kept->tens_hash ^ static_cast<unsigned char>(digits[tens_length])) * kFnvPrime;
    const size_t sent_length = static_cast<size_t>(end - sent);
    if (!sent_kept) {
        std::memcpy(kept->sent, sent, sent_length);
        kept->sent_length = sent_length;
        kept->sent_ns = sent_ns;
        kept->sent_marks = 0;
        kept->table_made = false;
    }
    if (kept->table_made) {
        return hash * kept->power + kept->table[hash & 0xFF];
    }
    if (++kept->sent_marks == kScanTableAfter) {
        make_table(kept);
    }
    return fnv1a(sent, sent_length, hash);
}

// Parses a mark that starts right after its prefix at `at`, with what `kept` holds when
// given; returns the end of the mark, or null unless it is whole and checked.
const char* parse_mark(const char* at, const char* end, Mark* mark, MarkScanner::Kept* kept) {
    const char* fields = at;
    const char* p = at;
    while (p < end && run_id_byte(*p)) {
        ++p;
    }
    const size_t run_id_length = static_cast<size_t>(p - at);
    // Its bytes are run id bytes already: only its length is left to check.
    if (run_id_length == 0 || run_id_length > kMaxRunIdLength || p == end || *p != '.') {
        return nullptr;
    }
    ++p;
    uint64_t sequence = 0;
    uint64_t sent_ns = 0;
    // A number after the one before most often differs from it in its last digit only; the
    // digits before, kept, were read then (at most 18 of them, so no value passes 64 bits).
    const size_t tens_length = kept == nullptr ? MarkScanner::kNoTens : kept->tens_length;
    if (tens_length < MarkScanner::kNoTens - 1 && static_cast<size_t>(end - p) > tens_length + 1 &&
        same_bytes(p, kept->tens, tens_length) &&
        static_cast<unsigned char>(p[tens_length] - '0') < 10 && p[tens_length + 1] == '.') {
        sequence = kept->tens_value * 10 + static_cast<uint64_t>(p[tens_length] - '0');
        p += tens_length + 2;
    } else if (!read_decimal(&p, end, &sequence)) {
        return nullptr;
    }
    const char* sent = p - 1;
    const bool sent_kept = kept != nullptr && kept->sent_length > 0 &&
                           static_cast<size_t>(end - sent) > kept->sent_length &&
                           same_bytes(sent, kept->sent, kept->sent_length) &&
                           sent[kept->sent_length] == '.';
    if (sent_kept) {
        // The send time of the mark before, whose digits were read then.
        sent_ns = kept->sent_ns;
        p = sent + kept->sent_length + 1;
    } else if (!read_decimal(&p, end, &sent_ns)) {
        return nullptr;
    }
    const char* hashed_end = p - 1;
    if (end - p < 8) {
        return nullptr;
    }
    // The check is compared as the eight digits it must read, which also rules out upper
    // case and other bytes: no branch per digit, whose values are random.
    if ((end - p > 8 && hex_digit(p[8])) ||
        !same_bytes(p,
                    check_digits(mark_check(fields, run_id_length, sent, hashed_end, sequence,
                                            sent_ns, sent_kept, kept))
                        .text,
                    8)) {
        return nullptr;
    }
    std::memcpy(mark->run_id, at, run_id_length);
    mark->run_id[run_id_length] = '\0';
    mark->sequence = sequence;
    mark->sent_ns = sent_ns;
    return p + 8;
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

namespace {

MarkScan next_mark_kept(const char* line, size_t length, size_t* from, Mark* mark,
                        MarkScanner::Kept* kept) {
    MarkScan result = MarkScan::kNone;
    const char* end = line + length;
    const char* p = line + *from;
    while (static_cast<size_t>(end - p) >= kPrefixLength) {
        const void* hit = std::memchr(p, 'v', static_cast<size_t>(end - p));
        if (hit == nullptr) {
            break;
        }
        const char* at = static_cast<const char*>(hit);
        if (static_cast<size_t>(end - at) < kPrefixLength) {
            break;
        }
        // By hand, not memcmp: most lines hold other words with a 'v'.
        if (at[1] == 'e' && at[2] == 's' && at[3] == 'p' && at[4] == '1' && at[5] == '.' &&
            (at == line || !run_id_byte(at[-1]))) {
            const char* stop = parse_mark(at + kPrefixLength, end, mark, kept);
            if (stop != nullptr) {
                *from = static_cast<size_t>(stop - line);
                return MarkScan::kFound;
            }
            result = MarkScan::kMalformed;
        }
        p = at + 1;
    }
    *from = length;
    return result;
}

}  // namespace

MarkScan next_mark(const char* line, size_t length, size_t* from, Mark* mark) {
    return next_mark_kept(line, length, from, mark, nullptr);
}

MarkScan MarkScanner::next(const char* line, size_t length, size_t* from, Mark* mark) {
    return next_mark_kept(line, length, from, mark, &kept_);
}

MarkScan find_mark(const char* line, size_t length, Mark* mark) {
    MarkScan result = MarkScan::kNone;
    size_t from = 0;
    for (;;) {
        Mark found;
        const MarkScan scan = next_mark(line, length, &from, &found);
        if (scan == MarkScan::kFound) {
            *mark = found;
            result = scan;
        } else {
            if (result == MarkScan::kNone) {
                result = scan;
            }
            return result;
        }
    }
}

}  // namespace vesp
