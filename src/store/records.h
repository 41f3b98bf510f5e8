// The records the store reads and writes: accounts, folders, message rows,
// flags, summaries and invitation answers. JSON forms use the keys given
// with each field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <map>
#include <optional>

#include "base/json.h"
#include "base/time.h"
#include "mime/address.h"
#include "mime/parse.h"

namespace ostrel::store {

// How a server connection is secured: "tls" (TLS from the first byte),
// "starttls" (upgraded with STARTTLS) or "none".
using Security = std::string;
inline constexpr std::string_view SecurityTLS = "tls";
inline constexpr std::string_view SecurityStartTLS = "starttls";
inline constexpr std::string_view SecurityNone = "none";

// A mail server endpoint.
struct Server {
  std::string Host;    // "host"
  int Port = 0;        // "port"
  store::Security Security;  // "security"
  bool operator==(const Server&) const = default;
};

struct Account {
  int64_t ID = 0;            // "id"; 0 for an account not yet saved
  std::string Name;          // "name"
  std::string DisplayName;   // "displayName": sender name of outgoing mail
  std::string Email;         // "email"
  std::string Username;      // "username"
  std::string Auth;          // "auth": "" for a password, else "google" or "microsoft"
  std::string Picture;       // "picture": image URL or data: URI
  Server IMAP;               // "imap"
  Server SMTP;               // "smtp"
  std::string Signature;     // "signature": plain text
  std::string Color;         // "color"
  int64_t Sort = 0;          // "sort": position among the accounts
  base::Time CreatedAt;      // "createdAt"
  bool operator==(const Account&) const = default;
};

// What a folder is for; "" for an ordinary folder.
using Role = std::string;
inline constexpr std::string_view RoleInbox = "inbox";
inline constexpr std::string_view RoleDrafts = "drafts";
inline constexpr std::string_view RoleSent = "sent";
inline constexpr std::string_view RoleArchive = "archive";
inline constexpr std::string_view RoleFlagged = "flagged";
inline constexpr std::string_view RoleAll = "all";
inline constexpr std::string_view RoleJunk = "junk";
inline constexpr std::string_view RoleTrash = "trash";
inline constexpr std::string_view RoleImportant = "important";

struct Folder {
  int64_t ID = 0;              // "id"
  int64_t AccountID = 0;       // "accountId"
  std::string Path;            // "path": full server path
  std::string Name;            // "name": display name
  std::string Delimiter;       // "delimiter": "" when the server has none
  store::Role Role;            // "role"
  uint32_t UIDValidity = 0;    // "uidValidity": 0 before the first sync
  uint32_t UIDNext = 0;        // "uidNext"
  uint64_t ModSeq = 0;         // "modSeq"
  int64_t ServerCount = 0;     // "serverCount"
  int64_t ServerUnseen = -1;   // "serverUnseen": -1 when unknown
  bool NoSelect = false;       // "noSelect"
  int64_t Unread = 0;          // "unread": to show (filled by Folders only)
  int64_t Total = 0;           // "total": stored locally (filled by Folders only)
  base::Time LastSync;         // "lastSync": zero when never
  bool operator==(const Folder&) const = default;
};

// The five stored flags of a message row.
struct Flags {
  bool Seen = false;
  bool Flagged = false;
  bool Answered = false;
  bool Forwarded = false;
  bool Draft = false;
  bool operator==(const Flags&) const = default;
};

// The flags a user changes locally; also the column names in messages.
using MessageFlag = std::string;
inline constexpr std::string_view FlagSeen = "seen";
inline constexpr std::string_view FlagFlagged = "flagged";
inline constexpr std::string_view FlagAnswered = "answered";
inline constexpr std::string_view FlagForwarded = "forwarded";

// One stored copy of a message in one folder.
struct Message {
  bool SentByUser = false;               // never serialised; set by the day and sender queries
  int64_t ID = 0;                        // "id"
  int64_t AccountID = 0;                 // "accountId"
  int64_t FolderID = 0;                  // "folderId"
  uint32_t UID = 0;                      // "uid"
  // "uidValidity": read from the folder row (0 without one); on writes, 0
  // turns AddMessages' check off.
  uint32_t UIDValidity = 0;
  std::string MessageID;                 // "messageId": "" when absent
  std::string InReplyTo;                 // "inReplyTo"
  std::vector<std::string> References;   // "references", header order
  int64_t ThreadID = 0;                  // "threadId"
  std::string Subject;                   // "subject", decoded
  mime::Address From;                    // "from"
  std::vector<mime::Address> To;         // "to"
  std::vector<mime::Address> Cc;         // "cc"
  base::Time Date;                       // "date": zero when unknown
  int64_t Size = 0;                      // "size": bytes on the server
  bool Seen = false;                     // "seen"
  bool Flagged = false;                  // "flagged"
  bool Answered = false;                 // "answered"
  bool Forwarded = false;                // "forwarded"
  bool Draft = false;                    // "draft"
  bool HasAttachments = false;           // "hasAttachments"
  std::string Snippet;                   // "snippet"
  bool BodyFetched = false;              // "bodyFetched"

