// The reader's state: the open conversation, its loaded copy and the memos
// over it, which cards are open, folded, active and already marked read,
// and the rules a delivered conversation is applied by; and the reader
// column of the main window that shows it. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/data/mail.h"
#include "app/model/list.h"
#include "app/model/message.h"
#include "base/context.h"
#include "base/error.h"
#include "store/records.h"
#include "ui/core/async.h"
#include "ui/core/reactive.h"
#include "ui/menu.h"

namespace ostrel::app {

class Bodies;
class ContextPane;
class ImageCache;
class MailActions;
class MailList;
class MailMenus;
class MailOps;
class ReaderTools;
class Services;
class SummaryCard;

// The body state of one open card (the bodies feature defines it).
struct MessageBody;
using BodyMap = std::map<int64_t, std::shared_ptr<MessageBody>>;

// The equalities that decide when the reader redraws: every field counts,
// dates as the same instant; bodies by the identity of each body.
bool sameMessage(const store::Message& a, const store::Message& b);
bool sameMessageHeader(const model::MessageHeader& a, const model::MessageHeader& b);
bool sameConversation(const data::Conversation& a, const data::Conversation& b);
bool sameBodyMap(const BodyMap& a, const BodyMap& b);

// The run of messages shown folded, as (first, end): with n messages, from
// index 1 up to the first expanded one at index 1 or later, but no further
// than n-2; only a run of two or more is folded, else (0, 0), as always
// with showAll. So the first message, the last two and every open card stay.
std::pair<int, int> foldedRun(int n, const std::function<bool(int)>& expandedAt, bool showAll);

struct Reader {
  Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The conversation as last delivered (sameConversation); the memos
  // below follow it, so it comes first.
  ui::Signal<data::Conversation> loaded;
  // Whether any loaded message is flagged.
  ui::Memo<bool> flagged;
  // In percent; 0 reads the reading style's zoom. Kept across conversations.
  ui::Signal<int> zoom{0};
  ui::Signal<int64_t> thread{0};  // the open conversation; 0: none
  ui::Signal<int64_t> only{0};    // the one message shown alone; 0: the whole conversation
  ui::Memo<std::vector<store::Message>> messages;  // oldest first
  ui::Memo<model::ConversationHeader> header;
  ui::Memo<std::map<int64_t, model::MessageHeader>> headers;
  ui::Memo<std::vector<store::Tag>> tags;  // of the latest message
  ui::Signal<BodyMap> bodies;              // sameBodyMap
  ui::Signal<std::map<int64_t, data::TranslationKey>> translations;
  ui::SignalSet<int64_t> expanded;  // open cards
  ui::SignalSet<int64_t> details;   // cards showing their header details
  ui::SignalSet<int64_t> marked;    // marked read by this opening
  ui::Signal<bool> showAll{false};  // the folded run was unfolded
  ui::Signal<int64_t> active{0};    // the card last activated
  // The error boundary of the conversation shown, which a retry resets.
  std::weak_ptr<ui::ErrorState> retry;

  // Every opening starts from a closed reader, so its first delivery
  // expands and marks as a first load does.
  void open(int64_t conversation);
  void openOnly(int64_t conversation, int64_t message);
  // Nothing open, every per-opening state empty; zoom stays.
  void close();

  // The message commands act on: the one last activated while it is
  // loaded, else the last; none without messages. Untracked.
  std::pair<store::Message, bool> activeMessage() const;
  // The same rule as an ID, 0 for none; tracked.
  int64_t activeID() const;
  // The loaded message with that ID; tracked.
  std::pair<store::Message, bool> message(int64_t id) const;
  // foldedRun over the loaded messages; tracked.
  std::pair<int, int> folded() const;
  // Drops the message's translation, when it has one.
  void clearTranslation(int64_t id);

  // Applies a delivered conversation. An empty one closes the reader. The
  // first after an opening expands the last and every unseen message and
  // returns the unseen ones, to be marked read; later ones expand only new
  // unseen messages and return nothing. The state of messages that left
  // is dropped.
  std::vector<int64_t> arrive(const data::Conversation& c);
};

// The context panel's width, and the narrowest reader beside it: below
// that a line of mail holds too few words to read well.
inline constexpr float kContextWidth = 300;
inline constexpr float kReadableWidth = 480;

// Whether the window leaves the reader kReadableWidth beside the context
// panel, with the sidebar and the list at their widths; reactive (window
// size and pane widths). While a view is built.
ui::Getter<bool> contextFits(const ui::Signal<float>& sidebarWidth, const ui::Signal<float>& listWidth);

// What the reader column calls, all built before it: the list's selection,
// the mail actions, menus and operations, the pictures, the cards' bodies,
// the toolbar and card menus, the summary card, the contact panel, and the
// widths of the panes left of it.
struct ReaderColumnParts {
  MailList& list;
  MailActions& actions;
  MailMenus& menus;
  MailOps& ops;
  ImageCache& images;
  Bodies& bodies;
  ReaderTools& tools;
  SummaryCard& summary;
  ContextPane& context;
  const ui::Signal<float>& sidebarWidth;
  const ui::Signal<float>& listWidth;
};

// The reader column: toolbar, the conversation with its cards, and the
// contact panel beside it; it loads what the reader's state opens.
class ReaderColumn {
 public:
  ReaderColumn(Services& s, Reader& reader, ReaderColumnParts parts);
  ReaderColumn(const ReaderColumn&) = delete;
  ReaderColumn& operator=(const ReaderColumn&) = delete;

  // The conversation open, if any.
  std::optional<int64_t> openConversation() const;
  // Marks the cached conversations of these threads stale (all when the
  // set is empty).
  void invalidateConversations(const std::set<int64_t>& threads);
  // What the reader shows (thread, only), and opening a target there
  // (thread 0 closes).
  std::pair<int64_t, int64_t> shows() const;
  void openInReader(int64_t thread, int64_t only);
  // Loads the open conversation again.
  void refreshReader();
  // Marks the message read when it is unread, "markRead" is on and this
  // opening has not marked it yet.
  void markSeen(const store::Message& m);
  // The reader column: toolbar, content and, while "contextPanel" is on,
  // one conversation is open and the reader keeps room to read beside it,
  // the contact panel.
  void readerView();

 private:
  // Binds the reader's key to its conversation and applies every delivery
  // (first load: expand and mark; reloads: expand new unread ones). Only
  // while the reader's content is built.
  void loadReaderConversation();
  // The selection panel for several rows, else the conversation, else the
  // empty reader.
  void readerBody();
  // The open conversation: header, summary and cards, rebuilt for each key.
  void readerConversation();
  void conversationHeader();
  // The card of a loaded message; nothing for another ID.
  void messageCard(int64_t id);

  Services& s_;
  Reader& reader_;
  ReaderColumnParts parts_;
};

}  // namespace ostrel::app
