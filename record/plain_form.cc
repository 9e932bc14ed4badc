// The plain form: "<PRI>message", with no time and no host.
#include <cstdio>

#include "record/forms.h"

namespace vesp {
namespace {

size_t write_plain(const SendSettings& settings, const char*, const char* message, char* out,
                   size_t size) {
    // The message is an argument, never part of the format: a '%' in it goes out unchanged.
    int length = std::snprintf(out, size, "<%d>%s", settings.priority, message);
    return length < 0 ? 0 : static_cast<size_t>(length);
}

}  // namespace

const RecordForm kPlainForm = {nullptr, "", nullptr, 0, write_plain};

}  // namespace vesp
