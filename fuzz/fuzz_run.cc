// Fuzzes a whole run against the fake platform: the input gives the platform's answers and
// the argument vector, and every run must keep the tool's invariants.
//
// Input layout:
//   byte 0     platform flags (see kHas... below)
//   bytes 1-2  the services entry's port, host order, low byte first
//   byte 3     low nibble: sends that work before one fails (0-3, 4 and up: all work);
//              high nibble: sends after which a key is waiting (0-3)
//   bytes 4-7  the address the resolver knows for the one name it knows, network order
//   then NUL-separated texts: the local host name, the name the resolver knows, and the
//   arguments after the program name (at most kMaxArguments).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/run_sender.h"
#include "cli/scan_arguments.h"
#include "cli/screens.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "fake_tls.h"
#include "record/record.h"
#include "run/send_loop.h"
#include "settings/number.h"
#include "settings/validate.h"

namespace {

using vesp::FakePlatform;

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxArguments = 4096;

constexpr uint8_t kHasService = 1 << 0;
constexpr uint8_t kHasHostName = 1 << 1;
constexpr uint8_t kSocketsStart = 1 << 2;
constexpr uint8_t kSocketOpens = 1 << 3;
constexpr uint8_t kConnectWorks = 1 << 4;
constexpr uint8_t kHostNotFound = 1 << 5;  // else the resolver fails another way
constexpr uint8_t kTlsFails = 1 << 6;      // the TLS handshake fails

// The TLS options pass through as they are, so that their checks are fuzzed too.
constexpr const char* kTlsOptions[] = {"--tls", "--ca-file",     "--cert",
                                       "--key", "--server-name", "--no-verify"};

constexpr char kNoVerifyNotice[] = "Warning: the TLS peer was not verified (--no-verify).\n";

bool is_tls_option(const std::string& word) {
    for (const char* name : kTlsOptions) {
        const size_t length = std::strlen(name);
        if (word.compare(0, length, name) == 0 && (word.size() == length || word[length] == '=')) {
            return true;
        }
    }
    return false;
}

// A broken invariant stops the fuzzer with a crash it reports and saves.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

struct Input {
    uint8_t flags = 0;
    uint16_t service_port = 0;
    int sends_before_failure = -1;
    int keys_after_send = 0;
    uint32_t known_address = 0;
    std::string local_name;
    std::string known_host;
    std::vector<std::string> arguments;
};

Input decode(const uint8_t* data, size_t size) {
    Input input;
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
    input.flags = header[0];
    input.service_port = static_cast<uint16_t>(header[1] | header[2] << 8);
    int failing = header[3] & 0x0F;
    input.sends_before_failure = failing < 4 ? failing : -1;
    // Always some key eventually, so a repeat run ends by itself.
    input.keys_after_send = (header[3] >> 4) % 4;
    std::memcpy(&input.known_address, header + 4, 4);

    std::vector<std::string> texts;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t start = kHeaderSize;
    while (start <= size && texts.size() < kMaxArguments + 2) {
        size_t stop = start;
        while (stop < size && bytes[stop] != '\0') {
            ++stop;
        }
        texts.emplace_back(bytes + start, stop - start);
        start = stop + 1;
    }
    if (!texts.empty()) {
        input.local_name = texts[0];
    }
    if (texts.size() > 1) {
        input.known_host = texts[1];
    }
    for (size_t i = 2; i < texts.size(); ++i) {
        // The other long options have tests of their own; here every other word stays in
        // the original vocabulary, so the model below stays the original one.
        if (texts[i].compare(0, 2, "--") == 0 && !is_tls_option(texts[i])) {
            texts[i][0] = '+';
        }
        input.arguments.push_back(texts[i]);
    }
    return input;
}

void configure(const Input& input, FakePlatform* platform, vesp::FakeTls* tls) {
    tls->failure =
        (input.flags & kTlsFails) != 0 ? vesp::TlsFailure::kHandshake : vesp::TlsFailure::kNone;
    platform->has_service = (input.flags & kHasService) != 0;
    platform->service_port_host_order = input.service_port;
    platform->has_host_name = (input.flags & kHasHostName) != 0;
    platform->host_name = input.local_name;
    platform->sockets_start = (input.flags & kSocketsStart) != 0;
    platform->socket_opens = (input.flags & kSocketOpens) != 0;
    platform->connect_works = (input.flags & kConnectWorks) != 0;
    platform->lookup_error = (input.flags & kHostNotFound) != 0 ? vesp::kHostNotFoundError : 3;
    platform->sends_before_failure = input.sends_before_failure;
    platform->keys_after_send = input.keys_after_send;
    if (!input.known_host.empty()) {
        platform->hosts[input.known_host] = input.known_address;
    }
}

bool is_result_code(int code) {
    return code == 0 || (code >= 10 && code <= 110 && code % 10 == 0) || code == 120 ||
           (code >= 140 && code <= 145);
}

// True when a TLS option other than --tls itself is on the command line.
bool has_tls_detail(const vesp::SendSettings& settings) {
    return vesp::is_set(settings.ca_file) || vesp::is_set(settings.cert_file) ||
           vesp::is_set(settings.key_file) || vesp::is_set(settings.server_name) ||
           settings.no_verify;
}

bool has_call_starting(const FakePlatform& platform, const std::string& prefix) {
    for (const std::string& call : platform.calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

std::string dotted(uint32_t address) {
    char text[16];
    FakePlatform::ipv4_text(address, text, sizeof text);
    return text;
}

// The address the run may connect to: the loopback default, the dotted text itself, or the
// resolver's answer for the one name it knows. False when the host cannot resolve.
bool resolvable(const char* host_text, const Input& input, uint32_t* address) {
    FakePlatform parser;
    if (host_text[0] == '\0') {
        *address = FakePlatform::address_of(127, 0, 0, 1);
        return true;
    }
    uint32_t parsed = parser.parse_ipv4(host_text);
    if (parsed != vesp::kNoAddress) {
        *address = parsed;
        return true;
    }
    if (!input.known_host.empty() && input.known_host == host_text) {
        *address = input.known_address;
        return true;
    }
    return false;
}

// The exact record for validated settings, built here without the code under test.
std::string expected_record(const vesp::SendSettings& settings, const Input& input) {
    std::string record = "<" + std::to_string(settings.priority) + ">";
    if (settings.rfc_format) {
        std::string host = (input.flags & kHasHostName) != 0 && !input.local_name.empty()
                               ? input.local_name
                               : "inconnu";
        if (host.size() > 63) {
            host.resize(63);
        }
        record += FakePlatform().timestamp + " " + host + " " + settings.process_name + " ";
    }
    return record + settings.message;
}

// A record starts with "<PRI>", PRI in 0-191 without leading zeros.
void check_priority_prefix(const std::string& record, int32_t priority) {
    check(record.size() >= 3 && record[0] == '<');
    size_t close = record.find('>');
    check(close != std::string::npos && close >= 2 && close <= 4);
    std::string digits = record.substr(1, close - 1);
    check(digits.find_first_not_of("0123456789") == std::string::npos);
    check(digits.size() == 1 || digits[0] != '0');
    int value = std::atoi(digits.c_str());
    check(value >= 0 && value <= 191 && value == priority);
}

void check_run(const Input& input) {
    std::vector<std::string> strings = {"vesp"};
    strings.insert(strings.end(), input.arguments.begin(), input.arguments.end());
    std::vector<char*> vector;
    for (std::string& s : strings) {
        vector.push_back(&s[0]);
    }
    vector.push_back(nullptr);
    const int count = static_cast<int>(strings.size());

    // The whole run, as main() does it.
    FakePlatform whole;
    vesp::FakeTls whole_tls(whole);
    configure(input, &whole, &whole_tls);
    const int code = vesp::run_sender(count, vector.data(), whole, whole_tls);
    check(is_result_code(code));
    // The error line, after the notice of --no-verify once the session is up.
    const std::string error_line =
        code == 0 ? "" : std::string("Error: ") + vesp::result_message(code) + ".\n";
    const bool unverified = whole.err == kNoVerifyNotice + error_line;
    check(whole.err == error_line || unverified);
    // A record is composed (the clock read) only on the way to a send.
    check(!has_call_starting(whole, "timestamp") || code == 0 || code == 110);
    check(whole.sent.empty() || code == 0 || code == 110);

    // The same phases by hand, to know what the run should have decided.
    FakePlatform phases;
    vesp::FakeTls phases_tls(phases);
    configure(input, &phases, &phases_tls);
    vesp::SendSettings settings;
    if (!vesp::scan_arguments(count, vector.data(), &settings, phases)) {
        check(count == 1 && code == 0 && whole.calls.empty() && whole.sent.empty());
        return;
    }
    if (vesp::show_usage(settings, phases) || vesp::show_details(settings, phases) ||
        vesp::show_priority_names(settings, phases) || vesp::show_help(settings, phases) ||
        vesp::show_version(settings, phases)) {
        check(code == 0 && whole.sent.empty() && !has_call_starting(whole, "start_sockets"));
        check(whole.out == phases.out);
        return;
    }
    const int validated = vesp::validate_settings(settings, phases);
    check(validated == 0 || (validated >= 10 && validated <= 90 && validated % 10 == 0) ||
          validated == 120 || validated == 145);
    // No TLS option is ever ignored: without --tls the run ends before any lookup.
    if (has_tls_detail(settings) && !settings.tls) {
        check(validated == 120 || validated == 145);
    }
    if (validated != 0) {
        // Refused before any socket exists.
        check(code == validated && whole.sent.empty() && !has_call_starting(whole, "socket"));
        check(!unverified);
        return;
    }

    // Nothing goes anywhere but to the host and port the settings resolved.
    uint32_t address = 0;
    vesp::Destination ipv6;
    const bool is_ipv6 = settings.destination.family == vesp::Family::kIpv6;
    if (is_ipv6) {
        check(FakePlatform().parse_ipv6(settings.host_text, &ipv6));
        check(std::memcmp(ipv6.ipv6, settings.destination.ipv6, 16) == 0);
    } else {
        check(settings.destination.family == vesp::Family::kIpv4);
        check(resolvable(settings.host_text, input, &address));
        check(settings.destination.ipv4 == address);
    }
    check(settings.destination.port >= 1);
    if (vesp::is_given(settings.port_text)) {
        check(settings.destination.port == vesp::read_number(settings.port_text));
    } else {
        check(settings.destination.port == ((input.flags & kHasService) != 0 ? input.service_port
                                            : settings.tls                   ? 6514
                                                                             : 514));
    }
    const std::string socket = (input.flags & kSocketOpens) != 0 ? "3" : "-1";
    char ipv6_text[vesp::kDestinationTextSize];
    FakePlatform().destination_text(settings.destination, ipv6_text, sizeof ipv6_text);
    const std::string where = is_ipv6 ? "[" + std::string(ipv6_text) + "]" : dotted(address);
    const std::string connect =
        "connect " + socket + " " + where + ":" + std::to_string(settings.destination.port);
    for (const std::string& call : whole.calls) {
        check(call.compare(0, 8, "connect ") != 0 || call == connect);
    }
    check(has_call_starting(whole, connect));
    // TLS runs over TCP, and every record goes through the session.
    if (settings.tls) {
        check(has_call_starting(whole, is_ipv6 ? "socket tcp6" : "socket tcp"));
        check(!has_call_starting(whole, "send"));
    } else {
        check(!has_call_starting(whole, "tls_"));
    }

    if ((input.flags & kSocketOpens) == 0 || (input.flags & kConnectWorks) == 0) {
        check(code == 100 && whole.sent.empty() && !has_call_starting(whole, "timestamp"));
        check(!unverified);
        return;
    }
    if (settings.tls && (input.flags & kTlsFails) != 0) {
        check(code == 143 && whole.sent.empty() && !has_call_starting(whole, "timestamp"));
        check(!unverified);
        return;
    }
    check(unverified == (settings.tls && settings.no_verify));

    // Validated settings always compose, and the record is the one expected, whole.
    vesp::Record record;
    check(vesp::compose_record(settings, phases, &record));
    check(record.length < vesp::kRecordSize && record.text[record.length] == '\0');
    check(std::strlen(record.text) == record.length);
    const std::string text(record.text, record.length);
    check_priority_prefix(text, settings.priority);
    const size_t message_length = std::strlen(settings.message);
    check(message_length > 0 && text.size() > message_length &&
          text.compare(text.size() - message_length, message_length, settings.message) == 0);
    check(text == expected_record(settings, input));
    // RFC 5425: octet counting over TLS (no --framing reaches this target).
    const std::string framed = settings.tls ? std::to_string(text.size()) + " " + text : text;

    // The send loop: once, or until the key; a failed send ends it at once.
    const int attempts = settings.repeat && input.keys_after_send > 0 ? input.keys_after_send : 1;
    const bool fails = input.sends_before_failure >= 0 && input.sends_before_failure < attempts;
    check(code == (fails ? 110 : 0));
    const size_t sends =
        fails ? static_cast<size_t>(input.sends_before_failure) : static_cast<size_t>(attempts);
    check(whole.sent.size() == sends);
    for (const std::string& sent : whole.sent) {
        check(sent == framed);
    }
    check(code != 0 || whole.out.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_run(decode(data, size));
    return 0;
}
