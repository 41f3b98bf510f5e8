// Test certificates made with OpenSSL: a private CA and a leaf for
// "localhost" and 127.0.0.1 signed by it. Header-only so that other
// components' tests can include it.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ostrel::testing {

// Plain PEM text, so users hold no OpenSSL objects. Clients trust CAPEM, while a server presents
// CertPEM and signs with KeyPEM. The CA's own key is not kept, so no further leaf can be issued
// from the same CA.
struct TestCerts {
  std::string CAPEM;
  std::string CertPEM;  // leaf, then the CA
  std::string KeyPEM;
};

namespace detail {

// The memory BIO owns the bytes that data points to, so they are copied into the string before
// BIO_free. The certificate stays the caller's.
inline std::string toPEM(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// The null cipher and passphrase write the private key unencrypted, so servers can load it without
// a password.
inline std::string keyPEM(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// The context tells OpenSSL which certificates are issuer and subject while it parses value.
// X509_add_ext stores a copy, so the extension is freed here; -1 appends it.
inline void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed certificate: x is then its own issuer and key signs it. A leaf
// needs a non-null san. The caller frees the result.
inline X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca,
                      const char* san) {
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago, which tolerates small clock differences, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : x;
  if (ca) {
    addExt(x, iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(x, iss, NID_basic_constraints, "CA:FALSE");
    addExt(x, iss, NID_ext_key_usage, "serverAuth");
    addExt(x, iss, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers the names, dates and extensions set above.
  X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
  return x;
}

}  // namespace detail

// A fresh CA and a leaf certificate for the given names (an OpenSSL
// subjectAltName value).
inline TestCerts MakeTestCerts(const char* san = "DNS:localhost,IP:127.0.0.1") {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* leafKey = EVP_EC_gen("P-256");
  X509* ca = detail::makeCert(caKey, "Ostrel Test CA", nullptr, nullptr, 1, true, nullptr);
  X509* leaf = detail::makeCert(leafKey, "localhost", ca, caKey, 2, false, san);
  TestCerts out;
  out.CAPEM = detail::toPEM(ca);
  out.CertPEM = detail::toPEM(leaf) + out.CAPEM;
  out.KeyPEM = detail::keyPEM(leafKey);
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leafKey);
  EVP_PKEY_free(caKey);
  return out;
}

}  // namespace ostrel::testing
