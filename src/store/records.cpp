// Value conventions, JSON forms and the message row reader.
#include "base/format.h"
#include "store/internal.h"
#include "store/records.h"

namespace ostrel::store {

namespace {

// The zero time gets a fixed text, so a date that was not set has the same form in all the JSON
// below.
std::string rfc3339(base::Time t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  return t.Format("2006-01-02T15:04:05.999999999Z07:00");
}

}  // namespace

// Writes the ids 3 and 7 as [3,7] and an empty list as [], an array that json_each can read in
// SQL.
std::string idsJSON(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

std::string uidsJSON(const std::vector<uint32_t>& uids) {
  std::string out = "[";
  for (size_t i = 0; i < uids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(uids[i]);
  }
  return out + "]";
}

std::string escapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// Joins names and addresses into one text with a blank after each, so neighbours do not run
// together; the result ends in a blank unless the list is empty.
std::string addressText(const std::vector<mime::Address>& list) {
  std::string out;
  for (const mime::Address& a : list) {
    out += a.Name;
    out += ' ';
    out += a.Email;
    out += ' ';
  }
  return out;
}

// Most stored Cc, Bcc and References lists are empty: those skip the JSON
// parser.
std::vector<mime::Address> addressesOf(std::string_view json) {
  if (json == "[]") return {};
  try {
    auto list = mime::ParseAddressListJSON(json);
    if (list) return std::move(*list);
  } catch (const std::exception&) {
  }
  return {};
}

std::vector<std::string> stringsOf(std::string_view json) {
  std::vector<std::string> out;
  if (json == "[]") return out;
  auto j = base::ParseJson(json);
  if (!j || !j->is_array()) return out;
  for (const auto& v : *j) {
    // One element that is not a string discards the whole list, including those already read; a
    // partial list is not returned.
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Reads 24 columns by position, starting at i, so a SELECT must list them in exactly this order
// and may put columns of its own before them. A new column belongs at the end, as the indexes here
// and the queries have to change together.
Message scanMessage(const sql::Stmt& st, int i) {
  Message m;
  m.ID = st.i64(i + 0);
  m.AccountID = st.i64(i + 1);
  m.FolderID = st.i64(i + 2);
  // SQLite integers are 64-bit signed, so the 32-bit UID is read wide and narrowed here, as is
  // UIDValidity below.
  m.UID = static_cast<uint32_t>(st.i64(i + 3));
  m.MessageID = st.text(i + 4);
  m.InReplyTo = st.text(i + 5);
  m.References = stringsOf(st.text(i + 6));
  m.ThreadID = st.i64(i + 7);
  m.Subject = st.text(i + 8);
  m.From.Name = st.text(i + 9);
  m.From.Email = st.text(i + 10);
  m.To = addressesOf(st.text(i + 11));
  m.Cc = addressesOf(st.text(i + 12));
  m.Date = timeOf(st.i64(i + 13));
  m.Size = st.i64(i + 14);
  m.Seen = st.boolean(i + 15);
  m.Flagged = st.boolean(i + 16);
  m.Answered = st.boolean(i + 17);
  m.Forwarded = st.boolean(i + 18);
  m.Draft = st.boolean(i + 19);
  m.HasAttachments = st.boolean(i + 20);
  m.Snippet = st.text(i + 21);
  m.BodyFetched = st.boolean(i + 22);
  m.UIDValidity = static_cast<uint32_t>(st.i64(i + 23));
  return m;
}

// The JSON library finds these to_json overloads by argument type, so they must stay in the
// namespace of the records. Pairs that begin with a string make the braces an object and not an
// array.
void to_json(base::OrderedJson& j, const Server& s) {
  j = base::OrderedJson{{"host", s.Host}, {"port", s.Port}, {"security", s.Security}};
}

// OrderedJson writes the keys in the order of insertion, so the order of these lines is the order
// in the output. The two servers go through the overload above.
void to_json(base::OrderedJson& j, const Account& a) {
  j = base::OrderedJson::object();
  j["id"] = a.ID;
  j["name"] = a.Name;
  j["displayName"] = a.DisplayName;
  j["email"] = a.Email;
  j["username"] = a.Username;
  j["auth"] = a.Auth;
  j["picture"] = a.Picture;
  j["imap"] = a.IMAP;
  j["smtp"] = a.SMTP;
  j["signature"] = a.Signature;
  j["color"] = a.Color;
  j["sort"] = a.Sort;
  j["createdAt"] = rfc3339(a.CreatedAt);
}

void to_json(base::OrderedJson& j, const Folder& f) {
  j = base::OrderedJson::object();
  j["id"] = f.ID;
  j["accountId"] = f.AccountID;
  j["path"] = f.Path;
  j["name"] = f.Name;
  j["delimiter"] = f.Delimiter;
  j["role"] = f.Role;
  j["uidValidity"] = f.UIDValidity;
  j["uidNext"] = f.UIDNext;
  j["modSeq"] = f.ModSeq;
  j["serverCount"] = f.ServerCount;
  j["serverUnseen"] = f.ServerUnseen;
  j["noSelect"] = f.NoSelect;
  j["unread"] = f.Unread;
  j["total"] = f.Total;
  j["lastSync"] = rfc3339(f.LastSync);
}

// The keys are what readers of the JSON depend on, and their order is independent of the columns
// in scanMessage: uidValidity stands next to uid here but is read last there.
void to_json(base::OrderedJson& j, const Message& m) {
  j = base::OrderedJson::object();
  j["id"] = m.ID;
  j["accountId"] = m.AccountID;
  j["folderId"] = m.FolderID;
  j["uid"] = m.UID;
  j["uidValidity"] = m.UIDValidity;
  j["messageId"] = m.MessageID;
  j["inReplyTo"] = m.InReplyTo;
  j["references"] = m.References;
  j["threadId"] = m.ThreadID;
  j["subject"] = m.Subject;
  j["from"] = m.From;
  j["to"] = m.To;
  j["cc"] = m.Cc;
  j["date"] = rfc3339(m.Date);
  j["size"] = m.Size;
  j["seen"] = m.Seen;
  j["flagged"] = m.Flagged;
  j["answered"] = m.Answered;
  j["forwarded"] = m.Forwarded;
  j["draft"] = m.Draft;
  j["hasAttachments"] = m.HasAttachments;
  j["snippet"] = m.Snippet;
  j["bodyFetched"] = m.BodyFetched;
}

void to_json(base::OrderedJson& j, const Body& b) {
  j = base::OrderedJson::object();
  j["messageId"] = b.MessageID;
  j["text"] = b.Text;
  j["html"] = b.HTML;
  // Starting from an array makes a body without parts give [] where a default value would give
  // null.
  base::OrderedJson parts = base::OrderedJson::array();
  for (const mime::Part& p : b.Parts) parts.push_back(p);
  j["parts"] = std::move(parts);
  j["listUnsubscribe"] = b.ListUnsubscribe;
  j["encrypted"] = b.Encrypted;
  j["signed"] = b.Signed;
}

void to_json(base::OrderedJson& j, const AttachmentInfo& a) {
  j = base::OrderedJson::object();
  j["messageId"] = a.MessageID;
  j["partId"] = a.PartID;
  j["filename"] = a.Filename;
  j["contentType"] = a.ContentType;
  j["size"] = a.Size;
  j["subject"] = a.Subject;
  j["from"] = a.From;
  j["date"] = rfc3339(a.Date);
  j["accountId"] = a.AccountID;
  j["threadId"] = a.ThreadID;
}

void to_json(base::OrderedJson& j, const FilterCondition& c) {
  j = base::OrderedJson{{"field", c.Field}, {"pattern", c.Pattern}};
}

// at throws when a key is missing and get when the value is not a string, so a caller that passes
// outside input has to catch. Field may already be set when Pattern throws.
void from_json(const base::OrderedJson& j, FilterCondition& c) {
  c.Field = j.at("field").get<std::string>();
  c.Pattern = j.at("pattern").get<std::string>();
}

void to_json(base::OrderedJson& j, const Filter& f) {
  j = base::OrderedJson::object();
  j["id"] = f.ID;
  j["name"] = f.Name;
  j["conditions"] = f.Conditions;
  j["matchAll"] = f.MatchAll;
  j["sort"] = f.Sort;
}

void to_json(base::OrderedJson& j, const Tag& t) {
  j = base::OrderedJson{{"id", t.ID}, {"name", t.Name}, {"color", t.Color}};
}

// All fields are written whatever the kind is, so a reader has to go by kind to know which of them
// matter.
void to_json(base::OrderedJson& j, const View& v) {
  j = base::OrderedJson::object();
  j["kind"] = v.Kind;
  j["role"] = v.Role;
  j["accountId"] = v.AccountID;
  j["folderId"] = v.FolderID;
  j["filterId"] = v.FilterID;
  j["tagId"] = v.TagID;
  j["query"] = v.Query;
  j["unread"] = v.Unread;
}

void to_json(base::OrderedJson& j, const ThreadSummary& t) {
  j = base::OrderedJson::object();
  j["latest"] = t.Latest;
  j["count"] = t.Count;
  j["unread"] = t.Unread;
  j["flagged"] = t.Flagged;
  j["attachments"] = t.Attachments;
  j["participants"] = t.Participants;
  j["tags"] = t.Tags;
  // The key is left out when there is no match, so readers must treat it as optional.
  if (!t.Match.empty()) j["match"] = t.Match;
}

// The three maps start as objects, so one without entries is written as {} and not as null.
void to_json(base::OrderedJson& j, const Counts& c) {
  j = base::OrderedJson::object();
  base::OrderedJson roles = base::OrderedJson::object();
  for (const auto& [k, v] : c.RoleUnread) roles[k] = v;
  base::OrderedJson accounts = base::OrderedJson::object();
  // JSON keys are strings, so the numeric ids are turned into text: account 3 becomes the key "3".
  for (const auto& [k, v] : c.AccountUnread) accounts[std::to_string(k)] = v;
  base::OrderedJson filters = base::OrderedJson::object();
  for (const auto& [k, v] : c.FilterUnread) filters[std::to_string(k)] = v;
  j["roleUnread"] = std::move(roles);
  j["accountUnread"] = std::move(accounts);
  j["filterUnread"] = std::move(filters);
  j["outbox"] = c.Outbox;
}

void to_json(base::OrderedJson& j, const Contact& c) {
  j = base::OrderedJson{{"email", c.Email}, {"name", c.Name}, {"count", c.Count}, {"lastSeen", rfc3339(c.LastSeen)}};
}


}  // namespace ostrel::store
