// An opened conversation: its messages with their headers and folded rows.
#include <utility>

#include "app/data/mail.h"
#include "store/store.h"

namespace ostrel::data {

base::Result<data::Conversation> Mail::Conversation(const base::Context&, const ConversationKey& key) const {
  auto read = Store->Thread(key.Thread);
  if (!read) return base::Fail(read.error());
  data::Conversation out;
  out.Messages = std::move(*read);
  if (key.Only != 0) {
    std::erase_if(out.Messages, [&](const store::Message& m) { return m.ID != key.Only; });
  }
  if (out.Messages.empty()) return out;

  const store::Message& latest = out.Messages.back();
  // The tags only decorate the header: without them it still opens.
  if (auto tags = Store->MessageTags(latest.MessageID)) out.LatestTags = std::move(*tags);
  base::Time now = this->now();
  OwnAddress own = ownAddresses(latest.AccountID);
  out.Header = ThreadHeader(out.LatestTags, latest);
  for (const store::Message& m : out.Messages) {
    out.Flagged = out.Flagged || m.Flagged;
    out.Headers.emplace(m.ID, Header(now, own, m));
    out.SubRows.emplace(m.ID, listMessage(now, m));
  }
  return out;
}

}  // namespace ostrel::data
