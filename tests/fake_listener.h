// A listener that answers from scripts the test sets and records what it was asked: which
// sockets were bound, closed and removed. Its waits move the fake platform's clock.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/listener.h"

namespace vesp {

class FakeListener : public Listener {
  public:
    explicit FakeListener(FakePlatform& platform) : platform_(platform) {}

    // What a read of a connection gives, in order: bytes, kEnd or kFail.
    static constexpr const char* kEnd = "\001end";
    static constexpr const char* kFail = "\001fail";
    std::map<int, std::deque<std::string>> reads;
    // Connections that a listening socket has waiting, by its handle.
    std::map<int, std::deque<int>> waiting;
    // Datagrams waiting on a datagram socket.
    std::map<int, std::deque<std::string>> datagrams;
    // Waits in which a handle shows input though nothing above is scripted for it, as the
    // socket under a TLS session does.
    std::map<int, int> wakes;
    int bind_error = 0;  // listen_at() fails with this error number when not 0
    uint64_t realtime = 1000;

    // What it was asked.
    std::vector<std::string> bound;  // "stream path" or "datagram port"
    std::vector<int> closed;
    std::vector<std::string> removed;

    int listen_at(const Destination& where, bool stream, int) override {
        if (bind_error != 0) {
            return -1;
        }
        bound.push_back(std::string(stream ? "stream " : "datagram ") +
                        (where.family == Family::kLocal ? where.path : std::to_string(where.port)));
        return next_handle_++;
    }
    uint16_t bound_port(int handle) override { return static_cast<uint16_t>(40000 + handle); }
    int accept_connection(int listener) override {
        std::deque<int>& queue = waiting[listener];
        if (queue.empty()) {
            return -1;
        }
        const int handle = queue.front();
        queue.pop_front();
        return handle;
    }
    long read_stream(int handle, char* buffer, size_t size) override {
        std::deque<std::string>& queue = reads[handle];
        if (queue.empty()) {
            return kNothingYet;
        }
        const std::string next = queue.front();
        queue.pop_front();
        if (next == kEnd) {
            return 0;
        }
        if (next == kFail) {
            return -1;
        }
        const size_t length = next.size() < size ? next.size() : size;
        std::memcpy(buffer, next.data(), length);
        return static_cast<long>(length);
    }
    int read_datagrams(int handle, char* buffer, size_t slot_size, size_t count,
                       size_t* lengths) override {
        std::deque<std::string>& queue = datagrams[handle];
        size_t got = 0;
        while (got < count && !queue.empty()) {
            lengths[got] = queue.front().size() < slot_size ? queue.front().size() : slot_size;
            std::memcpy(buffer + got * slot_size, queue.front().data(), lengths[got]);
            queue.pop_front();
            ++got;
        }
        return static_cast<int>(got);
    }
    uint64_t dropped_datagrams(int) override { return 0; }
    // Ready: every handle with something scripted; none ready, the whole timeout passes.
    int wait_input(const int* handles, size_t count, int timeout_ms, bool* ready) override {
        int found = 0;
        for (size_t i = 0; i < count; ++i) {
            const int h = handles[i];
            ready[i] = !reads[h].empty() || !waiting[h].empty() || !datagrams[h].empty();
            if (!ready[i] && wakes[h] > 0) {
                --wakes[h];
                ready[i] = true;
            }
            found += ready[i] ? 1 : 0;
        }
        if (found == 0) {
            platform_.now_ns += static_cast<uint64_t>(timeout_ms) * 1000000u;
        }
        return found;
    }
    void close_handle(int handle) override { closed.push_back(handle); }
    void remove_socket_file(const char* path) override { removed.push_back(path); }
    int create_file(const char*) override { return -1; }
    void remove_file(const char* path) override { removed.push_back(path); }
    bool write_file(int, const char*, size_t) override { return false; }
    uint64_t realtime_ns() override { return realtime; }
    bool file_identity(const char*, FileIdentity*) override { return false; }
    bool handle_identity(int, FileIdentity*) override { return false; }
    void catch_interrupts() override {}
    bool interrupted() override { return false; }
    int last_error() override { return bind_error; }
    const char* error_text(int error) override {
        return error == 98 ? "Address already in use" : "some error";
    }

  private:
    FakePlatform& platform_;
    int next_handle_ = 3;
};

}  // namespace vesp
