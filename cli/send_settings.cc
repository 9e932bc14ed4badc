// The shared empty text of the settings record.
#include "cli/send_settings.h"

namespace vesp {

const char kNoText[] = "";

}  // namespace vesp
