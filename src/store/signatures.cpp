// Signatures of an account and templates of the composer.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

// Stores signatures per account and composer templates shared by all accounts. Reads lease a
// reader and collect rows into a vector; single-statement writes lease the writer directly. Saving
// a signature can touch several rows, so it runs in one transaction.
base::Result<std::vector<store::Signature>> Store::Signatures(int64_t accountID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT id, account_id, name, html, default_new, default_reply FROM signatures WHERE account_id = ? ORDER BY id",
      accountID);
  if (!st) return base::Fail(st.error());
  std::vector<store::Signature> out;
  auto s = st->each([&](sql::Stmt& row) {
    // Filled by position: the SELECT's column order must match the field order of Signature, and
    // swapping the two booleans would still compile.
    out.push_back({row.i64(0), row.i64(1), row.text(2), row.text(3), row.boolean(4), row.boolean(5)});
  });
  if (!s) return base::Fail(s.error());
  return out;
}

// Updates when sig.ID is nonzero, inserts when it is 0, and returns the row's id either way.
base::Result<int64_t> Store::SaveSignature(const store::Signature& sig) {
  int64_t id = sig.ID;
  auto st = tx([&](sql::Conn& c) -> base::Status {
    // Marks are cleared across the account before the row is written, since clearing afterwards
    // would wipe the new mark too. If signature 3 was the default and 5 is saved as default, only
    // 5 keeps it.
    if (sig.DefaultNew) {
      auto n = c.exec("UPDATE signatures SET default_new = 0 WHERE account_id = ?", sig.AccountID);
      if (!n) return base::Fail(n.error());
    }
    if (sig.DefaultReply) {
      auto n = c.exec("UPDATE signatures SET default_reply = 0 WHERE account_id = ?", sig.AccountID);
      if (!n) return base::Fail(n.error());
    }
    if (id != 0) {
      auto n = c.exec(
          "UPDATE signatures SET name = ?, html = ?, default_new = ?, default_reply = ? WHERE id = ? AND account_id = ?",
          sig.Name, sig.HTML, sig.DefaultNew, sig.DefaultReply, id, sig.AccountID);
      if (!n) return base::Fail(n.error());
      // A signature deleted meanwhile was not saved; the cleared marks go back too.
      if (*n == 0) return base::Fail(ErrNotFound);
      return {};
    }
    auto n = c.exec("INSERT INTO signatures(account_id, name, html, default_new, default_reply) VALUES(?, ?, ?, ?, ?)",
                    sig.AccountID, sig.Name, sig.HTML, sig.DefaultNew, sig.DefaultReply);
    if (!n) return base::Fail(n.error());
    // Read inside the transaction, before another insert on this connection can change it.
    id = c.lastInsertRowid();
    return {};
  });
  if (!st) return base::Fail(st.error());
  return id;
}

// Deleting an id that does not exist succeeds, as the row count is not checked.
base::Status Store::DeleteSignature(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM signatures WHERE id = ?", id);
  if (!n) return base::Fail(n.error());
  return {};
}

base::Result<std::vector<store::Template>> Store::Templates() const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  // Binary order puts "Zebra" before "apple"; id settles equal names.
  auto st = (*r)->query("SELECT id, name, subject, html FROM templates ORDER BY name COLLATE BINARY, id");
  if (!st) return base::Fail(st.error());
  std::vector<store::Template> out;
  auto s = st->each([&](sql::Stmt& row) { out.push_back({row.i64(0), row.text(1), row.text(2), row.text(3)}); });
  if (!s) return base::Fail(s.error());
  return out;
}

// Inserts on each call without reading t.ID, and returns the new row's id.
base::Result<int64_t> Store::SaveTemplate(const store::Template& t) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("INSERT INTO templates(name, subject, html) VALUES(?, ?, ?)", t.Name, t.Subject, t.HTML);
  if (!n) return base::Fail(n.error());
  return (*w)->lastInsertRowid();
}

base::Status Store::DeleteTemplate(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM templates WHERE id = ?", id);
  if (!n) return base::Fail(n.error());
  return {};
}

}  // namespace ostrel::store
