// The reader: its state and arrival rules, and the reader column of the
// main window with the conversation view and its message cards.
#include "app/reader/reader.h"

#include <algorithm>
#include <set>

#include "app/accounts/avatars.h"
#include "app/assistants/summaries.h"
#include "app/mail/actions.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_menus.h"
#include "app/mail/mail_ops.h"
#include "app/mail/views/mail_views.h"
#include "app/mail/views/sidebar.h"
#include "app/mail/views/toolbar.h"
#include "app/common/services.h"
#include "app/panes/context_pane.h"
#include "app/reader/bodies.h"
#include "app/reader/reader_tools.h"
#include "app/shell/main_window.h"
#include "ui/ui.h"

namespace ostrel::app {

bool sameMessage(const store::Message& a, const store::Message& b) { return a == b; }

bool sameMessageHeader(const model::MessageHeader& a, const model::MessageHeader& b) { return a == b; }

bool sameConversation(const data::Conversation& a, const data::Conversation& b) { return a == b; }

// Bodies are compared as pointers, not by content. Both maps run in key order, and the size test
// first keeps j from running past the end.
bool sameBodyMap(const BodyMap& a, const BodyMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second != j->second) return false;
  return true;
}

// Finds the cards to fold as a range whose end is left out, with {0, 0} for none. The first card
// and the last two are never folded, and the run stops before the first expanded card. With six
// messages and none expanded, end is 4 and {1, 4} folds cards 1, 2 and 3; with card 3 expanded the
// run is {1, 3}.
std::pair<int, int> foldedRun(int n, const std::function<bool(int)>& expandedAt, bool showAll) {
  if (showAll) return {0, 0};
  int end = n - 2;
  for (int i = 1; i < end; ++i) {
    if (expandedAt(i)) {
      end = i;
      break;
    }
  }
  // A run of one card is left unfolded, so five messages are the least that fold: end is 3 and
  // cards 1 and 2 go.
  if (end - 1 >= 2) return {1, end};
  return {0, 0};
}

// The memos each take one part of loaded, so setting loaded is what changes them all, and a view
// that needs only the tags need not follow the whole conversation.
Reader::Reader()
    : loaded(data::Conversation{}, sameConversation),
      flagged([this] { return loaded.Get().Flagged; }),
      messages([this] { return loaded.Get().Messages; },
               [](const std::vector<store::Message>& a, const std::vector<store::Message>& b) { return a == b; }),
      header([this] { return loaded.Get().Header; }),
      headers([this] { return loaded.Get().Headers; }),
      tags([this] { return loaded.Get().LatestTags; }),
      bodies(BodyMap{}, sameBodyMap) {}

// close runs first to drop the state of the conversation before, and the batch keeps the moment
// with thread at 0 from being shown.
void Reader::open(int64_t conversation) {
  ui::Batch([&] {
    close();
    thread.Set(conversation);
  });
}

// only is set after close, which resets it to 0, and in the same batch as thread, so the pair is
// seen together as one key.
void Reader::openOnly(int64_t conversation, int64_t message) {
  ui::Batch([&] {
    close();
    only.Set(message);
    thread.Set(conversation);
  });
}

// open and openOnly rely on this to start clean: state kept per conversation or per message has to
// be reset here, or it would carry over into the next conversation.
void Reader::close() {
  ui::Batch([&] {
    thread.Set(0);
    only.Set(0);
    loaded.Set(data::Conversation{});
    bodies.Set({});
    translations.Set({});
    expanded.Clear();
    details.Clear();
    marked.Clear();
    showAll.Set(false);
    active.Set(0);
  });
}

void Reader::clearTranslation(int64_t id) {
  const auto& t = translations.Peek();
  // Leaves without setting anything when there is no translation, so nothing that follows the map
  // is disturbed.
  if (!t.count(id)) return;
  auto next = t;
  next.erase(id);
  translations.Set(std::move(next));
}

