// The words of the exit statuses of vesp-check.
#include "core/check_status.h"

#include <cstddef>

namespace vesp {
namespace {

struct StatusText {
    int status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {kCheckPassed, "passed"},
    {kCheckLost, "lost"},
    {kCheckDuplicated, "duplicated"},
    {kCheckLostAndDuplicated, "lost and duplicated"},
    {kCheckNothingReceived, "nothing received"},
    {kCheckUntracked, "not all tracked"},
    {kCheckBadOptions, "bad option"},
    {kCheckBadInput, "bad input"},
    {kCheckCannotListen, "cannot listen"},
    {kCheckCannotWrite, "cannot write"},
};

}  // namespace

const char* check_status_text(int status) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    return "unknown status";
}

}  // namespace vesp
