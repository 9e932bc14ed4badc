// One way of moving records to the receiver: plain sockets (UDP, TCP, the local socket),
// and the others that build on them. A transport is made for one connection (a Connection
// owns it, or the RELP transport that runs over it), so a run may hold any number at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/heap_object.h"
#include "core/send_settings.h"

namespace vesp {

class Platform;
class RecordQueue;
class SendWatch;
class Stream;
class TlsLibrary;
struct RecordBatch;

class Transport : public HeapObject {
  public:
    virtual ~Transport() = default;
    // Connects to settings.destination; returns 0, or the result code after printing the
    // diagnostics of the failure.
    virtual int open(const SendSettings& settings, Platform& platform) = 0;
    // Delivers `length` bytes holding one framed record; returns 0 or the result code.
    virtual int send(const char* data, size_t length) = 0;
    // True when one send() may carry several framed records back to back (a byte stream);
    // false when each send() must carry exactly one (a protocol that answers every record).
    virtual bool accepts_batches() const { return true; }
    // Delivers the records of `batch` in order; returns 0, or the code of the first failure
    // with `*delivered` the records that went in full before it. By default one send() of
    // the whole batch when accepts_batches(), else one send() per record. A transport that
    // waits for its peer asks the watch of watch_sends() meanwhile; when the watch stops it,
    // it returns 0 with fewer records delivered than the batch holds.
    virtual int send_batch(const RecordBatch& batch, size_t* delivered);
    void watch_sends(SendWatch* watch) { watch_ = watch; }
    // For a stream: the bytes of the records written in full that the peer has not
    // acknowledged yet; false when the transport cannot tell (datagrams, or a protocol that
    // acknowledges every record).
    virtual bool unacknowledged(uint64_t*) { return false; }
    // For a connection: true when the peer has ended it, asked without waiting.
    virtual bool peer_closed() { return false; }
    // For a stream that carried records, before close(): ends vesp's side once the receiver
    // took every byte, so that its answer can be seen; returns 0, or 110 when it reset the
    // connection, ended it first, or did not take the rest in time. Then await_end() waits
    // until `deadline_ns` (monotonic) for the receiver to end its side, 110 when it resets it.
    virtual int finish_records() { return 0; }
    virtual int await_end(uint64_t) { return 0; }
    // After a failure or end_records(): true when the receiver ended the connection in a way
    // that may have thrown away bytes its TCP had acknowledged (a reset, or an end before it
    // had every byte), so that none of the records of the connection is known to be taken.
    virtual bool peer_discarded() const { return false; }
    // After end_records() failed: true when the receiver ended the connection (else it did
    // not take the rest in time).
    virtual bool peer_ended() const { return false; }
    // Ends the connection the way the protocol wants it and releases it; returns 0 or the
    // result code.
    virtual int close() = 0;
    // Releases whatever is open without the protocol's goodbye: after a failure, or when the
    // run ends before close(). Nothing when nothing is open.
    virtual void drop() = 0;
    // The connected byte stream of the transport, for a protocol that reads the receiver's
    // answers; null when there is none (datagrams, or not open).
    virtual Stream* stream() { return nullptr; }
    // True when the receiver acknowledges records (RELP); acknowledged() then counts those it
    // did, exactly, also after a failure.
    virtual bool acknowledges() const { return false; }
    virtual uint64_t acknowledged() const { return 0; }
    // For a protocol that acknowledges records, opened for --reconnect: when its session
    // ends without its close (a failure, or drop()), the records it took and had no answer
    // for go into `queue`, oldest first, with the tags of their batches, to be sent again.
    virtual void keep_unanswered(RecordQueue*) {}

  protected:
    SendWatch* watch_ = nullptr;
};

// Room for a transport of any kind inside the object that owns the connection, so that making
// one costs no allocation (the first would set up the heap at every start of the tool).
struct TransportRoom : HeapObject {
    static constexpr size_t kSize = 1024;
    alignas(std::max_align_t) unsigned char bytes[kSize];
};

// Makes the transport of the row that the settings choose in `room`, not yet open; TLS
// sessions come from `tls`. The owner ends it with ~Transport() and never frees it.
Transport* make_transport(const SendSettings& settings, TlsLibrary& tls, TransportRoom* room);

}  // namespace vesp