namespace {

// The active rule over a message list: the activated one, else the last.
const store::Message* activeIn(const std::vector<store::Message>& ms, int64_t active) {
  // An active id that has left the list matches nothing and falls back to the last message. The
  // result points into ms and is good only while that list is unchanged.
  if (ms.empty()) return nullptr;
  for (const auto& m : ms)
    if (m.ID == active) return &m;
  return &ms.back();
}

}  // namespace

// Gives a copy taken without tracking, for use in actions; activeID is the tracked counterpart for
// views.
std::pair<store::Message, bool> Reader::activeMessage() const {
  return ui::Untrack([&]() -> std::pair<store::Message, bool> {
    if (const store::Message* m = activeIn(messages.Peek(), active.Peek())) return {*m, true};
    return {store::Message{}, false};
  });
}

int64_t Reader::activeID() const {
  const store::Message* m = activeIn(messages.Get(), active.Get());
  return m ? m->ID : 0;
}

// Reads the list with tracking, so a caller that only wants the message as it is now wraps the
// call in ui::Untrack, as messageCard does. The bool is false when the id is not in the
// conversation.
std::pair<store::Message, bool> Reader::message(int64_t id) const {
  for (const auto& m : messages.Get())
    if (m.ID == id) return {m, true};
  return {store::Message{}, false};
}

std::pair<int, int> Reader::folded() const {
  const std::vector<store::Message>& ms = messages.Get();
  bool all = showAll.Get();
  return foldedRun(
      static_cast<int>(ms.size()), [&](int i) { return expanded.Has(ms[static_cast<size_t>(i)].ID); }, all);
}

// Merges a delivered conversation into the reader and returns the ids to mark seen, which only the
// first delivery yields. Say 1 and 3 are seen and 2 is not: the first delivery expands 2 and the
// last message, 3, and returns 2. If 1, 3 and an unseen 4 come next, 4 is expanded, the state of 2
// is dropped and the list is empty. Cards the user folded stay folded.
std::vector<int64_t> Reader::arrive(const data::Conversation& c) {
  std::vector<int64_t> unseen;
  if (c.Messages.empty()) {
    close();
    return unseen;
  }
  ui::Batch([&] {
    const std::vector<store::Message>& before = loaded.Peek().Messages;
    // close empties loaded, so no messages here means nothing has been delivered since the
    // conversation was opened.
    bool first = before.empty();
    std::set<int64_t> left;
    for (const auto& m : before) left.insert(m.ID);
    for (size_t i = 0; i < c.Messages.size(); ++i) {
      const store::Message& m = c.Messages[i];
      if (first) {
        if (i + 1 == c.Messages.size() || !m.Seen) expanded.Add(m.ID);
        if (!m.Seen) unseen.push_back(m.ID);
      } else if (!left.count(m.ID) && !m.Seen) {
        expanded.Add(m.ID);
      }
      left.erase(m.ID);
    }
    // What remains in left was shown before and is missing now, so all that is kept under those
    // ids goes. active may still name one of them; activeIn then falls back to the last message.
    if (!left.empty()) {
      BodyMap b = bodies.Peek();
      std::map<int64_t, data::TranslationKey> t = translations.Peek();
      for (int64_t id : left) {
        b.erase(id);
        t.erase(id);
        expanded.Remove(id);
        details.Remove(id);
        marked.Remove(id);
      }
      bodies.Set(std::move(b));
      translations.Set(std::move(t));
    }
    // Set in the same batch as the expanded ids, so a new card is built already open.
    loaded.Set(c);
  });
  return unseen;
}

// ---- The reader column ----

ReaderColumn::ReaderColumn(Services& s, Reader& reader, ReaderColumnParts parts)
    : s_(s), reader_(reader), parts_(parts) {}

std::optional<int64_t> ReaderColumn::openConversation() const {
  if (int64_t t = reader_.thread.Peek()) return t;
  return std::nullopt;
}

