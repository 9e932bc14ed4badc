// The shared empty text of the settings record.
#include "core/send_settings.h"

namespace vesp {

const char kNoText[] = "";

}  // namespace vesp
