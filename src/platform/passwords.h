// Where account secrets live: the system's secret store (Keychain) or, in demo
// mode and tests, memory (MemoryPasswords). Safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"

namespace ostrel::platform {

// A Get for an account without an entry fails with this error or one wrapping it.
extern const base::Error ErrNotFound;

// The longest secret any store takes; longer ones are refused, never cut.
inline constexpr size_t kMaxSecretBytes = 2560;

// The service name entries are kept under.
inline constexpr const char* kSecretService = "dev.ostrel.mail";

class Passwords {
 public:
  virtual ~Passwords() = default;
  virtual base::Status Delete(int64_t account) = 0;
  virtual base::Result<std::string> Get(int64_t account) = 0;
  virtual base::Status Set(int64_t account, const std::string& secret) = 0;
};

// The system secret store (the Secret Service here, Credential Manager on
// Windows); entries are named "account-<id>". Holds no state.
class Keychain : public Passwords {
 public:
  base::Status Delete(int64_t account) override;
  base::Result<std::string> Get(int64_t account) override;
  base::Status Set(int64_t account, const std::string& secret) override;
};

class MemoryPasswords : public Passwords {
 public:
  base::Status Delete(int64_t account) override;
  base::Result<std::string> Get(int64_t account) override;
  base::Status Set(int64_t account, const std::string& secret) override;

 private:
  std::mutex mu_;
  std::map<int64_t, std::string> secrets_;
};

// The entry name of an account's secret.
std::string SecretEntry(int64_t account);
// Fails for a secret over kMaxSecretBytes.
base::Status CheckSecretSize(int64_t account, const std::string& secret);

}  // namespace ostrel::platform