// An empty set stands for all conversations, not for none.
void ReaderColumn::invalidateConversations(const std::set<int64_t>& threads) {
  // Bodies stored for conversations not on screen: those cached go stale, so
  // that opening one later shows its bodies, not the empty cards it had.
  if (threads.empty()) {
    s_.mailQueries.conversation->InvalidateAll();
    return;
  }
  s_.mailQueries.conversation->InvalidateWhere(
      [&threads](const data::ConversationKey& k) { return threads.count(k.Thread) > 0; });
}

std::pair<int64_t, int64_t> ReaderColumn::shows() const { return {reader_.thread.Peek(), reader_.only.Peek()}; }

// A thread of 0 closes the reader whatever only says; an only of 0 opens the whole conversation.
void ReaderColumn::openInReader(int64_t thread, int64_t only) {
  if (thread == 0) {
    reader_.close();
  } else if (only != 0) {
    reader_.openOnly(thread, only);
  } else {
    reader_.open(thread);
  }
}

// The key is made of the same two values that loadReaderConversation uses, so it is the shown
// entry that goes stale. That comes before the reset, so the view that returns does not start from
// the old result.
void ReaderColumn::refreshReader() {
  data::ConversationKey key{reader_.thread.Peek(), reader_.only.Peek()};
  s_.mailQueries.conversation->Invalidate(key);
  // The error view stays until its boundary is reset.
  if (auto e = reader_.retry.lock()) e->Reset();
}

// The message may be a copy made when its card was built, with Seen still false after it was
// marked. The marked set remembers the ids already sent, so clicking the card again does not send
// another change.
void ReaderColumn::markSeen(const store::Message& m) {
  if (m.Seen || !s_.prefs.Peek().markRead || reader_.marked.Has(m.ID)) return;
  reader_.marked.Add(m.ID);
  parts_.ops.setSeen({m.ID}, true);
}

// Has to run inside the reader view's loading and error boundaries. One effect passes on the
// errors of reloads, the other hands each delivery to Reader::arrive.
void ReaderColumn::loadReaderConversation() {
  ui::Getter<data::ConversationKey> key = [this] {
    return data::ConversationKey{reader_.thread.Get(), reader_.only.Get()};
  };
  ui::Async<data::Conversation> value;
  if (s_.opts.ConversationLoader) {
    value = ui::MakeAsync<data::ConversationKey, data::Conversation>(key, s_.opts.ConversationLoader);
  } else {
    value = s_.mailQueries.conversation->Use(key);
  }
  // The boundaries follow the first load only: a reload (after any mail
  // action or engine change) keeps the cards on screen instead of hiding
  // them behind the spinner, and a failed reload still shows the error.
  ui::Scope first = ui::Scope::Create();
  // Reading inside a scope of its own ties the boundaries to the load only until that scope is
  // disposed, at the first delivery.
  first.Run([&] { value.Read(); });
  std::weak_ptr<ui::ErrorState> errors = ui::ErrorState::Nearest();
  reader_.retry = errors;
  ui::Effect([value, errors, first] {
    std::optional<base::Error> err = value.Error();
    // While the first scope lives, its own read shows the error, so this effect speaks up only for
    // reloads.
    if (!err || first.Alive()) return;
    if (auto e = errors.lock()) e->Fail(*err);
  });
  // The value starts out empty before anything was delivered; only
  // deliveries count.
  auto delivered = std::make_shared<bool>(false);
  ui::Effect([this, value, delivered, first] {
    const data::Conversation& c = value.Value();
    if (!*delivered) {
      *delivered = true;
      return;
    }
    // Only the loaded value should run this effect again; without Untrack, state read while
    // handling the delivery could do so too.
    ui::Untrack([&] {
      first.Dispose();
      if (c.Messages.empty()) {
        // Closing rebuilds the column this runs in, so it waits for the
        // queue; a reader that moved on meanwhile stays as it is.
        s_.update([this, k = data::ConversationKey{reader_.thread.Peek(), reader_.only.Peek()}] {
          if (reader_.thread.Peek() == k.Thread && reader_.only.Peek() == k.Only) reader_.close();
        });
        return;
      }
      std::vector<int64_t> unseen = reader_.arrive(c);
      // Mail that arrives in an open conversation is not in this list: its card opens, but it
      // stays unread until the card is activated.
      if (!unseen.empty() && s_.prefs.Peek().markRead) parts_.ops.setSeen(std::move(unseen), true);
    });
  });
}

