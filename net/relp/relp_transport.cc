// The RELP transport: the platform's RELP client, and what each of its outcomes means.
#include "net/relp/relp_transport.h"

#include "core/result_code.h"
#include "net/socket_transport.h"
#include "net/tls/tls_transport.h"
#include "platform/platform.h"

namespace vesp {
namespace {

struct FailureRow {
    RelpStatus status;
    int code;
    const char* diagnostic;  // the platform's detail follows it when there is one
};

static_assert(kRelpTimeoutSeconds == 10, "the diagnostics below state the timeout");

constexpr FailureRow kOpenFailures[] = {
    {RelpStatus::kNoLibrary, kRelpLibraryMissing, "Cannot load librelp"},
    {RelpStatus::kRefused, kRelpSessionRefused, "The receiver refused the RELP session"},
    {RelpStatus::kLost, kRelpSessionRefused,
     "The receiver closed the connection instead of opening the RELP session"},
    {RelpStatus::kNoAnswer, kRelpNoAnswer, "No answer to the RELP open within 10 seconds"},
    // RELP over TLS: the codes and words of --tls alone.
    {RelpStatus::kTlsBadFile, kTlsBadFile, "TLS file not loaded"},
    {RelpStatus::kTlsHandshake, kTlsHandshakeFailed, "TLS handshake failed"},
    {RelpStatus::kTlsNotVerified, kTlsNotVerified, "TLS peer not verified"},
};

constexpr FailureRow kRecordFailures[] = {
    {RelpStatus::kRefused, kRelpRecordRefused, "The receiver refused a record"},
    {RelpStatus::kNoAnswer, kRelpNoAnswer, "No acknowledgement within 10 seconds"},
    {RelpStatus::kLost, kSendFailed, "The receiver ended the RELP session"},
};

// Prints the row's diagnostic for `status` and returns its code.
template <size_t N>
int report(const FailureRow (&rows)[N], RelpStatus status, Platform& platform) {
    for (const FailureRow& row : rows) {
        if (row.status != status) {
            continue;
        }
        const char* detail = platform.relp_detail();
        if (detail[0] != '\0') {
            platform.print_out("%s: %s.\n", row.diagnostic, detail);
        } else {
            platform.print_out("%s.\n", row.diagnostic);
        }
        return row.code;
    }
    return kSendFailed;
}

// After the session was open: also how far the run got.
int report_record_failure(RelpStatus status, Platform& platform) {
    int code = report(kRecordFailures, status, platform);
    platform.print_out("Acknowledged records: %u.\n", platform.relp_acknowledged());
    return code;
}

}  // namespace

int RelpTransport::open(const SendSettings& settings, Platform& platform) {
    platform_ = &platform;
    RelpTarget target;
    target.destination = &settings.destination;
    target.timeout_seconds = kRelpTimeoutSeconds;
    TlsOptions tls;
    if (settings.tls) {
        tls = tls_options_for(settings, platform, address_);
        target.tls = &tls;
    }
    RelpStatus status = platform.relp_open(target);
    if (status == RelpStatus::kOk) {
        open_ = true;
        if (settings.tls && !tls.verify) {
            platform.print_err("Warning: the TLS peer was not verified (--no-verify).\n");
        }
        return kSuccess;
    }
    if (status == RelpStatus::kConnectFailed) {
        print_connect_failure(settings, platform);
        return kOpenFailed;
    }
    int code = report(kOpenFailures, status, platform);
    if (status == RelpStatus::kTlsHandshake || status == RelpStatus::kTlsNotVerified) {
        print_attempted_destination(settings, platform);
    }
    return code;
}

int RelpTransport::send(const char* data, size_t length) {
    RelpStatus status = platform_->relp_send(data, length);
    if (status == RelpStatus::kOk) {
        return kSuccess;
    }
    drop();
    return report_record_failure(status, *platform_);
}

void RelpTransport::drop() {
    if (open_) {
        open_ = false;
        platform_->relp_abort();
    }
}

int RelpTransport::close() {
    open_ = false;
    RelpStatus status = platform_->relp_close();
    return status == RelpStatus::kOk ? kSuccess : report_record_failure(status, *platform_);
}

}  // namespace vesp
