// The run of many records: --count, --rate, --duration, --input and --sequence.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Connection;
class Platform;
class RecordSource;

// Composes a record per message of `source`, frames it and hands the records to the open
// connection in batches, until the count is sent, the duration is over, the input ends, a key
// is pressed or a send fails; then closes the connection (not after a failed send) and prints
// the statistics when asked, also after a failure. Returns 0, the code of the failure, or 135
// when input lines were refused.
int send_many(const SendSettings& settings, Platform& platform, Connection& connection,
              RecordSource& source);

}  // namespace vesp
