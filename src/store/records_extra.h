// The records of the outbox, identities, signatures, templates, the contact
// profile and the day queries. JSON forms use the keys given with each field.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "store/records.h"

namespace ostrel::store {

// ---- Outbox ----

// "queued", "sending", "sent", "failed" or "unconfirmed".
using OutboxStatus = std::string;
inline constexpr std::string_view OutboxQueued = "queued";
inline constexpr std::string_view OutboxSending = "sending";
inline constexpr std::string_view OutboxSent = "sent";
inline constexpr std::string_view OutboxFailed = "failed";
inline constexpr std::string_view OutboxUnconfirmed = "unconfirmed";

// One queued outgoing message.
struct OutboxItem {
  int64_t ID = 0;                       // "id"
  int64_t AccountID = 0;                // "accountId"
  std::string Raw;                      // never serialised: the MIME message as sent over SMTP
  std::vector<std::string> Recipients;  // "recipients": envelope addresses
  std::string Subject;                  // "subject"
  std::string To;                       // "to": the To line for display
  base::Time SendAt;                    // "sendAt": zero is due at once
  OutboxStatus Status;                  // "status"
  std::string Error;                    // "error": last failure, "" otherwise
  std::string Draft;                    // "draft": kept and returned unchanged; callers leave it empty
  base::Time CreatedAt;                 // "createdAt"
};

// ---- Identities, signatures, templates ----

// "manual" (entered by the user) or "gmail" (from the provider's send-as list).
inline constexpr std::string_view IdentityManual = "manual";
inline constexpr std::string_view IdentityGmail = "gmail";

// A further address an account sends under.
struct Identity {
  int64_t ID = 0;                       // 0 for one not yet saved
  int64_t AccountID = 0;
  std::string Email;
  std::string Name;
  std::string ReplyTo;                  // "" for none
  std::optional<int64_t> SignatureID;   // a signature of the same account
  std::string Source;                   // IdentityManual or IdentityGmail
  int64_t Sort = 0;
  bool operator==(const Identity&) const = default;
};

struct Signature {
  int64_t ID = 0;
  int64_t AccountID = 0;
  std::string Name;
  std::string HTML;
  bool DefaultNew = false;    // default of new messages
  bool DefaultReply = false;  // default of replies and forwards
  bool operator==(const Signature&) const = default;
};

// A saved message to start others from; belongs to no account.
struct Template {
  int64_t ID = 0;
  std::string Name;
  std::string Subject;
  std::string HTML;
  bool operator==(const Template&) const = default;
};

// ---- Contact profile ----

struct ContactThread {
  int64_t ThreadID = 0;
  std::string Subject;
  base::Time Date;
  bool FromThem = false;  // the message came from the person
};

// One link a correspondent sent.
struct SharedLink {
  std::string URL;      // as the link extractor gave it
  std::string Text;     // the link text
  std::string Host;     // the URL's host without a leading "www."
  base::Time Date;      // of the message that first showed it
  int64_t MessageID = 0;
  int64_t ThreadID = 0;
  std::string Subject;  // of that message
  bool operator==(const SharedLink&) const = default;
};

// What the context panel shows about a correspondent.
struct ContactProfile {
  std::string Email;                     // as asked for
  std::string Name;                      // newest non-empty sender name of theirs
  base::Time First, Last;                // oldest and newest message exchanged
  int64_t Received = 0;                  // messages from them
  int64_t Sent = 0;                      // messages from the user to them
  int64_t Threads = 0;                   // distinct conversations
  std::array<int64_t, 12> Monthly{};     // both ways; 11 is the current month
  base::Duration TheirReply{0};          // median time they took to answer
  base::Duration MyReply{0};             // median time the user took
  std::vector<int64_t> Accounts;         // in order of first appearance
  std::vector<ContactThread> Recent;     // at most 5 conversations, newest first
  bool List = false;                     // looks like a mailing list
  int64_t ReadPercent = 0;               // of their messages, rounded down
  double PerMonth = 0;                   // their messages of the last 90 days / 3
  std::vector<ContactThread> History;    // every message, newest first
  std::vector<AttachmentInfo> Attachments;  // theirs, newest first
  std::vector<SharedLink> Links;
  std::vector<Contact> Colleagues;       // up to 4 of the same organisation
};

// ---- Day and sender queries ----

// Which mail of a correspondent: 0 received from them, 1 sent by the user to
// them, 2 both. Any other value behaves as 0.
using Direction = int;
inline constexpr Direction DirectionReceived = 0;
inline constexpr Direction DirectionSent = 1;
inline constexpr Direction DirectionBoth = 2;

// Orders days by their instant.
struct TimeBefore {
  bool operator()(const base::Time& a, const base::Time& b) const { return a.Before(b); }
};
// Message counts by local day, keyed by the day's local midnight.
using DayCounts = std::map<base::Time, int64_t, TimeBefore>;

// First and last date and number of messages exchanged with a correspondent.
struct SenderSummary {
  base::Time First;  // zero when there is none
  base::Time Last;
  int64_t Count = 0;
};

void to_json(base::OrderedJson& j, const OutboxItem& o);

}  // namespace ostrel::store
