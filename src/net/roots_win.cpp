// The Windows certificate store's trusted roots for OpenSSL.
#ifdef _WIN32

#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

#include "net/roots.h"

namespace ostrel::net {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Read once: the store changes rarely, and a connection should not pay for
// hundreds of certificates. Kept to the end of the process.
const std::vector<std::unique_ptr<X509, X509Free>>& systemRoots() {
  static const auto* roots = [] {
    auto* out = new std::vector<std::unique_ptr<X509, X509Free>>;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return out;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
      if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
      const unsigned char* der = cert->pbCertEncoded;
      if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) out->emplace_back(x);
    }
    CertCloseStore(store, 0);
    return out;
  }();
  return *roots;
}

}  // namespace

int AddSystemRoots(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  for (const auto& x : systemRoots()) {
    if (X509_STORE_add_cert(store, x.get()) == 1) ++added;
  }
  return added;
}

}  // namespace ostrel::net

#endif
