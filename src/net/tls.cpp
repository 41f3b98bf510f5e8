// TLS on a connection, over OpenSSL. The socket stays non-blocking: waits
// happen in poll outside the OpenSSL lock, so a reader waiting for data never
// keeps a writer out, and OpenSSL is never entered from two threads at once.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/format.h"
#include "net/conn.h"
#include "net/roots.h"

namespace ostrel::net {

namespace {

// Gives OpenSSL the bytes that were taken off the socket before the handshake, then reads the
// socket itself. With 5 such bytes left and n = 16 it returns those 5 alone, and the next call
// goes to recv. An empty non-blocking socket returns 0 with the retry flag set, which
// SSL_get_error reports as SSL_ERROR_WANT_READ, so the callers wait instead of failing.
int prefixRead(BIO* b, char* out, size_t n, size_t* got) {
  auto* px = static_cast<Conn::Prefix*>(BIO_get_data(b));
  // A retry flag left from an earlier call would make a final error look like one worth waiting
  // for.
  BIO_clear_retry_flags(b);
  if (px->pos < px->data.size()) {
    size_t k = std::min(n, px->data.size() - px->pos);
    std::memcpy(out, px->data.data() + px->pos, k);
    px->pos += k;
    *got = k;
    return 1;
  }
  for (;;) {
    ssize_t r = ::recv(px->fd, out, n, 0);
    if (r > 0) {
      *got = static_cast<size_t>(r);
      return 1;
    }
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return 0;
  }
}

// A short send still counts as success: *put tells OpenSSL how much went out, and it offers the
// rest again. A full socket buffer sets the retry flag, which surfaces as SSL_ERROR_WANT_WRITE.
int sockWrite(BIO* b, const char* in, size_t n, size_t* put) {
  auto* px = static_cast<Conn::Prefix*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  for (;;) {
    // MSG_NOSIGNAL: a peer gone away is an error here, never a SIGPIPE.
    ssize_t r = ::send(px->fd, in, n, MSG_NOSIGNAL);
    if (r >= 0) {
      *put = static_cast<size_t>(r);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return 0;
  }
}

// OpenSSL flushes its BIO during the handshake and does not go on after a result of 0, so flush
// has to answer 1 although nothing is buffered here.
long prefixCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* prefixMethod() {
  // Built once, on first use, and shared by every connection; the static's initialisation is
  // thread-safe. The table is never freed, so BIOs may refer to it for as long as the process
  // runs.
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel socket");
    BIO_meth_set_read_ex(bm, prefixRead);
    BIO_meth_set_write_ex(bm, sockWrite);
    BIO_meth_set_ctrl(bm, prefixCtrl);
    // OpenSSL refuses to read or write a BIO whose init flag is unset. No destroy callback is
    // registered, because the BIO owns neither the socket nor the Prefix it points to.
    BIO_meth_set_create(bm, [](BIO* b) {
      BIO_set_init(b, 1);
      return 1;
    });
    return bm;
  }();
  return m;
}

// Takes the oldest entry of this thread's error queue, which is usually the root cause, and drops
// the rest so that they cannot be blamed on a later call.
std::string sslErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Adds to the roots the context already holds rather than replacing them. The store takes its own
// reference to each certificate, so ours is released at once.
base::Status addPEMRoots(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, x);
    X509_free(x);
    ++added;
  }
  BIO_free(bio);
  // The loop ends when PEM finds no further certificate, which leaves an error in the queue even
  // on success.
  ERR_clear_error();
  if (added == 0) return base::Fail(base::Error("tls: no certificate in the root CAs"));
  return {};
}

