// Mail accounts.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// scanAccount reads these by position, so both must change together; a new column belongs at the
// end, or the indexes after it shift.
constexpr std::string_view kAccountColumns =
    "id, name, display_name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
    "smtp_security, signature, color, sort, created_at, auth, picture";

// Reads the 17 account columns.
Account scanAccount(const sql::Stmt& st) {
  Account a;
  a.ID = st.i64(0);
  a.Name = st.text(1);
  a.DisplayName = st.text(2);
  a.Email = st.text(3);
  a.Username = st.text(4);
  a.IMAP.Host = st.text(5);
  a.IMAP.Port = static_cast<int>(st.i64(6));
  a.IMAP.Security = st.text(7);
  a.SMTP.Host = st.text(8);
  a.SMTP.Port = static_cast<int>(st.i64(9));
  a.SMTP.Security = st.text(10);
  a.Signature = st.text(11);
  a.Color = st.text(12);
  a.Sort = st.i64(13);
  a.CreatedAt = timeOf(st.i64(14));
  a.Auth = st.text(15);
  a.Picture = st.text(16);
  return a;
}

}  // namespace

// Accounts with the same sort value come in id order, which keeps the list stable between calls.
base::Result<std::vector<store::Account>> Store::Accounts() const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(std::string("SELECT ") + std::string(kAccountColumns) + " FROM accounts ORDER BY sort, id");
  if (!st) return base::Fail(st.error());
  std::vector<store::Account> out;
  // A failure halfway discards the rows read so far; the caller gets the full list or an error.
  if (auto s = st->each([&](sql::Stmt& row) { out.push_back(scanAccount(row)); }); !s) return base::Fail(s.error());
  return out;
}

base::Result<store::Account> Store::Account(int64_t id) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(std::string("SELECT ") + std::string(kAccountColumns) + " FROM accounts WHERE id = ?", id);
  if (!st) return base::Fail(st.error());
  // Three outcomes: an error, no row (ErrNotFound), or a row, which scanAccount reads while the
  // statement still stands on it.
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNotFound);
  return scanAccount(*st);
}

// An ID of 0 inserts a new account, any other updates that one; both ways the result is the
// account's id.
base::Result<int64_t> Store::SaveAccount(const store::Account& a) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  if (a.ID != 0) {
    // sort and created_at are not in the list, so a.Sort and a.CreatedAt have no effect on an
    // existing account.
    auto n = (*w)->exec(
        "UPDATE accounts SET name = ?, display_name = ?, email = ?, username = ?, imap_host = ?, imap_port = ?, "
        "imap_security = ?, smtp_host = ?, smtp_port = ?, smtp_security = ?, signature = ?, color = ?, "
        "auth = ?, picture = ? WHERE id = ?",
        a.Name, a.DisplayName, a.Email, a.Username, a.IMAP.Host, a.IMAP.Port, a.IMAP.Security, a.SMTP.Host,
        a.SMTP.Port, a.SMTP.Security, a.Signature, a.Color, a.Auth, a.Picture, a.ID);
    if (!n) return base::Fail(n.error());
    // Saving an account that is gone must not look like success.
    if (*n == 0) return base::Fail(ErrNotFound);
    return a.ID;
  }
  // A creation time given by the caller is kept; only a zero one becomes the current time.
  base::Time created = a.CreatedAt.IsZero() ? base::Time::Now() : a.CreatedAt;
  // With last at 7 and 5 the highest id still present, the new id is 8, so a deleted account's id
  // is not given out again. The coalesce calls turn the NULL of an empty table into 0. sort
  // becomes one more than the highest, which puts the new account at the end of the list whatever
  // a.Sort says; the first account gets 1.
  auto n = (*w)->exec(
      // Past every id ever given (account_ids), not only past those still there.
      "INSERT INTO accounts(id, name, display_name, email, username, imap_host, imap_port, imap_security, "
      "smtp_host, smtp_port, smtp_security, signature, color, auth, picture, created_at, sort) "
      "VALUES((SELECT max(last, (SELECT coalesce(max(id), 0) FROM accounts)) + 1 FROM account_ids), "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, (SELECT coalesce(max(sort), 0) + 1 FROM accounts))",
      a.Name, a.DisplayName, a.Email, a.Username, a.IMAP.Host, a.IMAP.Port, a.IMAP.Security, a.SMTP.Host,
      a.SMTP.Port, a.SMTP.Security, a.Signature, a.Color, a.Auth, a.Picture, unix(created));
  if (!n) return base::Fail(n.error());
  // The statement itself worked out the id, so it is read back from the same connection.
  return (*w)->lastInsertRowid();
}

// Writes the picture column alone, so a caller need not load the account and cannot overwrite its
// other fields with old values.
base::Status Store::SetAccountPicture(int64_t id, std::string_view picture) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE accounts SET picture = ? WHERE id = ?", picture, id);
  if (!n) return base::Fail(n.error());
  return {};
}

// Both deletes run on the one connection that tx passes in, and the first failure is returned to
// tx without trying the next step.
base::Status Store::DeleteAccount(int64_t id) {
  return tx([&](sql::Conn& c) -> base::Status {
    // Bodies first: otherwise every deleted holder would hand its body to
    // the next copy of the same account, only for that one to go too.
    auto n = c.exec("DELETE FROM bodies WHERE message_id IN (SELECT id FROM messages WHERE account_id = ?)", id);
    if (!n) return base::Fail(n.error());
    n = c.exec("DELETE FROM accounts WHERE id = ?", id);
    if (!n) return base::Fail(n.error());
    return {};
  });
}

}  // namespace ostrel::store
