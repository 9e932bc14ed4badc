// The message of each record in a run of many: the text of -m again and again, or the lines
// of --input one by one, with the number of --sequence in front when asked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_code.h"
#include "core/send_settings.h"
#include "record/record.h"

namespace vesp {

class Platform;

class RecordSource {
  public:
    enum class Next {
        kMessage,  // message() holds the next one
        kRefused,  // a line that no record can hold (too long, or a NUL byte): skipped
        kIdle,     // no input within the wait; ask again
        kEnd,      // the input has ended
        kFailed,   // the input could not be read (the diagnostic is printed)
    };

    // Opens the input of --input, or takes the text of -m; returns 0, or 134 after printing
    // the diagnostic of a file that cannot be opened.
    int open(const SendSettings& settings, Platform& platform);
    // The next message, waiting up to `timeout_ms` for input. Empty lines are skipped and the
    // line feed is never part of a message.
    Next next(int timeout_ms);
    // The message that next() found, terminated, with "N " before it when `number` is not 0.
    const char* message(uint64_t number);
    // The number of the input line that next() last looked at, counting from 1.
    uint64_t line() const { return line_; }
    // What was wrong with the line of the last kRefused.
    const char* refusal() const { return refusal_; }
    // The code of an input that cannot be read: 134 for --input, 176 for --replay.
    int failure_code() const { return failure_code_; }
    // Lets the input go; standard input stays open.
    void close();

  private:
    // A line longer than this cannot be the message of any record, even under --size.
    static constexpr size_t kMaxLine = kRecordCapacity - 1;
    static constexpr size_t kReadSize = 64 * 1024;

    Next read_more(int timeout_ms);
    Next take_line(const char* start, size_t length);

    Platform* platform_ = nullptr;
    const char* path_ = "";
    const char* what_ = "input";  // the input's name in its diagnostics
    int failure_code_ = kInputFailed;
    int handle_ = -1;  // -1: the text of -m
    bool ended_ = false;
    bool skipping_ = false;  // inside a line that is already refused
    uint64_t line_ = 0;
    const char* refusal_ = "";
    char input_[kReadSize];
    size_t begin_ = 0;  // the unread bytes are input_[begin_, end_)
    size_t end_ = 0;
    // The message, with room before it for the number.
    char text_[kSequencePrefixSize + kMaxLine + 1];
    // The number written there last but its last digit, and where it starts: the next
    // number mostly differs in the last digit alone.
    uint64_t tens_ = UINT64_MAX;
    char* prefix_ = nullptr;
};

}  // namespace vesp
