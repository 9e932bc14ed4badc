// A name server of the test's own on 127.0.0.x, port 53, for PrivateResolver::name_server():
// it answers every address query with one address, after a delay the test chooses.
#pragma once

#include <sys/types.h>

#include <string>

namespace vesp {

class NameServer {
  public:
    // Answers each A query with `answer` (dotted IPv4) after `delay_ms`, any other query with
    // no records. It runs in a child process for at most 60 s, and ends with the object.
    NameServer(const std::string& answer, int delay_ms);
    ~NameServer();
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;

    // False when no address could be bound (port 53 needs root).
    bool running() const { return pid_ > 0; }
    // Where it listens, e.g. "127.53.7.1".
    const std::string& address() const { return address_; }
    // True when a query came in within `timeout_ms`; each query is reported once, as it
    // arrives, before its delay.
    bool wait_for_query(int timeout_ms);

  private:
    std::string address_;
    pid_t pid_ = -1;
    int queries_ = -1;  // one byte per query that came in
};

}  // namespace vesp
