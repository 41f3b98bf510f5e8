// Message bodies for the reader.
#include <memory>
#include <string>
#include <utility>

#include "app/data/mail.h"
#include "engine/engine.h"
#include "mime/html_quotes.h"
#include "store/store.h"

namespace ostrel::data {

// The choice depends only on whether HTML exists, so the returned text is HTML for an HTML mail
// and plain text otherwise. bodyDocument relies on the same test when it shows the trimmed body.
std::pair<std::string, bool> TrimQuote(const mime::Parsed& parsed) {
  mime::TrimResult r = parsed.HTML.empty() ? mime::TrimQuoteText(parsed.Text) : mime::TrimQuoteHTML(parsed.HTML);
  return {std::move(r.Text), r.Trimmed};
}

base::Result<std::shared_ptr<const mime::Parsed>> Mail::parsedBody(const BodyKey& key) const {
  // Only where the message lies; the sender is the loader's, not the engine's.
  store::Message m;
  // These fields come from the key alone, so a caller needs no full message record to have its
  // body parsed.
  m.ID = key.ID;
  m.AccountID = key.AccountID;
  m.FolderID = key.FolderID;
  m.UID = key.UID;
  m.UIDValidity = key.UIDValidity;
  m.MessageID = key.MessageID;
  m.BodyFetched = key.BodyFetched;
  auto parsed = Engine->Parsed(m);
  if (!parsed) return base::Fail(std::move(parsed.error()));
  return std::make_shared<const mime::Parsed>(std::move(*parsed));
}

base::Result<data::Body> Mail::Body(const base::Context&, const BodyKey& key) const {
  auto parsed = parsedBody(key);
  if (!parsed) return base::Fail(std::move(parsed.error()));
  data::Body b;
  std::tie(b.Own, b.HasQuote) = TrimQuote(**parsed);
  std::tie(b.Attachments, b.Files) = Attachments((*parsed)->Parts);
  b.Remote = Store->RemoteAllowed(key.From);
  b.Invites = invitations(key.AccountID, (*parsed)->Invitations);
  // Moved last: the trimming, attachments and invitations above all read through this pointer,
  // which is null after the move.
  b.Parsed = std::move(*parsed);
  return b;
}

}  // namespace ostrel::data
