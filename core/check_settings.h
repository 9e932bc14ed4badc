// The settings of one run of vesp-check, as its command line gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/destination.h"

namespace vesp {

enum class ListenKind { kUdp, kTcp, kTls, kUnixDatagram, kUnixStream };

// One --listen address: a kind, and an IP address with a port or a socket path.
struct ListenAddress {
    ListenKind kind = ListenKind::kUdp;
    std::string text;  // as given, for messages
    Family family = Family::kIpv4;
    uint32_t ipv4 = 0;            // network byte order
    unsigned char ipv6[16] = {};  // network byte order
    uint32_t scope_id = 0;
    uint16_t port = 0;  // host byte order; 0: the kernel picks one, which is then shown
    std::string path;   // the local socket kinds
};

enum class ReportForm { kText, kJson };

struct CheckSettings {
    bool help = false;
    bool version = false;

    std::vector<std::string> files;  // "-" is standard input
    bool follow = false;
    std::vector<ListenAddress> listens;
    std::string cert;  // tls: listeners
    std::string key;
    int receive_buffer = 0;  // bytes, 0 for the system's default
    bool idle_given = false;
    uint64_t idle_ms = 10000;  // --follow and --listen end after this long with nothing new

    bool expect_given = false;
    uint64_t expect = 0;
    std::string run_id;
    std::vector<std::string> sent_files;
    bool allow_percent = false;
    uint64_t allow_count = 0;
    double allow_percentage = 0;

    ReportForm form = ReportForm::kText;
    size_t ranges_shown = 10;
    // Figures over time: the width of an interval when --interval was given (0 when not),
    // where its lines go instead of standard error, and the page of --html.
    uint64_t interval_ns = 0;
    std::string interval_output;
    std::string html;

    // --metrics: the figures so far over HTTP at this address while the check lasts, and
    // after it until one scrape of the final figures, for at most metrics_linger_ms.
    bool metrics = false;
    std::string metrics_text;  // as given, for messages
    Destination metrics_address;
    bool metrics_linger_given = false;
    uint64_t metrics_linger_ms = 0;
};

// The Destination of a --listen address; its path points into `address`.
Destination listen_destination(const ListenAddress& address);

// True when one of the --listen addresses is tls:.
bool has_tls_listener(const CheckSettings& settings);

}  // namespace vesp
