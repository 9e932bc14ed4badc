// vesp: sends one syslog record to a receiver over UDP or TCP.
#include "cli/run_sender.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    return vesp::run_sender(argc, argv, vesp::system_platform());
}
