// A TLS library for the tests: its sessions answer from fields the test sets and record their
// calls in the fake platform's list, in order with the socket calls around them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "fake_platform.h"
#include "net/stream.h"
#include "net/tls/tls_session.h"

namespace vesp {

class FakeTls : public TlsLibrary {
  public:
    explicit FakeTls(FakePlatform& platform) : platform_(platform) {}

    // What the sessions answer.
    TlsFailure failure = TlsFailure::kNone;
    std::string reason = "certificate has expired";
    std::string close_refusal;  // the alert that close() reports; empty: none
    std::string answer;         // what read_some() gives, once; empty: it times out
    // This send_watched() call of all sessions (from 0) fails, having written the first
    // `written_before_failure` bytes in whole TLS records, which the peer gets.
    int failing_batch = -1;
    size_t written_before_failure = 0;
    int batches = 0;

    // What the last start() was asked for; "-" for a file not given.
    std::string ca_file, cert_file, key_file, server_name;
    bool verify = false;
    bool name_is_address = false;
    int sessions_made = 0;
    int sessions_alive = 0;

    std::unique_ptr<TlsSession> new_session() override {
        ++sessions_made;
        return std::unique_ptr<TlsSession>(new (std::nothrow) Session(*this));
    }

  private:
    class Session : public TlsSession {
      public:
        explicit Session(FakeTls& tls) : tls_(tls) { ++tls_.sessions_alive; }
        ~Session() override { --tls_.sessions_alive; }

        TlsFailure start(int handle, const TlsOptions& options, char* reason,
                         size_t size) override {
            handle_ = handle;
            tls_.platform_.calls.push_back("tls_start " + std::to_string(handle) + " " +
                                           options.server_name +
                                           (options.verify ? "" : " no-verify"));
            auto given = [](const char* file) { return file != nullptr ? file : "-"; };
            tls_.ca_file = given(options.ca_file);
            tls_.cert_file = given(options.cert_file);
            tls_.key_file = given(options.key_file);
            tls_.server_name = options.server_name;
            tls_.verify = options.verify;
            tls_.name_is_address = options.name_is_address;
            if (tls_.failure != TlsFailure::kNone) {
                std::snprintf(reason, size, "%s", tls_.reason.c_str());
            }
            return tls_.failure;
        }
        bool send(const char* data, size_t length) override {
            FakePlatform& platform = tls_.platform_;
            platform.calls.push_back("tls_send");
            platform.send_times_ns.push_back(platform.now_ns);
            platform.now_ns += platform.ns_per_send;
            if (platform.sends_before_failure >= 0 &&
                static_cast<int>(platform.sent.size()) >= platform.sends_before_failure) {
                return false;
            }
            platform.sent.emplace_back(data, length);
            return true;
        }
        SendEnd send_watched(const char* data, size_t length, SendWatch&,
                             size_t* written) override {
            const bool fails = tls_.batches++ == tls_.failing_batch;
            if (!fails && send(data, length)) {
                *written = length;
                written_ += length;
                return SendEnd::kDone;
            }
            *written = fails ? std::min(tls_.written_before_failure, length) : 0;
            if (*written > 0) {
                tls_.platform_.sent.emplace_back(data, *written);
                written_ += *written;
            }
            return SendEnd::kFailed;
        }
        // As if each byte went as one byte of a TLS record.
        uint64_t bytes_written() const override { return written_; }
        long read_some(char* buffer, size_t size, uint64_t) override {
            tls_.platform_.calls.push_back("tls_read");
            if (tls_.answer.empty()) {
                return kStreamTimeout;
            }
            size_t length = tls_.answer.size() < size ? tls_.answer.size() : size;
            tls_.answer.copy(buffer, length);
            tls_.answer.erase(0, length);
            return static_cast<long>(length);
        }
        bool close(char* reason, size_t size) override {
            tls_.platform_.calls.push_back("tls_close " + std::to_string(handle_));
            std::snprintf(reason, size, "%s", tls_.close_refusal.c_str());
            return tls_.close_refusal.empty();
        }

      private:
        uint64_t written_ = 0;
        FakeTls& tls_;
        int handle_ = -1;
    };

    FakePlatform& platform_;
};

}  // namespace vesp
