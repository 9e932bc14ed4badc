// --relp-window, read as --count is.
#include "settings/relp_options.h"

#include "core/result_code.h"
#include "platform/platform.h"
#include "settings/number.h"

namespace vesp {

int check_relp_options(SendSettings& settings, Platform& platform) {
    if (!is_set(settings.relp_window_text)) {
        return kSuccess;
    }
    if (!settings.relp) {
        platform.print_out("Option --relp-window needs --relp\n");
        return kBadRelpWindow;
    }
    uint64_t window = 0;
    if (!read_count(settings.relp_window_text, &window) || window == 0 ||
        window > kMaxRelpWindowOption) {
        platform.print_out("Option --relp-window needs a whole number from 1 to %u\n",
                           kMaxRelpWindowOption);
        return kBadRelpWindow;
    }
    settings.relp_window = static_cast<uint32_t>(window);
    return kSuccess;
}

}  // namespace vesp
