// The one settings record of a run: what the command line said and what validation derived.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/destination.h"

namespace vesp {

// The text that every option not given refers to.
extern const char kNoText[];

// How records are delimited on the way to the receiver.
enum class Framing { kNone, kLineFeed, kOctetCount };

// The PROXY protocol header of --proxy-protocol, sent first on a stream connection.
enum class ProxyVersion { kNone, kV1, kV2 };

// The line of statistics at the end of a run of many records.
enum class StatsFormat { kNone, kText, kJson };

// The host name buffer: a name of up to 255 bytes, RFC 5424's HOSTNAME, and its terminator.
// The header form keeps its own smaller limit.
constexpr size_t kHostNameSize = 256;

// A run id of up to 32 bytes and its terminator.
constexpr size_t kRunIdSize = 33;

struct SendSettings {
    // Texts refer to the argument strings themselves; an empty text counts as not given.
    const char* port_text = kNoText;             // -u
    const char* host_text = kNoText;             // -h
    const char* priority_text = kNoText;         // -p
    const char* level_number_text = kNoText;     // -l
    const char* facility_number_text = kNoText;  // -f
    const char* level_name_text = kNoText;       // -L
    const char* facility_name_text = kNoText;    // -F
    const char* process_name = kNoText;          // -r
    const char* message = kNoText;               // -m

    bool want_usage = false;    // -?
    bool want_details = false;  // -c
    bool want_names = false;    // -d
    bool rfc_format = false;    // -r
    bool use_tcp = false;       // -t
    bool repeat = false;        // -w

    // Long options. A value option not given stays kNoText; one given with an empty or
    // missing value is an empty text of its own, which validation refuses.
    bool want_help = false;                     // --help
    bool want_version = false;                  // --version
    const char* unknown_option = kNoText;       // the first word starting "--" that is none
    bool ipv4_only = false;                     // --ipv4
    bool ipv6_only = false;                     // --ipv6
    const char* socket_path = kNoText;          // --socket
    bool rfc5424 = false;                       // --rfc5424
    const char* procid = kNoText;               // --procid
    const char* msgid = kNoText;                // --msgid
    const char* structured_data = kNoText;      // --sd
    const char* framing_text = kNoText;         // --framing
    const char* count_text = kNoText;           // --count
    const char* rate_text = kNoText;            // --rate
    const char* duration_text = kNoText;        // --duration
    const char* input_path = kNoText;           // --input ("-" is standard input)
    bool sequence = false;                      // --sequence
    bool stats = false;                         // --stats
    const char* stats_format_text = kNoText;    // --stats-format (implies --stats)
    const char* stats_file = kNoText;           // --stats-file
    const char* stats_interval_text = kNoText;  // --stats-interval
    const char* metrics_text = kNoText;         // --metrics [ADDRESS:]PORT
    const char* metrics_linger_text = kNoText;  // --metrics-linger
    bool tls = false;                           // --tls
    const char* ca_file = kNoText;              // --ca-file
    const char* cert_file = kNoText;            // --cert
    const char* key_file = kNoText;             // --key
    const char* server_name = kNoText;          // --server-name
    bool no_verify = false;                     // --no-verify
    bool relp = false;                          // --relp
    const char* relp_window_text = kNoText;     // --relp-window
    const char* size_text = kNoText;            // --size N or MIN-MAX
    const char* seed_text = kNoText;            // --seed
    const char* proxy_protocol_text = kNoText;  // --proxy-protocol
    const char* proxy_source_text = kNoText;    // --proxy-source ADDR:PORT
    const char* replay_path = kNoText;          // --replay ("-" is standard input)
    const char* speed_text = kNoText;           // --speed
    bool mark = false;                          // --mark
    const char* run_id_text = kNoText;          // --run-id
    const char* segment_text = kNoText;         // --segment

    // Many connections.
    const char* connections_text = kNoText;       // --connections
    const char* idle_connections_text = kNoText;  // --idle-connections
    bool reconnect = false;                       // --reconnect

    // Derived by validation.
    Destination destination;
    Framing framing = Framing::kNone;
    int32_t priority = 0;
    // The local host name, taken once per run for the forms that carry it; empty when the
    // form carries none.
    char host_name[kHostNameSize] = {};
    // Many records: set when any of their options was given. A zero count, rate or duration
    // is no limit.
    bool many_records = false;
    uint64_t count = 0;
    double rate = 0;  // records per second
    uint64_t duration_ns = 0;
    StatsFormat stats_format = StatsFormat::kNone;
    // --stats-interval: a JSON line of the run so far this often; 0 for none.
    uint64_t stats_interval_ns = 0;
    // --metrics: serve the counts so far over HTTP at this address while the run lasts, and
    // after it until one scrape of the final figures, for at most metrics_linger_ms.
    bool metrics = false;
    Destination metrics_address;
    uint64_t metrics_linger_ms = 0;
    uint32_t relp_window = 128;  // records a RELP session sends ahead of their answers
    // --size: every record is size_min to size_max bytes before framing; 0 when not given.
    size_t size_min = 0;
    size_t size_max = 0;
    // What the sizes are drawn from: --seed, else the clock.
    uint64_t seed = 0;
    ProxyVersion proxy = ProxyVersion::kNone;
    // The source the PROXY header states when --proxy-source is given; else the header
    // states the connection's own address.
    bool proxy_source_given = false;
    Destination proxy_source;
    // --replay: the gaps of the stored times are divided by this; 0 for --speed max.
    double speed = 1;
    // Each line of --replay is sent as it is stored, since it holds its header already;
    // false when a form was asked for (-r, --rfc5424, or a priority for the plain form).
    bool stored_lines = false;
    // Connections of a run of many records: those that carry records, and those held open
    // with nothing sent. `pooled` when any of their options was given, which the statistics
    // then show.
    uint32_t connections = 1;
    uint32_t idle_connections = 0;
    bool pooled = false;
    // The part of the run that one loop sends, when each connection has a loop of its own:
    // its record k is record share_first + k * share_step of the run (from 0).
    uint64_t share_first = 0;
    uint64_t share_step = 1;
    // Marks: the run id, given or random, terminated; and the number of the first record,
    // which --sequence shares. Sender K of --segment K/N numbers its own block.
    char run_id[kRunIdSize] = {};
    size_t run_id_length = 0;
    uint64_t first_sequence = 1;
};

inline bool is_given(const char* text) {
    return text[0] != '\0';
}

// True when a long option was on the command line, even with an empty value.
inline bool is_set(const char* text) {
    return text != kNoText;
}

}  // namespace vesp
