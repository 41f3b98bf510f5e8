// SHA-256 and cryptographically random bytes, over OpenSSL: message ids and
// boundaries, PKCE verifiers and the digests of downloaded models share them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace ostrel::base {

// A SHA-256 digest fed piece by piece (a download hashed as it arrives).
class SHA256Hash {
 public:
  SHA256Hash();
  ~SHA256Hash();
  SHA256Hash(const SHA256Hash&) = delete;
  SHA256Hash& operator=(const SHA256Hash&) = delete;

  void Write(std::string_view piece);
  // The 32-byte digest of everything written; the hash starts over after it.
  std::string Sum();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The 32-byte SHA-256 digest of data.
std::string SHA256(std::string_view data);
// The digest of everything r yields up to its end (ErrEOF); another error of
// r is returned as it is.
Result<std::string> SHA256(Reader& r);

// n bytes from the system's cryptographic random source; fails only when
// that source does, never with weaker bytes.
Result<std::string> RandomBytes(size_t n);

}  // namespace ostrel::base
