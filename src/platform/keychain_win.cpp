// Credential Manager: one generic credential per account, its blob the bytes.
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include "base/format.h"
#include "platform/passwords.h"
#include "platform/text_win.h"

namespace ostrel::platform {
namespace {

// Get, Set and Delete all find the credential by this name; changing its form would leave entries
// already stored out of reach.
std::wstring Target(int64_t account) { return Wide(std::string(kSecretService) + "/" + SecretEntry(account)); }

}  // namespace

base::Status Keychain::Delete(int64_t account) {
  if (CredDeleteW(Target(account).c_str(), CRED_TYPE_GENERIC, 0)) return {};
  DWORD err = GetLastError();
  // Deleting what is not there counts as success, so Delete can be repeated.
  if (err == ERROR_NOT_FOUND) return {};
  return base::Fail(base::Errorf("delete in Credential Manager: %s", LastErrorText(err)));
}

base::Result<std::string> Keychain::Get(int64_t account) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(Target(account).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    DWORD err = GetLastError();
    if (err == ERROR_NOT_FOUND) return base::Fail(base::Errorf("%s: %w", SecretEntry(account), ErrNotFound));
    return base::Fail(base::Errorf("read in Credential Manager: %s", LastErrorText(err)));
  }
  std::string out(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  // Wipes the buffer Windows returned before it is freed; out already has its own copy by then.
  SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  return out;
}

base::Status Keychain::Set(int64_t account, const std::string& secret) {
  if (auto st = CheckSecretSize(account, secret); !st) return st;
  // target and user are locals because cred only points into them, and they must live until
  // CredWriteW returns.
  std::wstring target = Target(account);
  std::wstring user = Wide(SecretEntry(account));
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
  // The field's type is not const, hence the cast; CredWriteW only reads the bytes.
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // Keeps the credential across logins of this user on this computer, without roaming to others.
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return base::Fail(base::Errorf("write in Credential Manager: %s", LastErrorText()));
  return {};
}

}  // namespace ostrel::platform

#endif
