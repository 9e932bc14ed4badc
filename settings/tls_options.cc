// The rules that the TLS options follow among themselves.
#include "settings/tls_options.h"

#include <cstring>

#include "core/result_code.h"
#include "net/transport_row.h"
#include "platform/platform.h"

namespace vesp {
namespace {

// The options that take a value and mean something only with --tls.
struct TlsValueRow {
    const char* name;
    const char* SendSettings::*text;
    const char* value_name;  // what the value is, for the diagnostic of an empty one
};

constexpr TlsValueRow kTlsValues[] = {
    {"--ca-file", &SendSettings::ca_file, "a file name"},
    {"--cert", &SendSettings::cert_file, "a file name"},
    {"--key", &SendSettings::key_file, "a file name"},
    {"--server-name", &SendSettings::server_name, "a name"},
};

// A name for the certificate check and for SNI: printable ASCII without spaces.
bool server_name_valid(const char* name) {
    size_t length = std::strlen(name);
    if (length == 0 || length > kMaxServerName) {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 33 || c > 126) {
            return false;
        }
    }
    return true;
}

}  // namespace

int check_tls_options(const SendSettings& settings, Platform& platform) {
    const bool over_tls = transport_row(settings).over_tls;
    for (const TlsValueRow& row : kTlsValues) {
        if (!is_set(settings.*row.text)) {
            continue;
        }
        if (!over_tls) {
            platform.print_out("Option %s needs --tls\n", row.name);
            return kTlsBadOptions;
        }
        if (!is_given(settings.*row.text)) {
            platform.print_out("Option %s needs %s\n", row.name, row.value_name);
            return kTlsBadOptions;
        }
    }
    if (settings.no_verify && !over_tls) {
        platform.print_out("Option --no-verify needs --tls\n");
        return kTlsBadOptions;
    }
    // A client certificate is of no use without its key, and a key without its certificate.
    if (is_set(settings.cert_file) != is_set(settings.key_file)) {
        platform.print_out(is_set(settings.cert_file) ? "Option --cert needs --key\n"
                                                      : "Option --key needs --cert\n");
        return kTlsBadOptions;
    }
    // Without verification the CA file would be read for nothing, and a user who gave one
    // expects the peer to be checked against it.
    if (settings.no_verify && is_set(settings.ca_file)) {
        platform.print_out("Options --no-verify and --ca-file contradict each other\n");
        return kTlsBadOptions;
    }
    if (is_set(settings.server_name) && !server_name_valid(settings.server_name)) {
        // Not echoed: the text may hold bytes that a terminal would act on.
        platform.print_out(
            "Option --server-name needs 1 to 253 printable characters without spaces\n");
        return kTlsBadOptions;
    }
    return kSuccess;
}

}  // namespace vesp
