// Identities: further addresses an account sends under, entered by hand or
// imported from the provider's send-as list.
#include <set>

#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Reads and writes the identities table, and fills in an account's display name. Lookups borrow a
// reader and share one query helper. Writes of one statement use the writer directly, while saving
// and syncing run several dependent statements inside tx. Both of those first look up the
// account's main address, so neither stores it as an identity. Syncing updates and deletes rows
// whose source is 'gmail' and leaves the others alone.
constexpr std::string_view kIdentityColumns = "id, account_id, email, name, reply_to, signature_id, source, sort";

// Column positions follow kIdentityColumns, so a change to that list must be made here too.
Identity scanIdentity(const sql::Stmt& st) {
  Identity i;
  i.ID = st.i64(0);
  i.AccountID = st.i64(1);
  i.Email = st.text(2);
  i.Name = st.text(3);
  i.ReplyTo = st.text(4);
  // A NULL leaves SignatureID unset, which keeps "no signature" apart from an id.
  if (!st.isNull(5)) i.SignatureID = st.i64(5);
  i.Source = st.text(6);
  i.Sort = st.i64(7);
  return i;
}

// The where text is pasted into the statement, so it must be fixed text with exactly one "?" for
// arg. The id breaks ties between equal sort values.
base::Result<std::vector<Identity>> identities(sql::Conn& c, std::string_view where, int64_t arg) {
  auto st = c.query(std::string("SELECT ") + std::string(kIdentityColumns) + " FROM identities " +
                        std::string(where) + " ORDER BY account_id, sort, id",
                    arg);
  if (!st) return base::Fail(st.error());
  std::vector<Identity> out;
  if (auto s = st->each([&](sql::Stmt& row) { out.push_back(scanIdentity(row)); }); !s) return base::Fail(s.error());
  return out;
}

// The account's main address; ErrNoRows when the account is gone.
base::Result<std::string> accountEmail(sql::Conn& c, int64_t accountID) {
  auto st = c.query("SELECT email FROM accounts WHERE id = ?", accountID);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNoRows);
  return st->text(0);
}

}  // namespace

base::Result<std::vector<store::Identity>> Store::Identities(int64_t accountID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return identities(**r, "WHERE account_id = ?", accountID);
}

base::Result<std::map<int64_t, std::vector<store::Identity>>> Store::AllIdentities() const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  // With 0 bound the condition holds for every row, so the one-argument helper reads all accounts.
  auto list = identities(**r, "WHERE ? = 0", 0);
  if (!list) return base::Fail(list.error());
  std::map<int64_t, std::vector<store::Identity>> out;
  // Rows arrive in list order, so each vector keeps it. An account without identities gets no key.
  for (auto& i : *list) out[i.AccountID].push_back(std::move(i));
  return out;
}

