// vesp: sends syslog records to a receiver over UDP, TCP, a local socket, TLS or RELP.
#include "cli/run_sender.h"
#include "net/tls/system_tls.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // Loads OpenSSL only when a session starts: a run without TLS never maps it.
    vesp::SystemTlsLibrary tls;
    return vesp::run_sender(argc, argv, vesp::system_platform(), tls);
}
