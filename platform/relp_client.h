// One RELP session through librelp: connect and open, one record at a time with the
// receiver's answer to each, then a clean close, or a drop after a failure.
#pragma once

#include <cstddef>

#include "platform/relp_session.h"

struct relpEngine_s;
struct relpClt_s;

namespace vesp {

struct RelpLibrary;

class RelpClient {
  public:
    // Loads the library on first use, connects to `host` (numeric, so nothing is looked up
    // again) and opens the session.
    RelpStatus open(const RelpTarget& target, const char* host);
    // Hands over one record and waits for the receiver to answer it. A refusal of this
    // record shows at the next call, when librelp reads the answer.
    RelpStatus send(const char* data, size_t length);
    // Closes the session, which reads every answer still unread; kOk only when every record
    // was acknowledged.
    RelpStatus close();
    // Drops the session at once, without waiting for the receiver.
    void abort();

    // After kConnectFailed: the system's error number.
    int connect_error() const { return connect_error_; }
    // Records the receiver has acknowledged so far.
    unsigned acknowledged() const { return acknowledged_; }
    // After kRefused the receiver's answer, its code and text ("500 queue full"), with
    // unprintable bytes shown as '?'; after kNoLibrary the loader's message; after a kTls
    // status librelp's reason; else empty.
    const char* detail() const { return detail_; }

    // Called by librelp's callbacks.
    void on_answer(int transaction, int code, const char* text);
    void on_socket_error(int error) { socket_error_ = error; }
    void on_error(int error_number, int code, const char* message);
    void on_auth_error(int code, const char* about);

  private:
    RelpStatus set_up_tls(const TlsOptions& tls);
    RelpStatus open_failure(int code);
    void keep_answer(int code, const char* text);
    RelpStatus wait_for_answer();
    void release();

    const RelpLibrary* library_ = nullptr;
    relpEngine_s* engine_ = nullptr;
    relpClt_s* client_ = nullptr;
    int socket_ = -1;  // librelp's connection, watched for the receiver's answers
    int timeout_ms_ = 0;
    bool connecting_ = false;
    int socket_error_ = 0;    // as librelp found it on a failed connect
    int errno_at_error_ = 0;  // errno at librelp's first error report while connecting
    int connect_error_ = 0;
    int open_answer_ = 0;  // the code of the receiver's answer to the open, 0 before it
    unsigned sent_ = 0;
    unsigned acknowledged_ = 0;
    bool refused_ = false;
    bool broken_ = false;
    bool tls_ = false;         // the session runs over TLS
    bool tls_failed_ = false;  // detail_ holds librelp's reason for a TLS failure
    char detail_[kRelpDetailSize] = {};
};

}  // namespace vesp