  store::Flags Flags() const { return {Seen, Flagged, Answered, Forwarded, Draft}; }
  bool operator==(const Message&) const = default;
};

// One local flag change not yet confirmed by the server.
struct PendingFlag {
  int64_t MessageID = 0;     // the message row id
  int64_t FolderID = 0;
  uint32_t UID = 0;
  uint32_t UIDValidity = 0;  // the folder's stored UIDVALIDITY when read
  MessageFlag Flag;
  bool On = false;
};

// An assistant's summary of a conversation.
struct Summary {
  std::string Agent;   // which assistant wrote it
  std::string Text;
  base::Time Created;
};

// The answer sent to a calendar invitation.
struct InvitationReply {
  std::string UID;         // the event's UID
  std::string Recurrence;  // the occurrence answered, "" for the whole event
  int64_t Sequence = 0;    // the event's SEQUENCE when answered
  std::string Status;      // the participation status sent
  base::Time Replied;
};

// ---- Bodies and attachments ----

// A stored body as read for one message.
struct Body {
  int64_t MessageID = 0;                // "messageId": the row asked for (not necessarily the holder)
  std::string Text;                     // "text"
  std::string HTML;                     // "html"
  std::vector<mime::Part> Parts;        // "parts": every part, without its bytes
  std::string ListUnsubscribe;          // "listUnsubscribe"
  bool Encrypted = false;               // "encrypted"
  bool Signed = false;                  // "signed"
  std::vector<mime::Address> ReplyTo;   // not serialised
  std::vector<mime::Address> Bcc;       // not serialised
};

// A downloaded message as SaveFetched takes it: its record, its parsed body
// (none when the mail did not parse), the preview made from that body and,
// when the caller made it beforehand (off the writer's thread), the body's
// search text as mime::SearchText gives it.
struct Fetched {
  Message Msg;
  std::optional<store::Body> Body;
  std::string Snippet;
  std::optional<std::string> Search;
};

// One attachment of the gallery and of a contact profile.
struct AttachmentInfo {
  int64_t MessageID = 0;    // "messageId": the holder of its copy set
  std::string PartID;       // "partId"
  std::string Filename;     // "filename": never empty in a listing
  std::string ContentType;  // "contentType"
  int64_t Size = 0;         // "size"
  std::string Subject;      // "subject"
  mime::Address From;       // "from"
  base::Time Date;          // "date"
  int64_t AccountID = 0;    // "accountId"
  int64_t ThreadID = 0;     // "threadId"
};

// Progress of the offline download.
struct OfflineCount {
  int64_t Fetched = 0;
  int64_t Total = 0;
  bool operator==(const OfflineCount&) const = default;
};

// ---- Filters, tags ----

// What a filter condition looks at: "from" (sender address or name), "to"
// (the To or Cc lists) or "subject"; any other value is the sender.
using FilterField = std::string;
inline constexpr std::string_view FilterFrom = "from";
inline constexpr std::string_view FilterTo = "to";
inline constexpr std::string_view FilterSubject = "subject";

struct FilterCondition {
  FilterField Field;    // "field"
  std::string Pattern;  // "pattern": a substring, ASCII case ignored
  bool operator==(const FilterCondition&) const = default;
};

// A saved inbox view shown in the sidebar.
struct Filter {
  int64_t ID = 0;                           // "id"; 0 for one not yet saved
  std::string Name;                         // "name"
  std::vector<FilterCondition> Conditions;  // "conditions"
  bool MatchAll = false;                    // "matchAll": all must hold (else any one)
  int64_t Sort = 0;                         // "sort"
  bool operator==(const Filter&) const = default;
};

// A named colour attached to Message-IDs.
struct Tag {
  int64_t ID = 0;     // "id"
  std::string Name;   // "name"
  std::string Color;  // "color": hexadecimal
  bool operator==(const Tag&) const = default;
};

// ---- Views, conversations, counters, contacts ----

// "tag", "role", "filter", "folder"; anything else is all mail.
using ViewKind = std::string;
inline constexpr std::string_view ViewTag = "tag";
inline constexpr std::string_view ViewRole = "role";
inline constexpr std::string_view ViewFilter = "filter";
inline constexpr std::string_view ViewFolder = "folder";

// One message list: what it shows, narrowed by search text and unread.
struct View {
  ViewKind Kind;          // "kind"
  store::Role Role;       // "role": for "role"; "flagged" means flagged mail
  int64_t AccountID = 0;  // "accountId": for "role"; 0 for every account
  int64_t FolderID = 0;   // "folderId"
  int64_t FilterID = 0;   // "filterId"
  int64_t TagID = 0;      // "tagId"
  std::string Query;      // "query": a search line
  bool Unread = false;    // "unread"
  bool operator==(const View&) const = default;
};

// One conversation in a list.
struct ThreadSummary {
  store::Message Latest;                    // "latest": newest row the view selects
  int Count = 0;                            // "count": distinct counting keys in the view
  int Unread = 0;                           // "unread": of those, with an unread row
  bool Flagged = false;                     // "flagged"
  bool Attachments = false;                 // "attachments"
  std::vector<mime::Address> Participants;  // "participants": left empty by the store
  std::vector<Tag> Tags;                    // "tags": by name
  std::string Match;                        // "match" (left out when empty)
};

// The sidebar counters; a missing key means 0.
struct Counts {
  std::map<std::string, int> RoleUnread;  // "roleUnread": "inbox", "junk", "drafts", "flagged"
  std::map<int64_t, int> AccountUnread;   // "accountUnread"
  std::map<int64_t, int> FilterUnread;    // "filterUnread"
  int Outbox = 0;                         // "outbox"
};

// An address-book entry gathered from the mail.
struct Contact {
  std::string Email;    // "email"
  std::string Name;     // "name"
  int Count = 0;        // "count"
  base::Time LastSeen;  // "lastSeen": zero when never seen
};

// ---- Message vectors and explore ----

// One vector to store, under its message key.
struct Embedding {
  int64_t AccountID = 0;
  std::string MessageID;
  std::string FromEmail;
  int64_t Date = 0;  // Unix seconds
  bool Full = false;  // made from the stored body, not the snippet
  std::string Vec;    // one signed 8-bit component per byte
};

// A message that needs a vector.
struct ToEmbed {
  int64_t AccountID = 0;
  std::string MessageID;
  std::string FromEmail;
  int64_t Date = 0;
  bool Full = false;  // Text comes from a stored body
  bool New = false;   // no vector of the space yet
  std::string Text;
};

class Store;

// The newest part of the eligible messages the indexer covers. Only the
// store reads the bound; callers pass windows back.
struct EmbeddingWindow {
  bool More = false;  // eligible messages older than the window exist