// Expects the leaf first in CertPEM; the certificates after it are sent as its chain. The leaf is
// installed before the key, so that the key can be checked against it.
base::Status useCertificate(SSL_CTX* ctx, const TLSConfig& cfg) {
  BIO* bio = BIO_new_mem_buf(cfg.CertPEM.data(), static_cast<int>(cfg.CertPEM.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  if (!leaf) {
    BIO_free(bio);
    return base::Fail(base::Errorf("tls: certificate: %s", sslErrorText()));
  }
  SSL_CTX_use_certificate(ctx, leaf);
  X509_free(leaf);
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    SSL_CTX_add_extra_chain_cert(ctx, x);  // takes ownership
  }
  BIO_free(bio);
  ERR_clear_error();
  BIO* kbio = BIO_new_mem_buf(cfg.KeyPEM.data(), static_cast<int>(cfg.KeyPEM.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
  BIO_free(kbio);
  if (!key) return base::Fail(base::Errorf("tls: private key: %s", sslErrorText()));
  int ok = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  // Catches a key that parses but does not belong to the leaf, here rather than in the first
  // handshake.
  if (ok != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return base::Fail(base::Errorf("tls: private key: %s", sslErrorText()));
  }
  return {};
}

// The ALPN list in its wire form: each name after its length byte.
base::Result<std::string> alpnWire(const std::vector<std::string>& names) {
  // {"h2", "http/1.1"} becomes 02 "h2" 08 "http/1.1", 12 bytes in all. The length has to fit one
  // byte, hence the limit of 255. An empty list gives an empty string, which handshake takes as no
  // ALPN at all.
  std::string out;
  for (const auto& n : names) {
    if (n.empty() || n.size() > 255) return base::Fail(base::Errorf("tls: bad application protocol name %q", n));
    out.push_back(static_cast<char>(n.size()));
    out.append(n);
  }
  return out;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The server's choice: the first protocol of the client's offer (its order
// of preference) that the server accepts; no overlap ends the handshake with
// the standard alert.
int selectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
               void* arg) {
  // Both lists are in wire form, so each index moves by a length byte plus the name. If the client
  // offers h2 then http/1.1 and only http/1.1 is accepted, i = 0 finds no match, i moves to 3, and
  // the 8-byte name there is chosen.
  const auto* accepted = static_cast<const std::string*>(arg);
  for (unsigned i = 0; i < inlen;) {
    unsigned len = in[i];
    // A length that runs past the end of the offer stops the scan before memcmp could read beyond
    // it.
    if (i + 1 + len > inlen) break;
    for (size_t j = 0; j < accepted->size();) {
      unsigned alen = static_cast<unsigned char>((*accepted)[j]);
      if (alen == len && std::memcmp(accepted->data() + j + 1, in + i + 1, len) == 0) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      j += 1 + alen;
    }
    i += 1 + len;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Accepts only the full textual forms: "::1" is an address, while "[::1]" counts as a host name.
// The 16 bytes hold the larger IPv6 result.
bool isIPAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

bool Conn::IsTLS() const { return tls_; }

std::string Conn::Protocol() const { return tls_ ? protocol_ : std::string(); }

base::Status Conn::StartTLSClient(const TLSConfig& cfg, std::string_view readAhead, Deadline d) {
  return handshake(false, cfg, readAhead, d);
}

base::Status Conn::StartTLSServer(const TLSConfig& cfg, std::string_view readAhead, Deadline d) {
  return handshake(true, cfg, readAhead, d);
}

// Runs either role to completion and installs the session in the connection only at the end; on a
// failure the guards free what was built and tls_ stays false. The deadline d is handed to each
// wait.
base::Status Conn::handshake(bool server, const TLSConfig& cfg, std::string_view readAhead, Deadline d) {
  if (auto st = enter(); !st) return st;
  // Pairs the successful enter() with leave() on every return below.
  struct Leave {
    Conn* c;
    ~Leave() { c->leave(); }
  } guard{this};
  if (tls_) return base::Fail(base::Error("tls: connection is already protected"));
  // Without a name the chain could be verified but not tied to the intended host.
  if (!server && cfg.ServerName.empty()) return base::Fail(base::Error("tls: no server name to verify"));
  auto alpn = alpnWire(cfg.ALPN);
  if (!alpn) return base::Fail(alpn.error());

  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (!ctx) return base::Fail(base::Errorf("tls: %s", sslErrorText()));
  // SSL_new takes its own reference to the context, so this guard may drop ours when the function
  // returns.
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctxGuard(ctx, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The protocols above frame their own data, so a missing close_notify reads
  // as the end of the stream, as a plain socket's end does.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // With partial writes SSL_write_ex may succeed after one record, which is why sslWrite advances
  // by the count it gets back.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (server) {
    if (auto st = useCertificate(ctx, cfg); !st) return st;
    // The callback keeps a pointer to the local alpn, which therefore has to outlive the handshake
    // loop.
    if (!alpn->empty()) SSL_CTX_set_alpn_select_cb(ctx, selectALPN, &*alpn);
  } else {
#ifdef _WIN32
    AddSystemRoots(ctx);
#else
    SSL_CTX_set_default_verify_paths(ctx);
#endif
    // These roots come on top of the system's, so either set can vouch for the server.
    if (!cfg.RootCAsPEM.empty()) {
      if (auto st = addPEMRoots(ctx, cfg.RootCAsPEM); !st) return st;
    }
    // Makes a failed verification end the client's handshake. The server role does not ask for a
    // client certificate.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }

  SSL* ssl = SSL_new(ctx);
  if (!ssl) return base::Fail(base::Errorf("tls: %s", sslErrorText()));
  std::unique_ptr<SSL, void (*)(SSL*)> sslGuard(ssl, SSL_free);
  if (!server) {
    // An address is matched against the certificate's IP entries and is not sent as SNI, which
    // carries host names only. A host name is used for both: SNI lets the server pick a
    // certificate, and SSL_set1_host checks the one it sends.
    if (isIPAddress(cfg.ServerName)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), cfg.ServerName.c_str());
    } else {
      SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(cfg.ServerName.c_str()));
      SSL_set1_host(ssl, cfg.ServerName.c_str());
    }
    // Unlike most OpenSSL calls, SSL_set_alpn_protos returns 0 on success.
    if (!alpn->empty() &&
        SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(alpn->data()),
                            static_cast<unsigned>(alpn->size())) != 0) {
      return base::Fail(base::Errorf("tls: %s", sslErrorText()));
    }
  }
  // The BIO keeps a raw pointer to this object, so it must stay at the same address for as long as
  // the session does I/O; moving the unique_ptr into prefix_ later does not relocate it.
  auto prefix = std::make_unique<Prefix>();
  prefix->data = std::string(readAhead);
  prefix->fd = fd_;
  BIO* bio = BIO_new(prefixMethod());
  BIO_set_data(bio, prefix.get());
  // The session takes over the BIO. As the same one serves both directions, a single reference is
  // consumed and it must not be freed here.
  SSL_set_bio(ssl, bio, bio);

  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a stale entry could turn a plain
    // WANT_READ into a fatal error.
    ERR_clear_error();
    int r = server ? SSL_accept(ssl) : SSL_connect(ssl);
    if (r == 1) break;
    int err = SSL_get_error(ssl, r);
    base::Status st;
    if (err == SSL_ERROR_WANT_READ) {
      st = waitReady(kRead, POLLIN, d);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      st = waitReady(kWrite, POLLOUT, d);
    } else {
      // A connection closed in the meantime reports ErrClosed, whatever error OpenSSL met because
      // of it.
      if (IsClosed()) return base::Fail(ErrClosed);
      // Asked before the error queue, since it names the cause, such as an expired certificate or
      // a host name mismatch.
      long vr = SSL_get_verify_result(ssl);
      if (!server && vr != X509_V_OK) {
        return base::Fail(base::Errorf("tls: certificate verify failed: %s", X509_verify_cert_error_string(vr)));
      }
      // Peeking leaves the entry in place for sslErrorText below. The first code arises where the
      // server finds no overlap, the second where the client receives the server's alert.
      int reason = ERR_GET_REASON(ERR_peek_error());
      if (!cfg.ALPN.empty() && (reason == SSL_R_NO_APPLICATION_PROTOCOL ||
                                reason == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL)) {
        ERR_clear_error();
        if (server) {
          return base::Fail(base::Errorf("tls: handshake: the client offers none of the application protocols %s",
                                         joinNames(cfg.ALPN)));
        }
        return base::Fail(base::Errorf("tls: handshake: the server accepts none of the application protocols %s",
                                       joinNames(cfg.ALPN)));
      }
      if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        int e = errno;
        if (e == 0) return base::Fail(base::Errorf("tls: handshake: %w", base::ErrUnexpectedEOF));
        return base::Fail(base::Errorf("tls: handshake: %s", std::strerror(e)));
      }
      return base::Fail(base::Errorf("tls: handshake: %s", sslErrorText()));
    }
    if (!st) return base::Fail(base::Errorf("tls: handshake: %w", st.error()));
  }
  const unsigned char* proto = nullptr;
  unsigned protoLen = 0;
  SSL_get0_alpn_selected(ssl, &proto, &protoLen);
  // proto is null when no protocol was agreed, which leaves protocol_ empty.
  protocol_.assign(reinterpret_cast<const char*>(proto), proto ? protoLen : 0);
  std::lock_guard sl(sslMu_);
  ssl_ = sslGuard.release();
  prefix_ = std::move(prefix);
  tls_ = true;
  return {};
}

// Tries OpenSSL first and polls only when it asks for more, because decrypted data may already sit
// in its buffer where poll would not show it. The closed flag and the deadline are checked again
// on every round, so a deadline that has passed fails the read even if data is ready.
base::Result<size_t> Conn::sslRead(char* p, size_t n) {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return base::Fail(ErrClosed);
      if (deadline_[kRead] && clock_.load()->Now() >= *deadline_[kRead]) {
        return base::Fail(base::Errorf("read: %w", ErrTimeout));
      }
    }
    size_t got = 0;
    int r, err = 0;
    std::string why;
    {
      std::lock_guard sl(sslMu_);
      ERR_clear_error();
      r = SSL_read_ex(ssl_, p, n, &got);
      if (r != 1) {
        err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_SSL) why = sslErrorText();
      }
    }
    // A writer that met WANT_READ waits for what this read may have processed.
    if (writerWantsRead_) wake(kWrite);
    if (r == 1) return got;
    switch (err) {
      case SSL_ERROR_WANT_READ:
        if (auto st = waitReady(kRead, POLLIN); !st) return base::Fail(st.error());
        continue;
      case SSL_ERROR_WANT_WRITE:
        // Reading can require sending first, for instance during a key update. The wait still
        // belongs to the read side, although it is for the socket to become writable.
        if (auto st = waitReady(kRead, POLLOUT); !st) return base::Fail(st.error());
        continue;
      // The peer ended the stream with close_notify, which is a normal end of data.
      case SSL_ERROR_ZERO_RETURN:
        return base::Fail(IsClosed() ? ErrClosed : base::ErrEOF);
      case SSL_ERROR_SYSCALL: {
        int e = errno;
        if (IsClosed()) return base::Fail(ErrClosed);
        if (e == 0) return base::Fail(base::ErrEOF);
        if (e == ECONNRESET || e == EPIPE) {
          return base::Fail(base::Error(base::Sprintf("read: %s", std::strerror(e)), {ErrReset}));
        }
        return base::Fail(base::Errorf("read: %s", std::strerror(e)));
      }
      default:
        if (IsClosed()) return base::Fail(ErrClosed);
        return base::Fail(base::Errorf("tls: read: %s", why.empty() ? std::string("error") : why));
    }
  }
}

