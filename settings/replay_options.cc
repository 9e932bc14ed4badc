// The checks of --replay and --speed, each a value that needs no lookup.
#include "settings/replay_options.h"

#include <cstring>

#include "core/result_code.h"
#include "settings/number.h"

namespace vesp {
namespace {

// A priority option asks for the plain form, "<PRI>" before the stored line.
bool priority_given(const SendSettings& settings) {
    return is_given(settings.priority_text) || is_given(settings.level_number_text) ||
           is_given(settings.facility_number_text) || is_given(settings.level_name_text) ||
           is_given(settings.facility_name_text);
}

}  // namespace

int check_replay_options(SendSettings& settings) {
    if (!is_set(settings.replay_path)) {
        return is_set(settings.speed_text) ? kBadSpeed : kSuccess;
    }
    if (is_set(settings.speed_text)) {
        if (std::strcmp(settings.speed_text, "max") == 0) {
            settings.speed = 0;
        } else if (!read_decimal(settings.speed_text, &settings.speed) || settings.speed <= 0) {
            return kBadSpeed;
        }
    }
    settings.stored_lines = !settings.rfc_format && !settings.rfc5424 && !priority_given(settings);
    return kSuccess;
}

}  // namespace vesp
