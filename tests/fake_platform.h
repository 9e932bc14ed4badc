// A platform that answers from fields the test sets and records every call in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "relp_frames.h"

namespace vesp {

class FakePlatform : public Platform {
  public:
    // What the fake answers.
    bool has_service = true;
    uint16_t service_port_host_order = 514;
    std::map<std::string, uint32_t> hosts;      // name -> address, network order
    std::map<std::string, std::string> hosts6;  // name -> 16 address bytes
    int lookup6_error = kHostNotFoundError;
    int lookup_error = kHostNotFoundError;
    bool has_host_name = true;
    std::string host_name = "alpha";
    std::string timestamp = "Dec 06 06:13:04";
    std::string timestamp_rfc3339 = "2026-12-06T06:13:04.123456+01:00";
    bool sockets_start = true;
    bool socket_opens = true;
    bool connect_works = true;
    int connects_before_failure = -1;  // -1: connect_works decides every connect
    int connect_error = 111;
    int sends_before_failure = -1;  // -1: every send works
    int send_error = 111;
    bool segmentation = false;        // can_segment() says the kernel has UDP offload
    bool segments_refused = false;    // and then send_segments() is refused all the same
    int failing_send = -1;            // this send call (from 0) fails, the others work
    bool stall_sends = false;         // a stream send takes nothing, for up to 20 s of its clock
    int sends_before_stall = 0;       // with stall_sends: the sends before these many work
    uint64_t unacknowledged = 0;      // what unacknowledged_bytes() reports
    std::set<int> closed_by_peer;     // the sockets whose peer_closed() is true
    size_t descriptor_room = 100000;  // reserve_descriptors() fails beyond this
    int keys_after_send = -1;         // a key is waiting after this many sends; -1: never
    uint64_t now_ns = 1000000000;     // the monotonic clock; sleeps move it on
    uint64_t ns_per_send = 0;         // and so does each send call, by this much
    uint64_t realtime_base_ns = 1766640000000000000;  // the real-time clock at now_ns 0
    bool random_works = true;
    std::set<Ability> lacks;                  // what can() says the system does not have
    std::string random = "0123456789abcdef";  // the random bytes given, round and round
    std::map<std::string, std::string> environment_values;  // environment(): the rest unset
    size_t random_taken = 0;
    bool stderr_terminal = false;
    bool stdin_keyboard = false;
    int input_open_error = 0;  // open_input() fails with this error number when not 0
    // What each read_input() returns in turn: bytes, or kIdle for a wait with no input. After
    // the last, the end of the input, or a failure with input_read_error when not 0.
    std::vector<std::string> input;
    int input_read_error = 0;
    static constexpr const char* kIdle = "(idle)";
    // A RELP receiver: when set, every frame that send_all() carries is answered as
    // accepted (the open with the syslog command), up to relp_answers frames when that is not
    // -1; its records are kept in relp_records.
    bool relp_peer = false;
    int relp_answers = -1;
    std::vector<std::string> relp_records;
    // What receive() gives, once; empty: it waits until its deadline, on the fake clock.
    std::string received;

    // What the fake saw.
    std::vector<std::string> calls;
    std::string out;          // standard output, flushed or not
    std::string out_flushed;  // standard output as far as it was flushed
    std::string err;
    std::string out_before_err;  // what standard output had been flushed when err was written
    std::vector<std::string> sent;
    int sleeps_ms = 0;
    std::vector<uint64_t> send_times_ns;     // the clock at each send call
    std::vector<uint64_t> connect_times_ns;  // and at each connect
    size_t input_reads = 0;
    bool status_line = false;  // a progress line is on standard error

    void write_out(std::string_view text) override { out.append(text); }
    void flush_out() override {
        calls.push_back("flush_out");
        out_flushed = out;
    }
    void write_err(std::string_view text) override {
        out_before_err = out_flushed;
        err.append(text);
    }
    void sleep_ms(int milliseconds) override {
        calls.push_back("sleep " + std::to_string(milliseconds));
        sleeps_ms += milliseconds;
    }

