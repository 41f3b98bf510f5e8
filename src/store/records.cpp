// Value conventions, JSON forms and the message row reader.
#include "base/format.h"
#include "store/internal.h"
#include "store/records.h"

namespace ostrel::store {

namespace {

std::string rfc3339(base::Time t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  return t.Format("2006-01-02T15:04:05.999999999Z07:00");
}

}  // namespace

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

std::vector<mime::Address> addressesOf(std::string_view json) {
  try {
    auto list = mime::ParseAddressListJSON(json);
    if (list) return std::move(*list);
  } catch (const std::exception&) {
  }
  return {};
}

std::vector<std::string> stringsOf(std::string_view json) {
  std::vector<std::string> out;
  auto j = base::ParseJson(json);
  if (!j || !j->is_array()) return out;
  for (const auto& v : *j) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

Message scanMessage(const sql::Stmt& st, int i) {
  Message m;
  m.ID = st.i64(i + 0);
  m.AccountID = st.i64(i + 1);
  m.FolderID = st.i64(i + 2);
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

void to_json(base::OrderedJson& j, const Server& s) {
  j = base::OrderedJson{{"host", s.Host}, {"port", s.Port}, {"security", s.Security}};
}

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

}  // namespace ostrel::store
