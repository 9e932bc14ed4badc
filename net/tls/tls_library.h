// OpenSSL 3, loaded with dlopen on the first TLS run, and the one TLS session of a run.
// This and tls_library.cc are the only code that knows the library; the binary links
// nothing of it, so a run without --tls never maps it.
#pragma once

#include <cstddef>

#include "platform/tls_session.h"

namespace vesp {

// As Platform::tls_start, tls_send and tls_close.
TlsFailure tls_library_start(int handle, const TlsOptions& options, char* reason, size_t size);
bool tls_library_send(int handle, const char* data, size_t length);
bool tls_library_close(int handle, char* reason, size_t size);

}  // namespace vesp
