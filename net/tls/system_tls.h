// The TLS library of the system the tool is built for: OpenSSL, loaded on first use, on
// Linux; none in the Windows build, whose validation refuses --tls and tls: before a
// session is asked for.
#pragma once

#ifdef _WIN32
#include "net/tls/unavailable_tls.h"
namespace vesp {
using SystemTlsLibrary = UnavailableTlsLibrary;
using SystemTlsServerContext = UnavailableTlsServerContext;
}  // namespace vesp
#else
#include "net/tls/openssl_server.h"
#include "net/tls/openssl_session.h"
namespace vesp {
using SystemTlsLibrary = OpenSslLibrary;
using SystemTlsServerContext = OpenSslServerContext;
}  // namespace vesp
#endif
