// Helpers shared by the store's families: value conventions, the standard
// message column list and its reader. Internal to the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "mime/address.h"
#include "store/records.h"
#include "store/sqlite.h"

namespace ostrel::store {

// Unix seconds of t, 0 for the zero time.
inline int64_t unix(base::Time t) { return t.IsZero() ? 0 : t.Unix(); }
// The stored seconds as a local time; 0 gives the zero time.
inline base::Time timeOf(int64_t sec) { return sec == 0 ? base::Time() : base::Time::Unix(sec).Local(); }
inline int b2i(bool b) { return b ? 1 : 0; }

// The JSON text of v, "null" when it cannot be encoded.
template <class T>
std::string mustJSON(const T& v) {
  try {
    base::OrderedJson j = v;
    return base::Dump(j);
  } catch (const std::exception&) {
    return "null";
  }
}
// A JSON array of the ids, for "IN (SELECT value FROM json_each(?))".
std::string idsJSON(const std::vector<int64_t>& ids);
std::string uidsJSON(const std::vector<uint32_t>& uids);

// s with a backslash before every backslash, "%" and "_"; statements name
// "\" as the ESCAPE character.
std::string escapeLike(std::string_view s);

// For each address: its name, a space, its address and a space. The text
// the full-text sender and recipients columns hold.
std::string addressText(const std::vector<mime::Address>& list);

// An address list read from stored JSON; what cannot be read is empty.
std::vector<mime::Address> addressesOf(std::string_view json);
std::vector<std::string> stringsOf(std::string_view json);

// The standard message columns, in order, with the folder's UIDVALIDITY as
// the 24th; for use with kMessageFrom (aliases m and f).
inline constexpr std::string_view kMessageColumns =
    "m.id, m.account_id, m.folder_id, m.uid, m.message_id, m.in_reply_to, m.refs, m.thread_id, "
    "m.subject, m.from_name, m.from_email, m.to_json, m.cc_json, m.date, m.size, m.seen, m.flagged, "
    "m.answered, m.forwarded, m.draft, m.has_attachments, m.snippet, m.body_fetched, "
    "coalesce(f.uidvalidity, 0)";
inline constexpr std::string_view kMessageFrom = "messages m LEFT JOIN folders f ON f.id = m.folder_id";
inline constexpr int kMessageColumnCount = 24;

// Reads the 24 standard columns starting at column first.
Message scanMessage(const sql::Stmt& st, int first = 0);

// "unread" of a folder: the local count, raised to the server's while the
// folder is not wholly stored locally.
int64_t unreadOf(const Folder& f);

// Whether the record still names the same server message (row, folder,
// UID and UIDVALIDITY unchanged).
base::Result<bool> isCurrent(sql::Conn& c, const Message& m);

// Moves the known server unread counts of the listed rows' folders for a
// change of seen to v.
base::Status adjustFolderUnseen(sql::Conn& c, const std::string& idsJson, bool v);

}  // namespace ostrel::store
