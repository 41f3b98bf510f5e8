// The Secret Service through libsecret's synchronous calls: they run their
// own main context, so the engine's threads can use them without an event loop.
#ifndef _WIN32

#include <libsecret/secret.h>

#include "base/format.h"
#include "platform/passwords.h"

namespace ostrel::platform {
namespace {

// The attribute names here must match those passed to the store, lookup and clear calls, since
// libsecret checks them against the schema. The entry with the null name ends the list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "dev.ostrel.mail",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes over err and frees it, so the text is copied first and callers must not use err
// afterwards. A null err is allowed and gives "unknown failure".
base::Error StoreError(const char* what, GError* err) {
  std::string text = err && err->message ? err->message : "unknown failure";
  if (err) g_error_free(err);
  return base::Errorf("%s in the secret store (Secret Service): %s", what, text);
}

}  // namespace

base::Status Keychain::Delete(int64_t account) {
  std::string entry = SecretEntry(account);
  GError* err = nullptr;
  // False with no error means there was nothing to remove, which is fine.
  secret_password_clear_sync(Schema(), nullptr, &err, "service", kSecretService, "account", entry.c_str(), nullptr);
  if (err) return base::Fail(StoreError("delete", err));
  return {};
}

base::Result<std::string> Keychain::Get(int64_t account) {
  std::string entry = SecretEntry(account);
  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(Schema(), nullptr, &err, "service", kSecretService,
                                                          "account", entry.c_str(), nullptr);
  if (err) return base::Fail(StoreError("read", err));
  // No value and no error means no such entry; wrapping ErrNotFound lets callers tell this from a
  // failing store.
  if (!value) return base::Fail(base::Errorf("%s: %w", entry, ErrNotFound));
  gsize len = 0;
  const gchar* bytes = secret_value_get(value, &len);
  // Copies by length, so zero bytes in the secret survive. It has to happen before the unref, as
  // bytes belongs to value.
  std::string out(bytes, len);
  secret_value_unref(value);
  return out;
}

base::Status Keychain::Set(int64_t account, const std::string& secret) {
  if (auto st = CheckSecretSize(account, secret); !st) return st;
  std::string entry = SecretEntry(account);
  // The label is what keyring programs show; lookups go by the attributes, so its wording does not
  // affect them.
  std::string label = "Ostrel " + entry;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* err = nullptr;
  // An entry with the same attributes is replaced, so setting an account's secret again leaves one
  // entry.
  gboolean ok = secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                  &err, "service", kSecretService, "account", entry.c_str(), nullptr);
  // Released before the result is checked, so the failure path does not leak it.
  secret_value_unref(value);
  if (err || !ok) return base::Fail(StoreError("write", err));
  return {};
}

}  // namespace ostrel::platform

#endif
