// The records the store reads and writes: accounts, folders, message rows,
// flags, summaries and invitation answers. JSON forms use the keys given
// with each field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "mime/address.h"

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

// JSON forms (keys as above, in field order). Times are RFC 3339 texts, the
// zero time "0001-01-01T00:00:00Z".
void to_json(base::OrderedJson& j, const Server& s);
void to_json(base::OrderedJson& j, const Account& a);
void to_json(base::OrderedJson& j, const Folder& f);
void to_json(base::OrderedJson& j, const Message& m);

}  // namespace ostrel::store
