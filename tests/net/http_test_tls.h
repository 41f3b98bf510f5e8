// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost, made in memory for TLS tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace ostrel::net::testing {

// All three are PEM text. The CA's private key is not included and is freed when MakeTestTLS
// returns, so nothing further can be signed by this CA.
struct TestTLS {
  std::string caPEM;    // trust this
  std::string certPEM;  // the server's certificate, signed by the CA
  std::string keyPEM;   // the server's key
};

namespace tlsdetail {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds an extension from OpenSSL's text form. The context supplies both certificates, because
// the key identifiers are worked out from them.
inline void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    // X509_add_ext stores a copy, so the original is still ours to free. The -1 appends at the
    // end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A null issuer makes the certificate its own issuer, and a null issuerKey signs with its own key.
// Together they give the self-signed CA.
inline Cert makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca,
                     long notBeforeOffset = -3600) {
  Cert cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps a slightly slow clock from seeing the certificate as not
  // yet valid. It ends 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeOffset);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* iss = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
  addExt(cert.get(), iss, NID_subject_key_identifier, "hash");
  // Must follow the subject key identifier: a self-signed certificate is its own issuer, and this
  // value is read from that extension.
  addExt(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    // Clients that connect by address match the IP entry here, not the common name.
    addExt(cert.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExt(cert.get(), iss, NID_ext_key_usage, "serverAuth");
  }
  // Signed last, because the signature covers every field and extension set above.
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

inline std::string certPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The pointer refers to memory owned by the BIO, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

inline std::string keyPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and can be loaded without a password.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace tlsdetail

// A new CA and a server certificate it signed.
inline TestTLS MakeTestTLS() {
  using namespace tlsdetail;
  Key caKey(EVP_EC_gen("P-256"));
  Cert ca = makeCert(caKey.get(), "Ostrel Test CA", nullptr, nullptr, 1, true);
  Key leafKey(EVP_EC_gen("P-256"));
  Cert leaf = makeCert(leafKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2, false);
  return TestTLS{certPEM(ca.get()), certPEM(leaf.get()), keyPEM(leafKey.get())};
}

}  // namespace ostrel::net::testing
