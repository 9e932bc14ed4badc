// The run of many records: --count, --rate, --duration, --input and --sequence.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class Platform;
class RecordSource;
class Transport;

// Composes a record per message of `source`, frames it and hands the records to the open
// transport in batches, until the count is sent, the duration is over, the input ends, a key
// is pressed or a send fails; then closes the transport (not after a failed send) and prints
// the statistics when asked, also after a failure. Returns 0, the code of the failure, or 135
// when input lines were refused.
int send_many(const SendSettings& settings, Platform& platform, Transport& transport,
              RecordSource& source);

}  // namespace vesp
