/*
 * Keeps account secrets in a map behind a mutex and supplies the entry name and size check for
 * them. Set checks the size before storing, Get returns a copy made under the lock, and a missing
 * account gives an error wrapping ErrNotFound.
 */
#include "platform/passwords.h"

#include "base/format.h"

namespace ostrel::platform {

const base::Error ErrNotFound("secret not found");

std::string SecretEntry(int64_t account) { return base::Sprintf("account-%d", account); }

base::Status CheckSecretSize(int64_t account, const std::string& secret) {
  // Exactly 2560 bytes still passes; 2561 is refused.
  if (secret.size() <= kMaxSecretBytes) return {};
  return base::Fail(base::Errorf("la contraseña o el permiso de la cuenta %d ocupa %d bytes; el llavero admite como mucho 2560",
                                 account, secret.size()));
}

base::Status MemoryPasswords::Delete(int64_t account) {
  std::lock_guard lock(mu_);
  // Erasing an account without an entry also succeeds.
  secrets_.erase(account);
  return {};
}

base::Result<std::string> MemoryPasswords::Get(int64_t account) {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(account);
  if (it == secrets_.end()) return base::Fail(base::Errorf("no password for account %d: %w", account, ErrNotFound));
  return it->second;
}

base::Status MemoryPasswords::Set(int64_t account, const std::string& secret) {
  if (auto st = CheckSecretSize(account, secret); !st) return st;
  std::lock_guard lock(mu_);
  secrets_[account] = secret;
  return {};
}

}  // namespace ostrel::platform
