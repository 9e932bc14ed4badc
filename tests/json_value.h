// A small JSON reader for the tests that parse what the binaries print.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesp {

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
    bool boolean = false;
    std::string text;  // a string, or a number as written
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // A whole number as written; fails the test when it is none.
    uint64_t whole() const;
    // The member `name`; fails the test (and gives null) when there is none.
    const JsonValue& operator[](const std::string& name) const;
    const JsonValue& operator[](size_t index) const;
};

// Parses all of `text` (white space around it allowed); false when it is no JSON value.
bool parse_json(const std::string& text, JsonValue* value);

}  // namespace vesp
