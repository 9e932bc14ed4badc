// The tests' JSON reader: enough of RFC 8259 for the reports (no \u escapes beyond ASCII).
#include "json_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vesp {
namespace {

class Parser {
  public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool value(JsonValue* out) {
        space();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            out->kind = JsonValue::Kind::kObject;
            ++at_;
            if (take('}')) {
                return true;
            }
            do {
                JsonValue key;
                space();
                if (!string(&key.text) || !take(':') || !value(&out->members[key.text])) {
                    return false;
                }
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            out->kind = JsonValue::Kind::kArray;
            ++at_;
            if (take(']')) {
                return true;
            }
            do {
                out->items.emplace_back();
                if (!value(&out->items.back())) {
                    return false;
                }
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            out->kind = JsonValue::Kind::kString;
            return string(&out->text);
        }
        for (const char* word : {"true", "false", "null"}) {
            if (text_.compare(at_, std::strlen(word), word) == 0) {
                at_ += std::strlen(word);
                out->kind = word[0] == 'n' ? JsonValue::Kind::kNull : JsonValue::Kind::kBool;
                out->boolean = word[0] == 't';
                return true;
            }
        }
        const size_t start = at_;
        while (at_ < text_.size() && std::strchr("+-0123456789.eE", text_[at_]) != nullptr) {
            ++at_;
        }
        out->kind = JsonValue::Kind::kNumber;
        out->text = text_.substr(start, at_ - start);
        return at_ > start;
    }

    bool end() {
        space();
        return at_ == text_.size();
    }

  private:
    void space() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) {
            ++at_;
        }
    }
    bool take(char c) {
        space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool string(std::string* out) {
        if (at_ >= text_.size() || text_[at_] != '"') {
            return false;
        }
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\' && at_ < text_.size()) {
                const char escaped = text_[at_++];
                c = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            }
            out->push_back(c);
        }
        return at_++ < text_.size();
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

uint64_t JsonValue::whole() const {
    EXPECT_EQ(kind, Kind::kNumber) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    return kind == Kind::kNumber ? std::strtoull(text.c_str(), nullptr, 10) : 0;
}

const JsonValue& JsonValue::operator[](const std::string& name) const {
    static const JsonValue none;
    auto found = members.find(name);
    EXPECT_NE(found, members.end()) << "no member " << name;
    return found == members.end() ? none : found->second;
}

const JsonValue& JsonValue::operator[](size_t index) const {
    static const JsonValue none;
    EXPECT_LT(index, items.size());
    return index < items.size() ? items[index] : none;
}

bool parse_json(const std::string& text, JsonValue* value) {
    Parser parser(text);
    return parser.value(value) && parser.end();
}

}  // namespace vesp
