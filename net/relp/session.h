// One RELP session over a byte stream: the open with its offers, the records under a window
// of unanswered transactions, and the close, each wait bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_block.h"
#include "core/heap_object.h"
#include "net/record_queue.h"
#include "net/relp/frame_parser.h"
#include "net/relp/window.h"
#include "net/stream.h"
#include "platform/clock.h"
#include "platform/printf_format.h"

namespace vesp {

class Platform;
class SendWatch;

// How long the open, each answer and the close may take.
constexpr uint64_t kRelpWaitNs = kPeerWaitNs;

// How a step of the session ended; every outcome but kOk ends the session.
enum class RelpOutcome {
    kOk,
    kRefused,        // the receiver answered with a code other than 200; detail() has its words
    kNoAnswer,       // no answer within kRelpWaitNs
    kLost,           // the connection closed or failed
    kServerClose,    // the receiver said serverclose
    kProtocolError,  // a frame that is not RELP, or an answer to no outstanding transaction
    kNoSyslog,       // the open was answered without the syslog command or a relp_version
    kNoMemory,       // no memory for the window or the frames to write
    kStopped,        // the watch ended a wait for room in the window; the session stays
};

class RelpSession : public HeapObject {
  public:
    // `platform` for the clock only; the stream is the session's connection, already open.
    RelpSession(Stream& stream, Platform& platform);

    // Sends the open and waits for its answer. With `keep` the session keeps a copy of each
    // record until it is answered, so that hand_over() can give them back.
    RelpOutcome open(uint32_t window, bool keep = false);
    // Asked between slices of a wait for room in the window, which it may end (kStopped);
    // null: no one.
    void watch(SendWatch* watch) { watch_ = watch; }
    // Queues one record of at most kRecordSize bytes, sending what is queued and waiting for
    // answers first when the window is full; `tag` is the sender's number for it.
    RelpOutcome send(const char* data, size_t length, uint64_t tag = 0);
    // Writes what is queued and takes the answers that have arrived, without waiting.
    RelpOutcome flush();
    // Flushes, then waits until every record in the window is answered.
    RelpOutcome wait_all_answered();
    // Waits for every answer, sends the close and waits for its answer (or the receiver's end of
    // the session).
    RelpOutcome close();
    // After a failure: the close is sent, and not waited for, unless the connection failed or
    // the receiver stopped answering.
    void abandon();
    // The records this session took and had no answer for, oldest first, added to `to` with
    // their tags; only when opened with `keep`. False when `to` had no memory for all of them.
    bool hand_over(RecordQueue* to);

    // Records whose frames were written in full, and those answered with 200.
    uint64_t sent() const { return sent_; }
    uint64_t acknowledged() const { return window_.acknowledged(); }
    const TransactionWindow& window() const { return window_; }
    // The receiver's answer after kRefused ("500 queue full") or what was wrong after
    // kProtocolError or kNoSyslog; printable ASCII only.
    const char* detail() const { return detail_; }
    // True once the open has been answered, so that records have been in play.
    bool opened() const { return opened_; }

  private:
    // What an answer wait waits for: nothing (what has arrived), the open's answer, room in
    // the window, an empty window, the close's answer.
    enum class Awaited { kNone, kOpen, kRoom, kAll, kClose };

    bool done(Awaited wait) const;

    RelpOutcome write_queued();
    RelpOutcome take_answers(Awaited wait);
    void forget_answered();
    RelpOutcome on_frame(const RelpFrame& frame);
    RelpOutcome on_open_answer(const RelpResponse& response);
    RelpOutcome protocol_error(const char* format, ...) VESP_PRINTF_FORMAT(2, 3);
    void set_detail(const char* text, size_t length);

    Stream& stream_;
    Platform& platform_;
    SendWatch* watch_ = nullptr;
    TransactionWindow window_;
    FrameParser parser_;
    char* queue() { return reinterpret_cast<char*>(queue_.data()); }

    RecordQueue kept_;         // with keep: the records from kept_first_ to the newest
    uint64_t kept_first_ = 1;  // the session's number of the oldest kept record
    bool keep_ = false;
    ByteBlock queue_;    // frames not yet written, kWriteBytes and room for one more record
    size_t queued_ = 0;  // bytes in it
    size_t queued_records_ = 0;
    uint64_t refill_ = 1;  // the room a full window waits for
    uint64_t sent_ = 0;
    uint32_t open_transaction_ = 1;
    uint32_t close_transaction_ = 0;  // 0 until the close is sent
    bool opened_ = false;
    bool broken_ = false;  // the connection failed or the receiver ended the session
    bool open_answered_ = false;
    bool close_answered_ = false;
    char detail_[512] = {};
    char input_[16 * 1024];
};

}  // namespace vesp