// Returns only when all of s was accepted or an error occurred; after an error, part of s may
// already have been sent. An empty s succeeds without any check and without writing a record.
base::Status Conn::sslWrite(std::string_view s) {
  while (!s.empty()) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return base::Fail(ErrClosed);
      if (deadline_[kWrite] && clock_.load()->Now() >= *deadline_[kWrite]) {
        return base::Fail(base::Errorf("write: %w", ErrTimeout));
      }
    }
    size_t done = 0;
    int r, err = 0;
    bool pending;
    std::string why;
    {
      std::lock_guard sl(sslMu_);
      ERR_clear_error();
      r = SSL_write_ex(ssl_, s.data(), s.size(), &done);
      if (r != 1) {
        err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_SSL) why = sslErrorText();
      }
      // Sampled under the lock, because the reader may drain the buffer as soon as it is released.
      pending = SSL_has_pending(ssl_) == 1;
    }
    // This write may have pulled application data into OpenSSL's buffer,
    // where the reader's poll cannot see it.
    if (pending) wake(kRead);
    // With full 16384-byte records, 40000 bytes take three rounds: 16384, 16384 and 7232.
    if (r == 1) {
      s.remove_prefix(done);
      continue;
    }
    switch (err) {
      case SSL_ERROR_WANT_WRITE:
        if (auto st = waitReady(kWrite, POLLOUT); !st) return st;
        continue;
      case SSL_ERROR_WANT_READ: {
        writerWantsRead_ = true;
        auto st = waitReady(kWrite, POLLIN);
        writerWantsRead_ = false;
        if (!st) return st;
        continue;
      }
      case SSL_ERROR_SYSCALL: {
        int e = errno;
        if (IsClosed()) return base::Fail(ErrClosed);
        if (e == ECONNRESET || e == EPIPE || e == 0) {
          return base::Fail(base::Error(base::Sprintf("write: %s", std::strerror(e ? e : EPIPE)), {ErrReset}));
        }
        return base::Fail(base::Errorf("write: %s", std::strerror(e)));
      }
      default:
        if (IsClosed()) return base::Fail(ErrClosed);
        return base::Fail(base::Errorf("tls: write: %s", why.empty() ? std::string("error") : why));
    }
  }
  return {};
}

}  // namespace ostrel::net
