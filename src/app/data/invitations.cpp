// Invitations of a body and the user's own addresses.
#include <string>
#include <utility>
#include <vector>

#include "app/data/mail.h"
#include "base/strings.h"
#include "store/store.h"

namespace ostrel::data {

namespace {

// "05/01/2026".
std::string day(base::Time t) { return t.Format("02/01/2006"); }

// "05/01/2026 14:05 CET" in the local zone. The abbreviation comes from ICU:
// the C library's names differ by platform (long names on Windows).
std::string localTime(base::Time t) {
  base::Time l = t.Local();
  // The abbreviation is asked for this instant, so in a zone with summer time a July date gets the
  // summer name, such as CEST instead of CET.
  return l.Format("02/01/2006 15:04 ") + base::Zone::Local()->Abbreviation(l.UnixMilli());
}

}  // namespace

std::pair<std::string, base::Time> Invitation::Answer(const mime::Invitation& inv) const {
  // The stored reply wins while it covers this Sequence or a later one, or when the invitation
  // lists no status. A reply to sequence 1 doesn't answer sequence 2 if that one lists
  // "NEEDS-ACTION": the result is then an empty status with the zero time.
  if (Sent && (Sent->Sequence >= inv.Sequence || Listed.empty())) return {Sent->Status, Sent->Replied};
  if (Listed == "NEEDS-ACTION") return {"", base::Time()};
  return {Listed, base::Time()};
}

model::Invitation Invitation::Display(const mime::Invitation& inv) const {
  model::Invitation out;
  out.Title = inv.Title;
  out.Location = inv.Location;
  out.Organizer = inv.Organizer;
  if (inv.AllDay) {
    // A date names a day wherever one is; the zone it was read in keeps it.
    out.Time = day(inv.Start) + " · Todo el día";
  } else if (!inv.Start.IsZero()) {
    out.Time = localTime(inv.Start);
    if (!inv.End.IsZero()) out.Time += " – " + localTime(inv.End);
  }
  auto [status, at] = Answer(inv);
  out.Answer = std::move(status);
  // The date exists just for a stored reply; a status taken from the invitation comes with the
  // zero time.
  if (!at.IsZero()) out.AnswerDate = day(at.Local());
  return out;
}

std::vector<data::Invitation> Mail::invitations(int64_t accountID, const std::vector<mime::Invitation>& list) const {
  std::vector<data::Invitation> out;
  if (list.empty()) return out;
  // Looked up once for the whole list, and not at all when it is empty.
  const std::vector<std::string> own = ownEmails(accountID);
  out.reserve(list.size());
  for (const mime::Invitation& inv : list) {
    data::Invitation i;
    std::tie(i.Email, i.Listed) = inv.Attendee(own);
    // The recurrence is part of the lookup, so one occurrence of a series can have its own reply.
    // If the lookup fails, Sent stays unset and Answer falls back on Listed.
    if (auto sent = Store->InvitationReply(accountID, inv.UID, inv.Recurrence)) i.Sent = std::move(*sent);
    // Comes last because Display goes through Answer, which reads Listed and Sent.
    i.View = i.Display(inv);
    out.push_back(std::move(i));
  }
  return out;
}

std::vector<std::string> Mail::ownEmails(int64_t accountID) const {
  std::vector<std::string> out;
  // A failed read is skipped, so the list can be partial or empty.
  if (auto account = Store->Account(accountID)) out.push_back(account->Email);
  if (auto identities = Store->Identities(accountID)) {
    for (const store::Identity& id : *identities) out.push_back(id.Email);
  }
  return out;
}

OwnAddress Mail::ownAddresses(int64_t accountID) const {
  std::vector<std::string> folded;
  for (const std::string& e : ownEmails(accountID)) folded.push_back(base::Fold(e));
  // The predicate owns the folded addresses and doesn't use Mail again, so identities added later
  // need a new one.
  return [folded = std::move(folded)](std::string_view address) {
    const std::string f = base::Fold(address);
    for (const std::string& e : folded) {
      if (e == f) return true;
    }
    return false;
  };
}

}  // namespace ostrel::data
