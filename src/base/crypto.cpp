/*
 * Wraps OpenSSL's EVP digest calls in an incremental hash and builds the one-shot and stream
 * digests on it, so they share one Write and Sum path. The digest context is ready from
 * construction on and Sum readies it again. Random bytes come from RAND_bytes and share no state
 * with the hash.
 */
#include "base/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "base/format.h"

namespace ostrel::base {

struct SHA256Hash::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

SHA256Hash::SHA256Hash() : s_(std::make_unique<State>()) { EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr); }

SHA256Hash::~SHA256Hash() = default;

void SHA256Hash::Write(std::string_view piece) {
  if (!piece.empty()) EVP_DigestUpdate(s_->ctx, piece.data(), piece.size());
}

std::string SHA256Hash::Sum() {
  std::string out(32, '\0');
  unsigned len = 0;
  EVP_DigestFinal_ex(s_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
  // A finalized context takes no more data until it is initialised again; this lets the next Write
  // begin a new digest.
  EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr);
  return out;
}

std::string SHA256(std::string_view data) {
  SHA256Hash h;
  h.Write(data);
  return h.Sum();
}

Result<std::string> SHA256(Reader& r) {
  SHA256Hash h;
  std::string buf(64 << 10, '\0');
  for (;;) {
    auto n = r.Read(buf.data(), buf.size());
    if (!n) {
      if (Is(n.error(), ErrEOF)) return h.Sum();
      return Fail(n.error());
    }
    h.Write(std::string_view(buf.data(), *n));
  }
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t done = 0; done < n;) {
    // RAND_bytes takes an int count, so a request above INT_MAX is filled in several steps.
    int step = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), step) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return Fail(Errorf("random bytes: %s", buf));
    }
    done += static_cast<size_t>(step);
  }
  return out;
}

}  // namespace ostrel::base