    bool service_port(const char* service, const char* protocol, uint16_t* port_network) override {
        calls.push_back(std::string("service ") + service + "/" + protocol);
        if (!has_service) {
            return false;
        }
        *port_network = to_network(service_port_host_order);
        return true;
    }
    uint32_t parse_ipv4(const char* text) override {
        calls.push_back(std::string("parse ") + text);
        unsigned a, b, c, d;
        char tail;
        if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
            c > 255 || d > 255) {
            return kNoAddress;
        }
        return address_of(a, b, c, d);
    }
    bool lookup_host(const char* name, uint32_t* address) override {
        calls.push_back(std::string("lookup ") + name);
        auto found = hosts.find(name);
        if (found == hosts.end()) {
            last_error_ = lookup_error;
            return false;
        }
        *address = found->second;
        return true;
    }
    bool parse_ipv6(const char* text, Destination* destination) override {
        calls.push_back(std::string("parse6 ") + text);
        // Enough for the tests: "::1" and "::1%N" with a numeric zone.
        std::string t(text);
        uint32_t scope = 0;
        size_t percent = t.find('%');
        if (percent != std::string::npos) {
            scope = static_cast<uint32_t>(std::strtoul(t.c_str() + percent + 1, nullptr, 10));
            t = t.substr(0, percent);
        }
        if (t != "::1") {
            return false;
        }
        destination->family = Family::kIpv6;
        std::memset(destination->ipv6, 0, 16);
        destination->ipv6[15] = 1;
        destination->scope_id = scope;
        return true;
    }
    bool lookup_host6(const char* name, Destination* destination) override {
        calls.push_back(std::string("lookup6 ") + name);
        auto found = hosts6.find(name);
        if (found == hosts6.end()) {
            last_error_ = lookup6_error;
            return false;
        }
        destination->family = Family::kIpv6;
        std::memcpy(destination->ipv6, found->second.data(), 16);
        destination->scope_id = 0;
        return true;
    }
    int last_error() override { return last_error_; }
    bool local_host_name(char* buffer, size_t size) override {
        calls.push_back("host_name");
        if (!has_host_name) {
            return false;
        }
        std::snprintf(buffer, size, "%s", host_name.c_str());
        return true;
    }
    void local_timestamp(char* buffer, size_t size) override {
        calls.push_back("timestamp");
        std::snprintf(buffer, size, "%s", timestamp.c_str());
    }
    void local_timestamp_rfc3339(char* buffer, size_t size) override {
        calls.push_back("timestamp_rfc3339");
        std::snprintf(buffer, size, "%s", timestamp_rfc3339.c_str());
    }
    void destination_text(const Destination& destination, char* buffer, size_t size) override {
        if (destination.family == Family::kLocal) {
            std::snprintf(buffer, size, "%s", destination.path);
        } else if (destination.family == Family::kIpv4) {
            ipv4_text(destination.ipv4, buffer, size);
        } else {
            // Only the loopback address is ever used here, with or without a zone.
            std::snprintf(buffer, size, "::%u", destination.ipv6[15]);
            if (destination.scope_id != 0) {
                size_t used = std::strlen(buffer);
                std::snprintf(buffer + used, size - used, "%%%u", destination.scope_id);
            }
        }
    }
    static void ipv4_text(uint32_t address, char* buffer, size_t size) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
        std::snprintf(buffer, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }

