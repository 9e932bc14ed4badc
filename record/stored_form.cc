// The stored form of --replay: the line as a receiver stored it, which holds its header.
#include <cstdio>

#include "record/forms.h"

namespace vesp {
namespace {

size_t write_stored(const SendSettings&, const char*, const char* message, char* out, size_t size) {
    int length = std::snprintf(out, size, "%s", message);
    return length < 0 ? 0 : static_cast<size_t>(length);
}

}  // namespace

const RecordForm kStoredForm = {nullptr, "", nullptr, 0, write_stored};

}  // namespace vesp