void ReaderColumn::readerView() {
  render::ReaderPane(
      [this] { parts_.tools.readerToolbar(); },
      [this] { readerBody(); },
      [this] {
        ui::Show(
            [this, fits = contextFits(parts_.sidebarWidth, parts_.listWidth)] {
              return s_.prefs.Get().contextPanel && parts_.list.selectionCount() <= 1 &&
                     reader_.thread.Get() != 0 && fits();
            },
            [this] { parts_.context.contextView(); });
      });
}

// Keeps the addresses of both signals, so they must outlive the getter. In a window 1400 wide with
// panes of 220 and 380, the reader has 1400 - 600 - 2 = 798, or its least width if that is larger.
ui::Getter<bool> contextFits(const ui::Signal<float>& sidebarWidth, const ui::Signal<float>& listWidth) {
  // From the window and the panes' widths rather than the reader's own box,
  // which the panel itself narrows: folding cannot make room that brings it
  // back and folds it again.
  return [sidebar = &sidebarWidth, list = &listWidth, window = ui::WindowSize()] {
    const float dividers = 2;
    // The list gives way before the reader is narrower than its least width.
    const float reader = std::max(render::ReaderMinWidth, window().w - (sidebar->Get() + list->Get()) - dividers);
    return reader - (kContextWidth + 1) >= kReadableWidth;
  };
}

// Follows which of three kinds of content to show, not which conversation: going from one
// conversation to another leaves the value unchanged, and readerConversation handles that switch.
// A selection of several messages comes before an open conversation.
void ReaderColumn::readerBody() {
  enum Shows { Selection, Nothing, Conversation };
  ui::Dynamic<int>(
      [this] {
        if (parts_.list.selectionCount() > 1) return static_cast<int>(Selection);
        return static_cast<int>(reader_.thread.Get() != 0 ? Conversation : Nothing);
      },
      [this](const int& shows) {
        const render::Mail& m = appIcons().mailIcons;
        if (shows == Conversation) {
          readerConversation();
          return;
        }
        render::ReaderView v;
        if (shows == Selection) v.Selection = [this] { parts_.list.selectionPanel(); };
        m.Reader(v).Key("reader");
      });
}

void ReaderColumn::readerConversation() {
  // Holds ids and positions only, so a message that merely changes its flags gives an equal list
  // and its card can stay.
  ui::Memo<std::vector<render::ReaderItem>> items([this] {
    std::vector<render::ReaderItem> out;
    const std::vector<store::Message>& ms = reader_.messages.Get();
    out.reserve(ms.size());
    for (size_t i = 0; i < ms.size(); ++i) out.push_back({ms[i].ID, static_cast<int>(i)});
    return out;
  });
  ui::Memo<std::pair<int, int>> fold([this] { return reader_.folded(); });
  ui::Dynamic<data::ConversationKey>(
      [this] { return data::ConversationKey{reader_.thread.Get(), reader_.only.Get()}; },
      [this, items, fold](const data::ConversationKey& k) {
        render::ReaderView v;
        v.Thread = k.Thread;
        v.Items = items.Reader();
        v.Fold = fold.Reader();
        // The conversation is read inside the view's loading and error
        // boundaries, so they follow its load.
        v.Load = [this] { loadReaderConversation(); };
        // Retry works by making the cache entry stale, which does nothing for a loader given in
        // the options, so none is offered then.
        if (!s_.opts.ConversationLoader) v.Retry = [this] { refreshReader(); };
        v.Header = [this] { conversationHeader(); };
        v.Summary = [this] { parts_.summary.card(); };
        v.ShowAll = [this] { reader_.showAll.Set(true); };
        v.Message = [this](int64_t id) { messageCard(id); };
        appIcons().mailIcons.Reader(v).Key("reader");
      });
}