    bool can(Ability ability) override { return lacks.count(ability) == 0; }
    bool start_sockets() override {
        calls.push_back("start_sockets");
        return sockets_start;
    }
    void stop_sockets() override { calls.push_back("stop_sockets"); }
    int open_socket(Family family, bool stream) override {
        static const char* const kFamilies[] = {"", "6", " local"};
        calls.push_back(std::string(stream ? "socket tcp" : "socket udp") +
                        kFamilies[static_cast<int>(family)]);
        return socket_opens ? 3 : -1;
    }
    // "127.0.0.1:514", "[::1]:514" or the socket path.
    std::string where(const Destination& destination) {
        char text[kDestinationTextSize];
        destination_text(destination, text, sizeof text);
        std::string where = text;
        if (destination.family == Family::kIpv6) {
            where = "[" + where + "]";
        }
        if (destination.family != Family::kLocal) {
            where += ":" + std::to_string(destination.port);
        }
        return where;
    }
    bool connect_socket(int handle, const Destination& destination) override {
        calls.push_back("connect " + std::to_string(handle) + " " + where(destination));
        connect_times_ns.push_back(now_ns);
        if (connects_before_failure >= 0 &&
            static_cast<int>(connect_times_ns.size()) > connects_before_failure) {
            connect_works = false;
        }
        if (handle < 0 || !connect_works) {
            last_error_ = connect_error;
            return false;
        }
        return true;
    }
    // The address a connected socket has here.
    Destination local = {Family::kIpv4, 0x0100007f, {}, 0, 40000, ""};
    bool local_address(int, Destination* address) override {
        calls.push_back("local_address");
        *address = local;
        return true;
    }
    bool send_all(int, const char* data, size_t length) override {
        calls.push_back("send");
        send_times_ns.push_back(now_ns);
        now_ns += ns_per_send;
        const bool fails_once = static_cast<int>(send_times_ns.size()) == failing_send + 1;
        if (fails_once ||
            (sends_before_failure >= 0 && static_cast<int>(sent.size()) >= sends_before_failure)) {
            last_error_ = send_error;
            return false;
        }
        sent.emplace_back(data, length);
        if (relp_peer) {
            answer_relp(data, length);
        }
        return true;
    }
    bool can_segment(int) override { return segmentation; }
    // Each segment counts as one send for sends_before_failure; a send that would pass it
    // fails whole, as a segmented UDP send does.
    SegmentSend send_segments(int, const char* data, size_t length, size_t segment,
                              SendWatch&) override {
        calls.push_back("send_segments " + std::to_string(length) + "/" + std::to_string(segment));
        send_times_ns.push_back(now_ns);
        now_ns += ns_per_send;
        if (segments_refused) {
            return SegmentSend::kRefused;
        }
        const size_t pieces = (length + segment - 1) / segment;
        if (sends_before_failure >= 0 &&
            sent.size() + pieces > static_cast<size_t>(sends_before_failure)) {
            last_error_ = send_error;
            return SegmentSend::kFailed;
        }
        for (size_t at = 0; at < length; at += segment) {
            sent.emplace_back(data + at, length - at < segment ? length - at : segment);
        }
        return SegmentSend::kSent;
    }
    void answer_relp(const char* data, size_t length) {
        relp_unread_.append(data, length);
        Frame frame;
        while (take_frame(&relp_unread_, &frame)) {
            if (frame.command == "syslog") {
                relp_records.push_back(frame.data);
            }
            if (relp_answers == 0) {
                continue;
            }
            relp_answers -= relp_answers > 0 ? 1 : 0;
            received += frame.command == "open" ? relp_open_accepted(frame.transaction)
                                                : relp_answer(frame.transaction, "200 OK");
        }
    }
    // One call: as send_all, counting the bytes of a failed stream as written when
    // `stream_written_on_failure` says so.
    SendEnd send_stream(int handle, const char* data, size_t length, SendWatch& watch,
                        size_t* written) override {
        if (stall_sends && static_cast<int>(send_times_ns.size()) >= sends_before_stall) {
            calls.push_back("send");
            *written = 0;
            for (int slice = 0; slice < 400; ++slice) {
                now_ns += 50000000;
                if (watch.stop_waiting()) {
                    return SendEnd::kStopped;
                }
            }
            last_error_ = 110;
            return SendEnd::kFailed;
        }
        bool sent_all = send_all(handle, data, length);
        *written = sent_all ? length : 0;
        return sent_all ? SendEnd::kDone : SendEnd::kFailed;
    }
    // Each datagram counts as one send for sends_before_failure.
    SendEnd send_datagrams(int, const char* data, const size_t* ends, size_t count, SendWatch&,
                           size_t* done) override {
        calls.push_back("send_datagrams " + std::to_string(count));
        send_times_ns.push_back(now_ns);
        now_ns += ns_per_send;
        *done = 0;
        for (size_t i = 0; i < count; ++i) {
            if (sends_before_failure >= 0 &&
                static_cast<int>(sent.size()) >= sends_before_failure) {
                last_error_ = send_error;
                return SendEnd::kFailed;
            }
            size_t start = i == 0 ? 0 : ends[i - 1];
            sent.emplace_back(data + start, ends[i] - start);
            ++*done;
        }
        return SendEnd::kDone;
    }
    // One after the other, in order.
    void run_together(size_t count, void (*task)(void*, size_t), void* context) override {
        calls.push_back("run_together " + std::to_string(count));
        for (size_t i = 0; i < count; ++i) {
            task(context, i);
        }
    }
    bool reserve_descriptors(size_t count) override {
        calls.push_back("reserve " + std::to_string(count));
        return count <= descriptor_room;
    }
    bool unacknowledged_bytes(int, uint64_t* bytes) override {
        *bytes = unacknowledged;
        return true;
    }
    PeerState peer_state(int) override { return PeerState::kOpen; }
    StreamClose finish_stream(int) override { return StreamClose::kWell; }
    StreamClose await_stream_end(int, uint64_t) override { return StreamClose::kWell; }
    bool peer_closed(int handle) override {
        calls.push_back("peer closed? " + std::to_string(handle));
        return closed_by_peer.count(handle) > 0;
    }
    void close_socket(int handle) override { calls.push_back("close " + std::to_string(handle)); }
    long receive(int handle, char* buffer, size_t size, uint64_t deadline_ns) override {
        calls.push_back("receive " + std::to_string(handle));
        if (received.empty()) {
            now_ns = deadline_ns > now_ns ? deadline_ns : now_ns;
            return kReceiveTimeout;
        }
        const size_t length = received.size() < size ? received.size() : size;
        received.copy(buffer, length);
        received.erase(0, length);
        return static_cast<long>(length);
    }
    uint64_t monotonic_ns() override { return now_ns; }
    // The real-time clock runs with the monotonic one, from realtime_base_ns.
    uint64_t realtime_ns() override {
        calls.push_back("realtime_ns");
        return realtime_base_ns + now_ns;
    }
    const char* environment(const char* name) override {
        calls.push_back(std::string("environment ") + name);
        auto found = environment_values.find(name);
        return found != environment_values.end() ? found->second.c_str() : nullptr;
    }
    bool random_bytes(unsigned char* buffer, size_t size) override {
        calls.push_back("random_bytes " + std::to_string(size));
        if (!random_works) {
            return false;
        }
        for (size_t i = 0; i < size; ++i) {
            buffer[i] = random.empty()
                            ? 0
                            : static_cast<unsigned char>(random[random_taken++ % random.size()]);
        }
        return true;
    }
    void sleep_ns(uint64_t nanoseconds) override { now_ns += nanoseconds; }
    bool stderr_is_terminal() override { return stderr_terminal; }
    void status_line_shown(bool shown) override { status_line = shown; }
    bool stdin_is_keyboard() override { return stdin_keyboard; }
    int open_input(const char* path) override {
        calls.push_back(std::string("open_input ") + path);
        if (input_open_error != 0) {
            last_error_ = input_open_error;
            return -1;
        }
        return 7;
    }
    long read_input(int, char* buffer, size_t size, int timeout_ms) override {
        if (input_reads >= input.size()) {
            if (input_read_error != 0) {
                last_error_ = input_read_error;
                return -1;
            }
            return 0;
        }
        const std::string& chunk = input[input_reads];
        if (chunk == kIdle) {
            ++input_reads;
            now_ns += static_cast<uint64_t>(timeout_ms) * 1000000u;
            return kInputIdle;
        }
        // A chunk larger than the room comes in pieces, as from a pipe.
        size_t length = chunk.size() - input_offset_ < size ? chunk.size() - input_offset_ : size;
        std::memcpy(buffer, chunk.data() + input_offset_, length);
        input_offset_ += length;
        if (input_offset_ == chunk.size()) {
            ++input_reads;
            input_offset_ = 0;
        }
        return static_cast<long>(length);
    }
    void close_input(int handle) override {
        calls.push_back("close_input " + std::to_string(handle));
    }
    void keyboard_begin() override { calls.push_back("keyboard_begin"); }
    void keyboard_end() override { calls.push_back("keyboard_end"); }
    bool key_waiting() override {
        return keys_after_send >= 0 && static_cast<int>(sent.size()) >= keys_after_send &&
               !key_read_;
    }
    void read_key() override {
        calls.push_back("read_key");
        key_read_ = true;
    }

    static uint32_t address_of(unsigned a, unsigned b, unsigned c, unsigned d) {
        unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
        uint32_t address;
        std::memcpy(&address, bytes, 4);
        return address;
    }
    static uint16_t to_network(uint16_t port) {
        unsigned char bytes[2] = {static_cast<unsigned char>(port >> 8),
                                  static_cast<unsigned char>(port & 0xFF)};
        uint16_t value;
        std::memcpy(&value, bytes, 2);
        return value;
    }

  private:
    int last_error_ = 0;
    bool key_read_ = false;
    size_t input_offset_ = 0;
    std::string relp_unread_;  // of the frames sent to the RELP receiver
};

}  // namespace vesp
