// The texts of --help and --version of vesp-check.
#include "cli/check/check_screens.h"

#include "platform/platform.h"

namespace vesp {
namespace {

constexpr char kHelp[] =
    "Usage: vesp-check [OPTION]... [FILE]...\n"
    "   or: vesp-check --listen ADDRESS [OPTION]...\n"
    "Checks the records that vesp --mark sent: what arrived, what was lost, duplicated,\n"
    "reordered and how late. Reads each FILE once (no FILE, or -: standard input), or\n"
    "listens itself.\n"
    "\n"
    "Reading:\n"
    "  -f, --follow             keep reading each FILE as it grows and across rotation\n"
    "                           by rename, until --idle passes with nothing new\n"
    "  -l, --listen ADDRESS     receive records itself (repeatable): udp:PORT, tcp:PORT,\n"
    "                           tls:PORT, with ADDR:PORT or [IPV6]:PORT for another\n"
    "                           address than 127.0.0.1, unix:PATH (datagrams) or\n"
    "                           unix-stream:PATH; port 0 picks a free one and shows it\n"
    "      --cert FILE          the certificate of tls: listeners (PEM, chain may follow)\n"
    "      --key FILE           the private key of --cert (PEM, not encrypted)\n"
    "      --receive-buffer N   a receive buffer of N bytes for every listener\n"
    "  -i, --idle S             end after S seconds with nothing new (default 10)\n"
    "\n"
    "What was sent:\n"
    "  -n, --expect N           each run held the records 1 to N (listening ends once\n"
    "                           all are there)\n"
    "  -s, --sent FILE          what vesp --mark --stats-format json printed, or wrote\n"
    "                           with --stats-file, one line per sender (repeatable)\n"
    "  -r, --run-id ID          check this run only\n"
    "  -a, --allow-loss N|P%    pass with up to N records, or P percent, lost per run\n"
    "\n"
    "Report:\n"
    "      --format text|json   the form of the report on standard output (text)\n"
    "      --ranges N           missing ranges written out per run (10)\n"
    "      --interval S         figures per interval of S seconds (0.001 to 86400) in the\n"
    "                           JSON report, and as JSON lines on standard error while\n"
    "                           the check runs (instead of the progress line)\n"
    "      --interval-output FILE  those lines to FILE instead (intervals of 1 s unless\n"
    "                           --interval says)\n"
    "      --html FILE          the report also as one page with plots, needing nothing\n"
    "                           outside itself (intervals of 1 s unless --interval says)\n"
    "      --metrics ADDRESS    serve the figures so far as Prometheus text on HTTP GET\n"
    "                           /metrics: PORT (127.0.0.1), A.B.C.D:PORT or [IPV6]:PORT;\n"
    "                           port 0 picks a free one and shows it\n"
    "      --metrics-linger S   after the check, serve until one scrape of the final\n"
    "                           figures, at most S seconds (0 to 3600, default 0)\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n"
    "Exit status:\n"
    "   0  nothing lost (beyond --allow-loss) and nothing duplicated\n"
    "   1  records lost\n"
    "   2  records duplicated\n"
    "   3  records lost and duplicated\n"
    "   4  no record of a checked run arrived\n"
    "   5  not all tracked: part of what arrived could not be held (a memory or run\n"
    "      budget); the report says what\n"
    "  64  bad options\n"
    "  65  bad input: a FILE or --sent file cannot be read or is not what it must be\n"
    "  69  cannot listen: an address cannot be bound, or TLS cannot start\n"
    "  73  cannot write: the --html or --interval-output FILE\n";

}  // namespace

void show_check_help(Platform& platform) {
    platform.write_out(kHelp);
}

void show_check_version(Platform& platform) {
    platform.write_out("vesp-check " VESP_VERSION "\n");
}

}  // namespace vesp
