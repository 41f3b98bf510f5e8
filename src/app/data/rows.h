// The rows and headers the message list and the reader show, built from the
// store's records. Pure: the current time comes from the caller, taken once
// per load, and nothing here reads the store.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/list.h"
#include "app/model/message.h"
#include "app/model/search.h"
#include "base/time.h"
#include "mime/parse.h"
#include "store/records.h"

namespace ostrel::data {

// Answers whether an address is one of the user's own.
using OwnAddress = std::function<bool(std::string_view)>;

// The To and then the Cc addresses, each as its name or address, joined with
// ", "; "(sin destinatarios)" when there is none. For the print header.
std::string Recipients(const store::Message& m);

// A message's visible row: sender, subject ("(sin asunto)" when empty),
// preview, short time and flags.
model::ListMessage listMessage(base::Time now, const store::Message& m);

// A conversation's row from its latest message. Drafts, and every row when
// showRecipients is set, name the first To address instead of the sender
// (when there is one). Unread, flagged and attachments come from the whole
// conversation.
model::ListThread listThread(bool showRecipients, base::Time now, const store::ThreadSummary& s);

// A message card's header. The recipient line puts "mí" first, once, for
// every address own accepts (own may be empty: then no address is the
// user's), and names at most three: "para mí, Ana y Luis"; with more it
// names two and sets More to the rest.
model::MessageHeader Header(base::Time now, const OwnAddress& own, const store::Message& m);

// The open conversation's header: the latest message's account, its subject
// without reply prefixes ("(sin asunto)" when that leaves nothing), and tags.
model::ConversationHeader ThreadHeader(const std::vector<store::Tag>& tags, const store::Message& latest);

// Splits a search excerpt at the markers 0x02 (a match starts) and 0x03 (it
// ends). A match without its end runs to the end of the text; an empty
// match gives an empty highlighted span; an empty text gives none.
std::vector<model::MatchSpan> MatchSpans(std::string_view text);

// The chips of the parts that are not inline, in order, and the same parts.
// A negative size counts as 0.
std::pair<std::vector<model::Attachment>, std::vector<mime::Part>> Attachments(const std::vector<mime::Part>& parts);

}  // namespace ostrel::data