void ReaderColumn::conversationHeader() {
  ui::Getter<int64_t> accountID = [this] { return reader_.header.Get().AccountID; };
  appIcons().mailIcons.ConversationHeader(
      reader_.header.Reader(), [this, accountID] { return s_.account(accountID()).first.Email; },
      [this, accountID] { return s_.account(accountID()).second; },
      [this, accountID] {
        // Keyed by the account, so the avatar is not rebuilt when another part of the header
        // changes.
        ui::Dynamic<int64_t>(accountID, [this](const int64_t& id) { parts_.images.accountAvatarOf(id, 16); });
      })
      .Key("header");
}

void ReaderColumn::messageCard(int64_t id) {
  // A copy from the time the card is built; what has to stay current, such as the header or
  // whether the card is open, is read through the getters below.
  auto [m, ok] = ui::Untrack([&] { return reader_.message(id); });
  if (!ok) return;
  // Callbacks that arrive after the reader moved on to another
  // conversation do nothing.
  const int64_t built = reader_.thread.Peek();
  auto current = [this, built] { return reader_.thread.Peek() == built; };
  ui::Memo<model::MessageHeader> header([this, id] {
    const auto& hs = reader_.headers.Get();
    auto it = hs.find(id);
    // A message that has left gives an empty header for as long as its card is still up.
    return it == hs.end() ? model::MessageHeader{} : it->second;
  });
  render::MessageCardView c;
  c.Header = header.Reader();
  c.Open = [this, id] { return reader_.expanded.Has(id); };
  // With a single message there is nothing to tell apart, so its card is not marked as active.
  c.Active = [this, id] { return reader_.messages.Get().size() > 1 && reader_.activeID() == id; };
  c.Details = [this, id] { return reader_.details.Has(id); };
  c.Avatar = [this, from = m.From] { parts_.images.senderAvatar(from.Name, from.Email, 36); };
  c.Content = [this, id] { parts_.bodies.messageContent(id); };
  c.Toggle = [this, id, current] {
    if (!current()) return;
    if (reader_.expanded.Has(id)) {
      // Folding a card drops its translation too, so it shows the original text when opened again;
      // the batch makes both one change.
      ui::Batch([&] {
        reader_.clearTranslation(id);
        reader_.expanded.Remove(id);
      });
    } else {
      reader_.expanded.Add(id);
    }
  };
  c.Activate = [this, id, current, m = m] {
    // Queued, so the test for the current conversation is made when the work runs: the reader may
    // have moved on since the click.
    s_.update([this, id, current, m] {
      if (!current()) return;
      reader_.active.Set(id);
      markSeen(m);
    });
  };
  c.Reply = [this, m = m] { parts_.actions.replyWith(1, m); };
  c.ReplyAll = [this, m = m] { parts_.actions.replyWith(2, m); };
  c.ToggleDetails = [this, id, current] {
    if (current()) reader_.details.Toggle(id);
  };
  c.SenderMenu = [this, from = m.From](ui::Menu& menu) { parts_.menus.personMenu(menu, from.Name, from.Email); };
  c.RecipientsMenu = [this, m = m](ui::Menu& menu) { parts_.menus.recipientsMenu(menu, m); };
  c.PersonMenu = [this](ui::Menu& menu, const model::Person& p) { parts_.menus.personMenu(menu, p.Name, p.Email); };
  c.HeaderMenu = [this, m = m](ui::Menu& menu) { parts_.tools.readerMessageMenu(menu, m); };
  appIcons().mailIcons.MessageCard(id, c);
}

}  // namespace ostrel::app
