// The address book gathered from the mail: lists, suggestions and edits.
#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Reads and edits the contacts table. Both searches build a WHERE clause with its arguments and
// run it through the query here, so they share one order: highest count first, then most recently
// seen. The limit is bound last because its placeholder closes the statement; where must hold as
// many placeholders as args has entries.
base::Result<std::vector<store::Contact>> contactList(sql::Conn& c, const std::string& where,
                                                      const std::vector<Arg>& args, int limit) {
  auto st = c.prepare("SELECT email, name, count, last_seen FROM contacts" + where +
                      " ORDER BY count DESC, last_seen DESC LIMIT ?");
  if (!st) return base::Fail(st.error());
  st->bind(bindArgs(*st, args), limit);
  std::vector<store::Contact> out;
  auto s = st->each([&](sql::Stmt& row) {
    out.push_back({row.text(0), row.text(1), static_cast<int>(row.i64(2)), timeOf(row.i64(3))});
  });
  if (!s) return base::Fail(s.error());
  return out;
}

}  // namespace

base::Result<std::vector<store::Contact>> Store::Contacts(std::string_view text, int limit) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  if (text.empty()) return contactList(**r, "", {}, limit);
  // Matches the text anywhere in the address or name; escapeLike goes with the ESCAPE clause of
  // the patterns.
  Arg like("%" + escapeLike(text) + "%");
  return contactList(**r, " WHERE email LIKE ? ESCAPE '\\' OR name LIKE ? ESCAPE '\\'", {like, like}, limit);
}

base::Result<std::vector<store::Contact>> Store::SuggestSenders(std::string_view text, int limit) const {
  std::string_view t = base::TrimSpace(text);
  // Blank input suggests nothing, whereas Contacts lists everyone for empty text.
  if (t.empty()) return std::vector<store::Contact>{};
  std::string e = escapeLike(t);
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return contactList(**r,
                     " WHERE email LIKE ? ESCAPE '\\' OR email LIKE ? ESCAPE '\\' OR email LIKE ? ESCAPE '\\' "
                     "OR name LIKE ? ESCAPE '\\' OR name LIKE ? ESCAPE '\\'",
                     {Arg(e + "%"), Arg("%." + e + "%"), Arg("%@" + e + "%"), Arg(e + "%"), Arg("% " + e + "%")},
                     limit);
}

// A new contact starts at count 0, below those with a count. For a known address only the name
// changes; count and last_seen stay.
base::Status Store::SaveContact(const store::Contact& contact) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec(
      "INSERT INTO contacts(email, name, count, last_seen) VALUES(?, ?, 0, ?) "
      "ON CONFLICT(email) DO UPDATE SET name = excluded.name",
      contact.Email, contact.Name, base::Time::Now().Unix());
  if (!n) return base::Fail(n.error());
  return {};
}

// Deleting an address that is not there succeeds too.
base::Status Store::DeleteContact(std::string_view email) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM contacts WHERE email = ?", email);
  if (!n) return base::Fail(n.error());
  return {};
}

}  // namespace ostrel::store
