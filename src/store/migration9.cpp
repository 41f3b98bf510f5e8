// Migration 9, written in code: display names stored before it kept their
// RFC 2047 encoded words; decode them in place.
#include "base/strings.h"
#include "mime/address.h"
#include "mime/words.h"
#include "store/internal.h"
#include "store/migrate.h"

namespace ostrel::store {

namespace {

// The name decoded and trimmed; empty when it only repeats the address.
std::string decodedName(std::string_view raw, std::string_view address) {
  std::string name(base::TrimSpace(mime::DecodeWords(raw)));
  if (base::EqualFold(name, address)) return {};
  return name;
}

std::vector<mime::Address> decodedList(const std::vector<mime::Address>& list) {
  std::vector<mime::Address> out;
  out.reserve(list.size());
  for (const mime::Address& a : list) out.push_back(mime::Address{decodedName(a.Name, a.Email), a.Email});
  return out;
}

// Reads every row of the query first (the updates then change the same
// tables), handing each to read.
base::Status scanEncoded(sql::Conn& c, std::string_view query, const std::function<void(sql::Stmt&)>& read) {
  // The statement ends with this function, so read has to copy what it needs out of each row.
  auto st = c.query(query);
  if (!st) return base::Fail(st.error());
  return st->each(read);
}

// In LIKE only % and _ are wildcards, so the pattern finds a literal "=?", the start of an encoded
// word. It merely narrows down the rows; decodedName does the actual work.
base::Status decodeContactNames(sql::Conn& c) {
  struct Row {
    std::string email, name;
  };
  std::vector<Row> rows;
  auto s = scanEncoded(c, "SELECT email, name FROM contacts WHERE name LIKE '%=?%'",
                       [&](sql::Stmt& r) { rows.push_back({r.text(0), r.text(1)}); });
  if (!s) return s;
  for (const Row& row : rows) {
    auto n = c.exec("UPDATE contacts SET name = ? WHERE email = ?", decodedName(row.name, row.email), row.email);
    if (!n) return base::Fail(n.error());
  }
  return {};
}

// One match in any of the three columns is enough to select a row, and then all three are written
// again. The full-text row holds the same names and has to follow, or a search would still run
// over the encoded text.
base::Status decodeMessageNames(sql::Conn& c) {
  struct Row {
    int64_t id;
    std::string fromName, fromEmail;
    std::vector<mime::Address> to, cc;
  };
  std::vector<Row> rows;
  auto s = scanEncoded(c,
                       "SELECT id, from_name, from_email, to_json, cc_json FROM messages "
                       "WHERE from_name LIKE '%=?%' OR to_json LIKE '%=?%' OR cc_json LIKE '%=?%'",
                       [&](sql::Stmt& r) {
                         rows.push_back({r.i64(0), r.text(1), r.text(2), addressesOf(r.text(3)),
                                         addressesOf(r.text(4))});
                       });
  if (!s) return s;
  for (const Row& row : rows) {
    mime::Address from{decodedName(row.fromName, row.fromEmail), row.fromEmail};
    std::vector<mime::Address> to = decodedList(row.to), cc = decodedList(row.cc);
    auto n = c.exec("UPDATE messages SET from_name = ?, to_json = ?, cc_json = ? WHERE id = ?", from.Name,
                    mime::AddressListJSON(to), mime::AddressListJSON(cc), row.id);
    if (!n) return base::Fail(n.error());
    // To first and then Cc, the same order in which AddMessages builds this column.
    std::vector<mime::Address> recipients = to;
    recipients.insert(recipients.end(), cc.begin(), cc.end());
    // The rowid is the message's row id. Subject and body are not named here and keep their text.
    n = c.exec("UPDATE messages_fts SET sender = ?, recipients = ? WHERE rowid = ?", addressText({from}),
               addressText(recipients), row.id);
    if (!n) return base::Fail(n.error());
  }
  return {};
}

// The message_id of this table is read as an integer and serves as the row's key. No full-text
// update is needed, since AddMessages puts only From, To and Cc there.
base::Status decodeBodyNames(sql::Conn& c) {
  struct Row {
    int64_t id;
    std::vector<mime::Address> replyTo, bcc;
  };
  std::vector<Row> rows;
  auto s = scanEncoded(c,
                       "SELECT message_id, reply_to_json, bcc_json FROM bodies "
                       "WHERE reply_to_json LIKE '%=?%' OR bcc_json LIKE '%=?%'",
                       [&](sql::Stmt& r) { rows.push_back({r.i64(0), addressesOf(r.text(1)), addressesOf(r.text(2))}); });
  if (!s) return s;
  for (const Row& row : rows) {
    auto n = c.exec("UPDATE bodies SET reply_to_json = ?, bcc_json = ? WHERE message_id = ?",
                    mime::AddressListJSON(decodedList(row.replyTo)), mime::AddressListJSON(decodedList(row.bcc)),
                    row.id);
    if (!n) return base::Fail(n.error());
  }
  return {};
}

}  // namespace

// The three steps work on separate tables and do not depend on each other's order. applyOne runs
// them in one transaction, so a failure in a later one undoes the earlier ones too.
base::Status decodeStoredNames(sql::Conn& c) {
  if (auto s = decodeContactNames(c); !s) return s;
  if (auto s = decodeMessageNames(c); !s) return s;
  return decodeBodyNames(c);
}

}  // namespace ostrel::store
