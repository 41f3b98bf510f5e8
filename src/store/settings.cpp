// Key/value settings. The store gives the values no meaning.
#include "base/log.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace ostrel::store {

std::string Store::Setting(std::string_view key, std::string_view def) const {
  auto read = [&]() -> base::Result<std::optional<std::string>> {
    auto r = reader();
    if (!r) return base::Fail(r.error());
    auto st = (*r)->query("SELECT value FROM settings WHERE key = ?", key);
    if (!st) return base::Fail(st.error());
    auto row = st->step();
    if (!row) return base::Fail(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(st->text(0));
  };
  auto v = read();
  if (!v) {
    // Callers cannot act on the failure, but it should not pass unseen.
    base::Logf("store: setting %q: %v", key, v.error());
    return std::string(def);
  }
  return v->has_value() ? **v : std::string(def);
}

base::Status Store::SetSetting(std::string_view key, std::string_view value) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto r = (*w)->exec(
      "INSERT INTO settings(key, value) VALUES(?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
  if (!r) return base::Fail(r.error());
  return {};
}

}  // namespace ostrel::store
