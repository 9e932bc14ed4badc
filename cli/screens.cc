// The fixed texts of the information screens.
#include "cli/screens.h"

#include "platform/platform.h"

namespace vesp {
namespace {

constexpr char kUsage[] =
    "Usage: vesp -u <port> -h <host> -p <priority> -f <facility no> -l <level no> "
    "-F <facility name> -L <level name> -r <process name> -t -w -m \"Message to send\"\n"
    "\n"
    "<port>\t\tTarget port to send to (default is 514)\n"
    "<host>\t\tHost (or IP) to send to (default is localhost)\n"
    "<priority>\tPriority to use\n"
    "<facility no>\tFacility to use (as a value)\n"
    "<level no>\tLevel to use (as a value)\n"
    "<facility name>\tFacility to use (as a name)\n"
    "<level name>\tLevel to use (as a name)\n"
    "<process name>\tProcess name to use\n"
    "\n"
    "Set the syslog priority either -p, or -l and -f, or -L and -F. -r is used to send "
    "messages in RFC format. An originating process name is needed.\n"
    "Use TCP with -t. -w sends the message every second until a key press.\n"
    "\n"
    "Example:\n"
    "Send a TCP syslog message to host 'loghost', with priority user.notice:\n"
    "\n"
    "  vesp -t -h loghost -F user -L notice -m \"User notice message\"\n";

// Every option, the long ones with the original ones. Each feature keeps its own block.
constexpr char kHelp[] =
    "Usage: vesp [options] -m MESSAGE\n"
    "       vesp -?  |  vesp -c  |  vesp -d  |  vesp --help  |  vesp --version\n"
    "\n"
    "Destination:\n"
    "  -h HOST            host name, IPv4 or IPv6 address (default 127.0.0.1)\n"
    "  -u PORT            port 1 to 65535 (default: the syslog service, else 514)\n"
    "  -t                 send over TCP instead of UDP\n"
    "  --ipv4, --ipv6     look the host name up in this address family only\n"
    "  --socket PATH      send to a local socket (a stream with -t) instead of -h and -u\n"
    "\n"
    "Priority:\n"
    "  -p PRIORITY        the priority number 0 to 191, or FACILITY.LEVEL (local0.err)\n"
    "  -f FACILITY        facility number 0 to 23      -F NAME   facility name\n"
    "  -l LEVEL           level number 0 to 7          -L NAME   level name\n"
    "\n"
    "Record:\n"
    "  -m MESSAGE         the message text (required)\n"
    "  -r PROCESS         header form with this process name (APP-NAME with --rfc5424)\n"
    "  --rfc5424          send RFC 5424 records\n"
    "  --procid ID        RFC 5424 PROCID (1 to 128 printable characters)\n"
    "  --msgid ID         RFC 5424 MSGID (1 to 32 printable characters)\n"
    "  --sd ELEMENTS      RFC 5424 structured data, e.g. '[id@32473 key=\"value\"]'\n"
    "  --framing NAME     none, lf or octet (RFC 6587 octet counting); default none,\n"
    "                     lf for many records over -t, octet over --tls\n"
    "\n"
    "Sending:\n"
    "  -w                 send again every second until a key is pressed\n"
    "\n"
    "Many records (no one-second wait; a key press ends the run):\n"
    "  --count N          send N records, then end (-m alone: one)\n"
    "  --rate R           R records per second, steadily (e.g. 0.5 or 2000)\n"
    "  --duration S       end after S seconds (e.g. 1.5)\n"
    "  --input FILE       one record per line of FILE, - for standard input, instead of -m\n"
    "  --sequence         put 1, 2, 3 ... and a space before each message\n"
    "  --stats            print records sent and refused, bytes, seconds, rate and the\n"
    "                     records in doubt after a failed stream at the end\n"
    "  --stats-format F   text (default) or json; implies --stats\n"
    "  --stats-file FILE  write the statistics as JSON to FILE, apart from the\n"
    "                     diagnostics (for vesp-check --sent); exit 191 if it cannot be\n"
    "  --stats-interval S a JSON line of the counts so far every S seconds on\n"
    "                     standard output (0.01 to 86400; exit 190 if not)\n"
    "  --metrics ADDRESS  serve the counts so far as Prometheus text on HTTP GET\n"
    "                     /metrics: PORT (127.0.0.1), A.B.C.D:PORT or [IPV6]:PORT, port 0\n"
    "                     picks one and shows it (exit 192 if bad, 193 if not bound)\n"
    "  --metrics-linger S after the run, serve until one scrape of the final figures,\n"
    "                     at most S seconds (0 to 3600; exit 194 if not)\n"
    "\n"
    "Marked records (for vesp-check; one record with -m alone):\n"
    "  --mark             end each message with \"vesp1.RUN.N.SENT.CHECK\": the run id,\n"
    "                     the record's number and its send time in nanoseconds\n"
    "  --run-id ID        the run id: 1 to 32 of A-Z a-z 0-9 _ - (default: 12 random)\n"
    "  --segment K/N      sender K of N (0 to N-1) of one run: a share of --count and\n"
    "                     --rate and its own block of numbers; needs --run-id. K may\n"
    "                     name an environment variable: JOB_COMPLETION_INDEX/8\n"
    "\n"
    "TLS (RFC 5425, over TCP, default port syslog-tls or 6514):\n"
    "  --tls              send over TLS 1.2 or 1.3, octet-counted unless --framing is given\n"
    "  --ca-file FILE     trust the CAs in FILE (PEM) instead of the system's store\n"
    "  --cert FILE        present this client certificate (PEM); needs --key\n"
    "  --key FILE         its private key (PEM, not encrypted); needs --cert\n"
    "  --server-name NAME the name the certificate must have, sent as SNI (default: -h)\n"
    "  --no-verify        do not verify the server at all (a notice says so)\n"
    "\n"
    "RELP:\n"
    "  --relp             send over RELP (TCP, default port 2514); the receiver\n"
    "                     acknowledges each record, and status 0 means it has every\n"
    "                     record; with --tls: over --tls, checked as --tls is\n"
    "  --relp-window N    records sent ahead of their acknowledgements, 1 to 65535\n"
    "                     (default 128)\n"
    "\n"
    "Shaping records:\n"
    "  --size N|MIN-MAX   every record exactly N bytes before framing (1 to 65507),\n"
    "                     or each drawn from MIN to MAX; padded with a space and\n"
    "                     0123456789..., or the message cut\n"
    "  --seed S           the sizes of MIN-MAX drawn from seed S (0 to 2^64-1)\n"
    "  --proxy-protocol V open each TCP or TLS connection with a PROXY header, v1 or v2,\n"
    "                     before any TLS handshake (the connection's own addresses)\n"
    "  --proxy-source A:P the source the header states: 192.0.2.1:514 or [2001:db8::1]:514\n"
    "  --replay FILE      send the lines of a stored log (- for standard input) as stored,\n"
    "                     at their original gaps; -r, --rfc5424 or a priority make each\n"
    "                     line the message of a record of that form\n"
    "  --speed X          with --replay: X times as fast (above 0, below 10^9, e.g. 2 or\n"
    "                     0.5), max: no waiting\n"
    "\n"
    "Many connections:\n"
    "  --connections N    N connections (1 to 1000) carry the records, record i on\n"
    "                     connection i mod N\n"
    "  --idle-connections N  N more, opened first, held open with nothing sent; one\n"
    "                     that the receiver closes ends the run, status 165\n"
    "  --reconnect        open a lost stream connection again (100 ms doubling to 5 s);\n"
    "                     records it left in doubt are counted, status 164; RELP sends\n"
    "                     its unanswered records again; lost 5 times in a row before the\n"
    "                     receiver took a record, it ends the run, status 166\n"
    "\n"
    "Screens:\n"
    "  -?  usage   -c  software details   -d  facility and level names\n"
    "  --help  this text   --version  the version\n"
    "\n"
    "A long option takes its value as the next argument or after '=' (--framing=lf).\n"
    "A word that starts with -- and is no option ends the run with status 120.\n";

constexpr char kDetails[] =
    "vesp v1.2\n"
    "\n"
    "A command line syslog message sender\n"
    "Copyright (c) 2026 The vesp developers\n"
    "Written by the vesp developers\n"
    "\n"
    "Web:\thttps://vesp.example.org/\n"
    "Email:\tvesp@example.org\n"
    "\n"
    "This program is free software under the MIT licence: you may use, copy,\n"
    "change and give it away, provided the copyright notice is kept with it.\n"
    "It comes with no warranty of any kind.\n";

constexpr char kNamesFirstBlock[] =
    "Facility name\tOther name\tValue |\tLevel name\tOther name\tValue\n"
    "_____________________________________________________________________________\n"
    "Kernel\t\tKern\t\t0\tEmergency\tEmerg\t\t0\n"
    "User\t\t\t\t1\tAlert\t\t\t\t1\n"
    "Mail\t\t\t\t2\tCritical\tCrit\t\t2\n"
    "Daemon\t\t\t\t3\tError\t\tErr\t\t3\n"
    "Auth\t\t\t\t4\tWarning\t\tWarn\t\t4\n"
    "Syslog\t\t\t\t5\tNotice\t\t\t\t5\n"
    "Lpr\t\t\t\t6\tInformation\tInfo\t\t6\n"
    "News\t\t\t\t7\tDebug\t\t\t\t7\n"
    "UUCP\t\t\t\t8\n"
    "Cron\t\t\t\t9\n"
    "System0\t\tSecurity\t10\n"
    "System1\t\tFTP\t\t11\n"
    "System2\t\tNTP\t\t12\n"
    "System3\t\tLogaudit\t13\n"
    "System4\t\tLogalert\t14\n"
    "System5\t\tClock\t\t15\n"
    "Local0\t\t\t\t16\n"
    "Local1\t\t\t\t17\n"
    "Local2\t\t\t\t18\n"
    "Local3\t\t\t\t19\n";

constexpr char kNamesSecondBlock[] =
    "\nLocal4\t\t\t\t20\nLocal5\t\t\t\t21\nLocal6\t\t\t\t22\nLocal7\t\t\t\t23\n";

constexpr int kDots = 3;
constexpr int kHalfPauseMs = 500;

}  // namespace

bool show_usage(const SendSettings& settings, Platform& platform) {
    if (!settings.want_usage) {
        return false;
    }
    platform.write_out(kUsage);
    return true;
}

bool show_details(const SendSettings& settings, Platform& platform) {
    if (!settings.want_details) {
        return false;
    }
    platform.write_out(kDetails);
    return true;
}

bool show_priority_names(const SendSettings& settings, Platform& platform) {
    if (!settings.want_names) {
        return false;
    }
    platform.write_out(kNamesFirstBlock);
    // The dots must show as they come, also when standard output is a pipe.
    platform.flush_out();
    for (int i = 0; i < kDots; ++i) {
        platform.sleep_ms(kHalfPauseMs);
        platform.write_out(".");
        platform.flush_out();
        platform.sleep_ms(kHalfPauseMs);
    }
    platform.write_out(kNamesSecondBlock);
    return true;
}

bool show_help(const SendSettings& settings, Platform& platform) {
    if (!settings.want_help) {
        return false;
    }
    platform.write_out(kHelp);
    return true;
}

bool show_version(const SendSettings& settings, Platform& platform) {
    if (!settings.want_version) {
        return false;
    }
    platform.write_out("vesp " VESP_VERSION "\n");
    return true;
}

}  // namespace vesp
