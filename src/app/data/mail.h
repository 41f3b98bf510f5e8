// The view data over the store and the sync engine: the loads the query
// endpoints run and the plain reads the application calls. Mail holds no
// state of its own; every operation only reads and may run on any thread
// (the store and the engine are safe for concurrent use).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/rows.h"
#include "app/model/message.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "mime/invitation.h"
#include "mime/parse.h"
#include "store/records.h"

namespace ostrel::store {
class Store;
}
namespace ostrel::engine {
class Engine;
}

namespace ostrel::data {

// ---- Message bodies and invitations: records ----

// What a body load is keyed by: the message's place on the server and what
// the loader needs besides.
struct BodyKey {
  int64_t ID = 0;
  int64_t AccountID = 0;
  int64_t FolderID = 0;
  uint32_t UID = 0;
  uint32_t UIDValidity = 0;
  std::string From;  // the sender's address as stored
  std::string MessageID;
  bool BodyFetched = false;  // the store already holds the body
  bool operator==(const BodyKey&) const = default;
};

// One calendar invitation of a body with the user's part in it.
struct Invitation {
  model::Invitation View;
  std::string Email;   // the own address the invitation lists; empty when it does not
  std::string Listed;  // that attendee's status, upper case ("NEEDS-ACTION" when none); empty when not listed
  std::optional<store::InvitationReply> Sent;  // the answer the user sent, when one is recorded

  // The user's current answer: the sent one while the invitation is not
  // newer than it (or does not list the user), else the listed status
  // ("NEEDS-ACTION" counts as no answer). The time is zero unless sent.
  std::pair<std::string, base::Time> Answer(const mime::Invitation& inv) const;
  // The card's texts: an all-day start as "05/01/2026 · Todo el día" in the
  // invitation's own zone; else start (and end, when there is one) as
  // "05/01/2026 14:05 CET" in the local zone, joined with " – ".
  model::Invitation Display(const mime::Invitation& inv) const;
};

// A body prepared for the reader.
struct Body {
  std::vector<model::Attachment> Attachments;  // chips of the parts that are not inline
  std::vector<mime::Part> Files;               // those parts, with their data
  std::shared_ptr<const mime::Parsed> Parsed;  // shared with the body page, never changed after the load
  std::string Own;                             // the body without its quoted history (HTML when there is HTML)
  bool HasQuote = false;                       // a quoted history was cut from Own
  bool Remote = false;                         // the sender may show remote content
  std::vector<data::Invitation> Invites;       // one per invitation of the message, in order
};

// The own text of a parsed message: its HTML body without the quoted history
// when it has one, else its plain text so trimmed; the flag tells whether
// anything was cut (when not, the text is the whole body).
std::pair<std::string, bool> TrimQuote(const mime::Parsed& parsed);

// ---- The facade ----

// Filled once by the application. Both are shared, since loads are not
// cancelled at shutdown and may outlive the application's last use of them.
struct Mail {
  std::shared_ptr<store::Store> Store;
  std::shared_ptr<engine::Engine> Engine;

  // ---- Message bodies and invitations (bodies.cpp, invitations.cpp) ----

  // The load of a message card's body (ctx is not used): the engine's parsed
  // message (message cache or server), its own text, chips, whether the
  // sender may show remote content, and its invitations. Fails with the
  // engine's error.
  base::Result<data::Body> Body(const base::Context& ctx, const BodyKey& key) const;
  // The engine's parsed message for the key. The sender is not passed on.
  base::Result<std::shared_ptr<const mime::Parsed>> parsedBody(const BodyKey& key) const;
  // The invitations of a message of the account with the user's place in
  // each. An unreadable answer, account or identity list gives less, never
  // an error; an empty list reads nothing.
  std::vector<data::Invitation> invitations(int64_t accountID, const std::vector<mime::Invitation>& list) const;
  // The account's address, then its identities' in the store's order; what
  // cannot be read is left out.
  std::vector<std::string> ownEmails(int64_t accountID) const;
  // Whether an address is one of ownEmails (read once), ignoring case.
  OwnAddress ownAddresses(int64_t accountID) const;
};

}  // namespace ostrel::data
