// Facility, level and framing names, and the any-case comparison they and the options use.
#pragma once

#include "core/send_settings.h"

namespace vesp {

// Whole-text equality with ASCII A-Z folded to a-z; every other byte must match exactly.
bool equal_any_case(const char* a, const char* b);

// 0 to 23, or -1 when `text` is none of the facility names.
int facility_from_name(const char* text);

// 0 to 7, or -1 when `text` is none of the level names.
int level_from_name(const char* text);

// The framing named "none", "lf" or "octet" (any case); false for any other text.
bool framing_from_name(const char* text, Framing* framing);

}  // namespace vesp
