// The roots TLS trusts. OpenSSL's default folders on Windows are paths fixed
// when OpenSSL was built, which a non-administrator can often create, so
// there the system's own store is read instead.
#pragma once
#ifdef _WIN32

#include <openssl/ssl.h>

namespace ostrel::net {

// Adds the certificates of the Windows "ROOT" store (read once per process,
// at the first call) to ctx's store. Returns how many were added.
int AddSystemRoots(SSL_CTX* ctx);

}  // namespace ostrel::net

#endif