 private:
  friend class Store;
  bool bounded_ = false;
  int64_t date_ = 0;
  int64_t account_ = 0;
  std::string messageID_;
  std::string fromEmail_;
};

struct EmbeddingProgress {
  int Done = 0;      // keys in the window with a vector of the space
  int Total = 0;     // keys in the window
  int64_t From = 0;  // oldest date among the keys with a vector; 0 when none
  int64_t To = 0;    // newest date among them
};

// What narrows both explore searches.
struct ExploreFilters {
  int64_t AccountID = 0;  // 0 for all accounts
  std::string Sender;     // part of the sender's name or address
  base::Time After;       // zero for no limit
};

struct ExploreHit {
  store::Message Message;
  std::string Fragment;
};

void to_json(base::OrderedJson& j, const Body& b);
void to_json(base::OrderedJson& j, const AttachmentInfo& a);
void to_json(base::OrderedJson& j, const FilterCondition& c);
void from_json(const base::OrderedJson& j, FilterCondition& c);
void to_json(base::OrderedJson& j, const Filter& f);
void to_json(base::OrderedJson& j, const Tag& t);
void to_json(base::OrderedJson& j, const View& v);
void to_json(base::OrderedJson& j, const ThreadSummary& t);
void to_json(base::OrderedJson& j, const Counts& c);
void to_json(base::OrderedJson& j, const Contact& c);

// JSON forms (keys as above, in field order). Times are RFC 3339 texts, the
// zero time "0001-01-01T00:00:00Z".
void to_json(base::OrderedJson& j, const Server& s);
void to_json(base::OrderedJson& j, const Account& a);
void to_json(base::OrderedJson& j, const Folder& f);
void to_json(base::OrderedJson& j, const Message& m);

}  // namespace ostrel::store
