// The exit statuses of vesp-check, which are also the outcomes of a check, and the one place
// that words them.
#pragma once

namespace vesp {

enum CheckStatus : int {
    kCheckPassed = 0,             // nothing lost beyond --allow-loss, nothing duplicated
    kCheckLost = 1,               // records lost beyond --allow-loss
    kCheckDuplicated = 2,         // records duplicated, none lost beyond --allow-loss
    kCheckLostAndDuplicated = 3,  // both
    kCheckNothingReceived = 4,    // no record of a checked run arrived at all
    kCheckUntracked = 5,          // part of what arrived could not be tracked (a budget)
    kCheckBadOptions = 64,        // the command line is wrong
    kCheckBadInput = 65,          // a file or --sent file cannot be read or is not what it must be
    kCheckCannotListen = 69,      // a --listen address cannot be bound, or TLS cannot start
    kCheckCannotWrite = 73,       // a file to write (--html, --interval-output) cannot be written
};

// The word for `status` in the report ("lost"), or the start of the error line for a
// failure ("bad input"); statuses outside the table share one text.
const char* check_status_text(int status);

}  // namespace vesp