base::Result<int64_t> Store::SaveIdentity(const store::Identity& identity) {
  std::string email(base::TrimSpace(identity.Email));
  // A bare address only: a display name or angle brackets here would end up
  // inside the From line the composer builds from Name and Email.
  auto parsed = mime::parseMailboxStrict(email);
  if (email.empty() || !parsed || parsed->Email != email) {
    return base::Fail(base::Error("escribe una dirección de correo válida"));
  }
  if (!identity.ReplyTo.empty() && !mime::parseMailboxStrict(identity.ReplyTo)) {
    return base::Fail(base::Error("escribe una dirección de respuesta válida"));
  }
  // An edit rewrites the source too, so a caller changing an imported row must pass its source
  // along or the row becomes IdentityManual.
  std::string source = identity.Source.empty() ? std::string(IdentityManual) : identity.Source;
  int64_t id = identity.ID;
  auto st = tx([&](sql::Conn& c) -> base::Status {
    auto main = accountEmail(c, identity.AccountID);
    if (!main) return base::Fail(main.error());
    if (base::EqualFold(email, *main)) return base::Fail(base::Error("la dirección principal ya está disponible"));
    if (identity.SignatureID) {
      auto q = c.query("SELECT account_id FROM signatures WHERE id = ?", *identity.SignatureID);
      if (!q) return base::Fail(q.error());
      auto row = q->step();
      if (!row) return base::Fail(row.error());
      if (!*row) return base::Fail(ErrNoRows);
      if (q->i64(0) != identity.AccountID) return base::Fail(base::Error("la firma pertenece a otra cuenta"));
    }
    // Id 0 means a new identity; any other id must already exist under this account.
    if (id != 0) {
      auto n = c.exec(
          "UPDATE identities SET email = ?, name = ?, reply_to = ?, signature_id = ?, source = ?, sort = ? "
          "WHERE id = ? AND account_id = ?",
          email, identity.Name, identity.ReplyTo, identity.SignatureID, source, identity.Sort, id,
          identity.AccountID);
      if (!n) return base::Fail(n.error());
      // An identity deleted meanwhile (or of another account) was not saved.
      if (*n == 0) return base::Fail(ErrNotFound);
      return {};
    }
    auto n = c.exec(
        "INSERT INTO identities(account_id, email, name, reply_to, signature_id, source, sort) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        identity.AccountID, email, identity.Name, identity.ReplyTo, identity.SignatureID, source, identity.Sort);
    if (!n) return base::Fail(n.error());
    // Read before anything else is inserted on this connection, which would replace the value.
    id = c.lastInsertRowid();
    return {};
  });
  if (!st) return base::Fail(st.error());
  return id;
}

base::Status Store::DeleteIdentity(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  // The row count is not examined, so deleting an id that does not exist succeeds.
  auto n = (*w)->exec("DELETE FROM identities WHERE id = ?", id);
  if (!n) return base::Fail(n.error());
  return {};
}

// The list is taken as complete: its entries are inserted or updated, then imported rows absent
// from it are deleted. An empty list therefore removes all of the account's imported identities.
base::Status Store::SyncGmailIdentities(int64_t accountID, const std::vector<store::Identity>& list) {
  return tx([&](sql::Conn& c) -> base::Status {
    auto main = accountEmail(c, accountID);
    if (!main) return base::Fail(main.error());
    std::set<std::string> keep;
    for (size_t i = 0; i < list.size(); ++i) {
      std::string email(base::TrimSpace(list[i].Email));
      // Skipped entries stay out of keep but still use up a position: with the main address first,
      // the others get sort 1, 2 and so on.
      if (email.empty() || base::EqualFold(email, *main)) continue;
      keep.insert(base::ToLower(email));
      // A manual identity of the same address stays as the user made it.
      auto n = c.exec(
          "INSERT INTO identities(account_id, email, name, reply_to, source, sort) VALUES(?, ?, ?, ?, 'gmail', ?) "
          "ON CONFLICT(account_id, email) DO UPDATE SET name = excluded.name, reply_to = excluded.reply_to, "
          "sort = excluded.sort WHERE identities.source = 'gmail'",
          accountID, email, list[i].Name, list[i].ReplyTo, static_cast<int64_t>(i));
      if (!n) return base::Fail(n.error());
    }
    // Ids are gathered first and deleted once the query is closed, so the table does not change
    // under a running read.
    std::vector<int64_t> gone;
    {
      auto st = c.query("SELECT id, email FROM identities WHERE account_id = ? AND source = 'gmail'", accountID);
      if (!st) return base::Fail(st.error());
      auto s = st->each([&](sql::Stmt& row) {
        if (!keep.count(base::ToLower(row.text(1)))) gone.push_back(row.i64(0));
      });
      if (!s) return s;
    }
    for (int64_t id : gone) {
      auto n = c.exec("DELETE FROM identities WHERE id = ?", id);
      if (!n) return base::Fail(n.error());
    }
    return {};
  });
}

base::Status Store::SetAccountDisplayNameIfEmpty(int64_t accountID, std::string_view name) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  // Testing for the empty name inside the update leaves no gap between check and write. A name
  // already set, or an unknown account, changes nothing and still succeeds.
  auto n = (*w)->exec("UPDATE accounts SET display_name = ? WHERE id = ? AND display_name = ''", name, accountID);
  if (!n) return base::Fail(n.error());
  return {};
}

}  // namespace ostrel::store
