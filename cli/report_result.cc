// The one writer of the error line.
#include "cli/report_result.h"

#include "core/result_code.h"
#include "platform/platform.h"

namespace vesp {

void report_result(Platform& platform, int code) {
    // Diagnostics already written to standard output belong before the error line, also
    // when both streams go to one file.
    platform.flush_out();
    platform.print_err("Error: %s.\n", result_message(code));
}

}  // namespace vesp
