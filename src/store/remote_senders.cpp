// Senders whose messages may show remote content.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

// Keeps a list of sender addresses, matched without regard to ASCII case; a failed connection,
// query or step reads as not allowed.
bool Store::RemoteAllowed(std::string_view email) const {
  auto r = reader();
  if (!r) return false;
  auto st = (*r)->query("SELECT count(*) FROM remote_allowed WHERE email = ? COLLATE NOCASE", email);
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->i64(0) > 0;
}

base::Status Store::SetRemoteAllowed(std::string_view email, bool allowed) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  // Removal ignores case like the lookup, so "ANN" also deletes a row stored as "ann".
  auto n = allowed ? (*w)->exec("INSERT OR IGNORE INTO remote_allowed(email) VALUES(?)", email)
                   : (*w)->exec("DELETE FROM remote_allowed WHERE email = ? COLLATE NOCASE", email);
  if (!n) return base::Fail(n.error());
  return {};
}

}  // namespace ostrel::store
