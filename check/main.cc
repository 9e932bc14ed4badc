// vesp-check: checks what arrived of the records that vesp --mark sent.
#include "cli/check/run_check.h"
#include "platform/listener.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    return vesp::run_check(argc, argv, vesp::system_platform(), vesp::system_listener());
}
