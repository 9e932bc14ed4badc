// Fuzzes the RELP answer parser and session with a receiver's bytes: the first byte picks the
// window, the second the size of the pieces the bytes arrive in, the rest is what the
// receiver sent. Checked: no crash, frames the same in any pieces, and never a record counted
// acknowledged that was not sent, or twice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "net/relp/frame_parser.h"
#include "net/relp/session.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The frames of `input` read in pieces of `piece`, as text, up to a malformed one.
std::vector<std::string> frames(const uint8_t* input, size_t size, size_t piece) {
    vesp::FrameParser parser;
    std::vector<std::string> result;
    for (size_t start = 0; start < size; start += piece) {
        const char* part = reinterpret_cast<const char*>(input) + start;
        size_t length = size - start < piece ? size - start : piece;
        size_t at = 0;
        while (at < length) {
            size_t used = 0;
            vesp::RelpFrame frame;
            vesp::FrameParser::Step step = parser.take(part + at, length - at, &used, &frame);
            check(used <= length - at);
            at += used;
            if (step == vesp::FrameParser::Step::kMalformed) {
                result.push_back("malformed");
                return result;
            }
            if (step == vesp::FrameParser::Step::kFrame) {
                check(frame.length <= vesp::kMaxFrameData);
                result.push_back(std::to_string(frame.transaction) + " " + frame.command + " " +
                                 std::string(frame.data, frame.length));
            }
        }
    }
    return result;
}

class ReplayStream : public vesp::Stream {
  public:
    ReplayStream(const uint8_t* data, size_t size, size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    int write_all(const char*, size_t) override { return 0; }
    long read_some(char* buffer, size_t size, uint64_t) override {
        if (at_ == size_) {
            return vesp::kStreamTimeout;
        }
        size_t length = size_ - at_ < piece_ ? size_ - at_ : piece_;
        length = length < size ? length : size;
        std::memcpy(buffer, data_ + at_, length);
        at_ += length;
        return static_cast<long>(length);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint32_t window = 1 + data[0] % 16;
    const size_t piece = 1 + data[1] % 64;
    const bool keep = (data[1] & 0x40) != 0;
    data += 2;
    size -= 2;
    check(frames(data, size, size == 0 ? 1 : size) == frames(data, size, piece));

    vesp::FakePlatform platform;
    ReplayStream stream(data, size, piece);
    vesp::RelpSession session(stream, platform);
    vesp::RelpOutcome outcome = session.open(window, keep);
    for (int i = 0; i < 40 && outcome == vesp::RelpOutcome::kOk; ++i) {
        outcome = session.send("<14>x", 5, static_cast<uint64_t>(i) + 1);
    }
    if (outcome == vesp::RelpOutcome::kOk) {
        outcome = session.close();
    }
    // What a kept session hands back is exactly its unanswered records, in order: record n
    // went with tag n.
    vesp::RecordQueue handed;
    check(session.hand_over(&handed));
    check(keep || handed.empty());
    size_t next = 0;
    for (uint64_t record = 1; keep && record <= session.window().records(); ++record) {
        if (!session.window().answered(record)) {
            check(next < handed.size() && handed.tag(next) == record && handed.length(next) == 5 &&
                  std::memcmp(handed.data(next), "<14>x", 5) == 0);
            ++next;
        }
    }
    check(next == handed.size());
    session.abandon();
    check(session.acknowledged() <= session.window().records());
    check(session.window().records() <= 40);
    uint64_t unacknowledged = 0;
    session.window().unacknowledged_runs(1000, [&](uint64_t first, uint64_t last) {
        check(first <= last && last <= session.window().records());
        unacknowledged += last - first + 1;
    });
    check(session.acknowledged() + unacknowledged == session.window().records());
    if (outcome == vesp::RelpOutcome::kOk) {
        check(unacknowledged == 0);
    }
    return 0;
}
