// Expanded conversations: their message rows, what is selected among them,
// and the actions on single messages.
#include "app/mail/expanded.h"

#include <algorithm>
#include <set>

#include "app/composer/composer.h"
#include "app/mail/actions.h"
#include "app/mail/mail_menus.h"
#include "app/mail/views/context_menus.h"
#include "app/common/queries.h"
#include "app/common/services.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_list_host.h"
#include "app/reader/reader.h"

namespace ostrel::app {

// The pointer leads into subs itself and holds only while that map is unchanged; copy the message
// to keep it longer.
const store::Message* findSubMessage(const std::map<int64_t, ListSubthread>& subs, int64_t id) {
  for (const auto& [thread, sub] : subs)
    for (const auto& m : sub.messages)
      if (m.ID == id) return &m;
  return nullptr;
}

// Messages 11 and 12 of conversation 3 and 20 of conversation 4 give {3, 4}. The order matters to
// actOnMessages, which puts the lead on the first.
std::vector<int64_t> parentThreads(const std::map<int64_t, ListSubthread>& subs, const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (int64_t id : ids) {
    const store::Message* m = findSubMessage(subs, id);
    if (m && std::find(out.begin(), out.end(), m->ThreadID) == out.end()) out.push_back(m->ThreadID);
  }
  return out;
}

void MailList::toggleThread(int64_t thread) {
  if (!list.open.Has(thread)) {
    // Marked open before loading, because loadSubs drops a reply for a conversation that is not
    // open.
    list.open.Add(thread);
    loadSubs({thread});
    return;
  }
  ui::Batch([&] {
    list.open.Remove(thread);
    const auto& subs = list.subs.Peek();
    for (const RowKey& k : list.selection.Items()) {
      if (k.msg == 0) continue;
      const store::Message* m = findSubMessage(subs, k.msg);
      if (m && m->ThreadID == thread) {
        // The selected message row is about to go, so the conversation's own row takes over. This
        // replaces the whole selection, rows of other conversations included, and one match is
        // enough.
        list.selection.Assign({threadKey(thread)});
        list.lead.Set(threadKey(thread));
        break;
      }
    }
    // Last, because the lookups above need the rows that this removes. The signal is set only if
    // rows had been loaded.
    auto next = list.subs.Peek();
    if (next.erase(thread)) list.subs.Set(std::move(next));
  });
}

void MailList::loadSubs(const std::vector<int64_t>& threads) {
  for (int64_t t : threads) {
    request<data::ConversationKey, data::Conversation>(
        *s_.mailQueries.conversation, data::ConversationKey{t, 0},
        [this, t](const query::Result<data::Conversation>& r) {
          // A conversation folded before its rows came shows none.
          if (r.Err || !list.open.Has(t)) return;
          ListSubthread sub;
          // Reversed from the order of the reply: messages 1, 2, 3 become rows 3, 2, 1.
          sub.messages.assign(r.Data->Messages.rbegin(), r.Data->Messages.rend());
          sub.cards = r.Data->SubRows;
          // Copied when the reply arrives, not when it is asked for, so rows of other
          // conversations loaded meanwhile are kept.
          auto next = list.subs.Peek();
          next[t] = std::move(sub);
          list.subs.Set(std::move(next));
        });
  }
}

std::pair<store::Message, bool> MailList::subMessage(int64_t id) const {
  // Returned as a copy, since the pointer found would not outlast the next change of subs. Get,
  // unlike Peek, also makes a tracking caller depend on the rows.
  if (const store::Message* m = findSubMessage(list.subs.Get(), id)) return {*m, true};
  return {store::Message{}, false};
}

std::vector<int64_t> MailList::selectedMessages() const {
  std::vector<int64_t> out;
  for (const RowKey& k : list.selection.Items())
    if (k.header.empty() && k.msg != 0) out.push_back(k.msg);
  return out;
}

int MailList::selectionCount() const {
  int n = 0;
  for (const RowKey& k : list.selection.Items())
    if (k.header.empty() && k.thread != 0) ++n;
  return n;
}

void MailList::actOnMessages(std::vector<int64_t> ids, int action) {
  if (ids.empty()) return;
  bool moves = action == ActArchive || action == ActTrash || action == ActJunk;
  if (moves) {
    // Looked up while the moved messages are still among the loaded rows.
    std::vector<int64_t> threads = parentThreads(list.subs.Peek(), ids);
    int64_t only = reader_.only.Peek();
    // The reader closes only if the single message it shows is one of those moved.
    if (only != 0 && std::find(ids.begin(), ids.end(), only) != ids.end()) {
      // Taken before close(), while the reader still holds its conversation; it serves as the
      // parent when none of the ids is among the loaded rows.
      int64_t shown = reader_.thread.Peek();
      reader_.close();
      if (threads.empty()) threads.push_back(shown);
    }
    // After the move the selection rests on the parent conversations.
    std::set<RowKey> keys;
    for (int64_t t : threads) keys.insert(threadKey(t));
    ui::Batch([&] {
      list.selection.Assign(keys);
      if (!threads.empty()) list.lead.Set(threadKey(threads.front()));
    });
  }
  store::View scope = s_.view.Peek();
  // Moves touch the copies within the current view, but flag changes use the empty view and so
  // reach the copies in every folder.
  if (!moves || (search.scope.Peek() == 1 && !scope.Query.empty())) scope = store::View{};
  ActionWork w = host_.messageWork();
  auto work = s_.mutate([w, ids = std::move(ids), scope, action]() -> base::Status {
    auto copies = w.mail->MessageCopies(ids, scope);
    if (!copies) return base::Fail(copies.error());
    switch (action) {
      case ActArchive:
      case ActTrash:
      case ActJunk:
        return w.move(copies->IDs, action);
      case ActStar:
      case ActUnstar:
        return w.flagWithUndo(copies->IDs, "flagged", action == ActStar);
      // Decided from the stored copies when the work runs, not from the list: one unseen copy
      // marks all as seen, and only when all are seen are they marked unread.
      case ActToggleRead: {
        bool unseen = std::any_of(copies->Messages.begin(), copies->Messages.end(),
                                  [](const store::Message& m) { return !m.Seen; });
        return w.flagWithUndo(copies->IDs, "seen", unseen);
      }
      case ActMarkRead:
      case ActMarkUnread:
        return w.flagWithUndo(copies->IDs, "seen", action == ActMarkRead);
      default:
        return {};
    }
  });
  // Flag changes land in the order asked, as the thread actions' do.
  if (moves) {
    s_.run("Mensaje", std::move(work));
  } else {
    s_.runInOrder("Mensaje", std::move(work));
  }
}

void MailList::subMessageMenu(ui::Menu& menu, const store::Message& m) {
  std::vector<int64_t> targets = selectedMessages();
  // The menu acts on the whole selection if m belongs to it, otherwise on m alone; the selection
  // itself is not changed.
  if (std::find(targets.begin(), targets.end(), m.ID) == targets.end()) targets = {m.ID};
  const render::MessageCommands commands = answerCommands(composers_, m);
  auto act = [this, targets](int action) { return [this, targets, action] { actOnMessages(targets, action); }; };
  // The read and star items follow the state of m even with several targets, so all of them get
  // the change that suits m.
  render::SelectionMenu(menu, commands, !m.Seen, m.Flagged, true, act(m.Seen ? ActMarkUnread : ActMarkRead),
                        act(m.Flagged ? ActUnstar : ActStar), act(ActArchive), act(ActJunk), act(ActTrash), {}, {});
}

}  // namespace ostrel::app
