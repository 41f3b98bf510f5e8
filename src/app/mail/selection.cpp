// The selection of the thread list: what it opens in the reader, what it
// reads ahead, its summary and the buttons that act on it.
#include "app/mail/selection.h"

#include <fmt/format.h>

#include "app/mail/views/selection.h"
#include "app/mail/views/sidebar.h"
#include "app/mail/views/toolbar.h"
#include "app/common/services.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_list_host.h"
#include "ui/ui.h"

namespace ostrel::app {

// With account 0 the first ID sets the standard: {3, 3} passes and {3, 5} fails. Given account 5,
// {3, 3} fails at its first ID.
bool sameAccount(const std::vector<int64_t>& accountIDs, int64_t account) {
  for (int64_t id : accountIDs) {
    if (account == 0) account = id;
    if (id != account) return false;
  }
  return true;
}

// 1 and 2 give "1 conversación y 2 mensajes"; 0 and 2 give "2 mensajes"; 0 and 0 give "0
// conversaciones".
std::string selectionText(int threads, int messages) {
  auto count = [](int n, const char* one, const char* many) { return fmt::format("{} {}", n, n == 1 ? one : many); };
  std::string t = count(threads, "conversación", "conversaciones");
  if (messages > 0 && threads > 0) return t + " y " + count(messages, "mensaje", "mensajes");
  if (messages > 0) return count(messages, "mensaje", "mensajes");
  return t;
}

// Headers and single message rows are left out. The order is that of the selection's set, not
// necessarily that of the list.
std::vector<int64_t> MailList::selectedThreads() const {
  std::vector<int64_t> out;
  for (const RowKey& k : list.selection.Items())
    if (k.header.empty() && k.msg == 0 && k.thread != 0) out.push_back(k.thread);
  return out;
}

SelectedTarget MailList::selectedTarget() const {
  const std::set<RowKey>& sel = list.selection.Items();
  // No selection is a valid target with thread 0, which lets openSelected clear the reader; ok =
  // false would leave it as it is.
  if (sel.empty()) return {0, 0, true};
  if (sel.size() == 1 && sel.begin()->header.empty()) {
    const RowKey& k = *sel.begin();
    if (k.msg == 0) return {k.thread, 0, true};
    // Subscribed through subs, so the target follows the rows arriving.
    list.subs.Get();
    // The message's own thread ID wins; the row's thread stands in when the message has none.
    if (const store::Message* m = list.subMessage(k.thread, k.msg)) return {m->ThreadID ? m->ThreadID : k.thread, m->ID, true};
  }
  return {0, 0, false};
}

// Gives the latest message of a selected thread, or the selected message itself. Null when nothing
// single is selected, the thread is not among the loaded ones or the message can't be found. The
// pointer leads into the list's data, so don't keep it past a change of the list.
const store::Message* MailList::selectedMessage() const {
  SelectedTarget t = ui::Untrack([this] { return selectedTarget(); });
  if (!t.ok || t.thread == 0) return nullptr;
  for (const store::ThreadSummary& s : list.threads.Peek()) {
    if (s.Latest.ThreadID != t.thread) continue;
    const store::Message* m = &s.Latest;
    if (t.only != 0 && t.only != m->ID) m = list.subMessage(t.thread, t.only);
    return m;
  }
  return nullptr;
}

// The section is part of the target, so coming back to mail runs openSelected again even with the
// same row selected.
void MailList::watchSelection() {
  // While the selection designates nothing the last target holds, so that
  // leaving a multiple selection for none still closes the reader.
  auto last = std::make_shared<SelectionTarget>();
  ui::Watch<SelectionTarget>(
      [this, last] {
        SelectedTarget t = selectedTarget();
        // Example: thread 7 is selected, then 7 and 9. The target stays at 7 and nothing opens.
        // Clearing the selection then gives thread 0, which differs from 7, and the reader closes.
        SelectionTarget next{s_.section.Get(), last->thread, last->only};
        if (t.ok) {
          next.thread = t.thread;
          next.only = t.only;
        }
        *last = next;
        return next;
      },
      [this](const SelectionTarget&) { openSelected(); });
}

void MailList::openSelected() {
  if (s_.section.Peek() != Section::Mail) return;
  // Computed afresh from the current selection, since the watched target may still hold an older
  // thread when several rows are selected.
  SelectedTarget t = ui::Untrack([this] { return selectedTarget(); });
  if (!t.ok) return;
  std::pair<int64_t, int64_t> shows = host_.readerShows();
  // A target the reader already shows is not opened a second time.
  if (shows.first == t.thread && shows.second == t.only) return;
  host_.openInReader(t.thread, t.only);
  if (t.thread != 0 && t.only == 0) fetchAhead(t.thread);
}

// Nullopt when the thread is not in the list, an empty vector when it has no neighbours;
// fetchAhead starts its work for the second but not for the first.
std::optional<std::vector<store::Message>> MailList::aheadOf(int64_t thread) const {
  const std::vector<store::ThreadSummary>& ts = list.threads.Peek();
  int at = -1;
  for (size_t i = 0; i < ts.size(); ++i)
    if (ts[i].Latest.ThreadID == thread) {
      at = static_cast<int>(i);
      break;
    }
  if (at < 0) return std::nullopt;
  std::vector<store::Message> ahead;
  // The next three threads come first, then the previous one, then two more below. At the top of a
  // list of three, just the offsets 1 and 2 fall inside it.
  for (int d : {1, 2, 3, -1, 4, 5}) {
    int i = at + d;
    if (i >= 0 && i < static_cast<int>(ts.size())) ahead.push_back(ts[i].Latest);
  }
  return ahead;
}

void MailList::fetchAhead(int64_t thread) {
  // A list of one still replaces the earlier wish, with nothing.
  if (auto ahead = aheadOf(thread))
    fetchAheadWork.start(s_.core()->bgWG, [e = s_.eng, messages = std::move(*ahead)] { e->FetchAhead(messages); });
}

void MailList::listToolbar() {
  render::ListToolbar([this] { return viewTitle(); },
                      [this] {
                        int64_t n = list.total.Get();
                        return n == data::kUncounted ? std::string() : render::CompactCount(n);
                      },
                      [this] { host_.quickFilterButton(); },
                      52);
}

// Reads the selection, threads and rows with Get, so a memo around it follows all three. Threads
// are counted from the loaded list and messages from the visible rows, so a selected key found in
// neither adds nothing to the label.
SelectionState MailList::selection() const {
  SelectionState s;
  const std::set<RowKey>& sel = list.selection.Items();
  bool sameFolder = true, seenFolder = false;
  std::vector<int64_t> accountIDs;
  int threads = 0, messages = 0;
  for (const auto& t : list.threads.Get()) {
    if (!sel.count(threadKey(t.Latest.ThreadID))) continue;
    threads++;
    if (t.Unread > 0) s.unread = true;
    // One row without a star is enough, so on a mixed selection the star button acts on the
    // unstarred state first; unread works the same way.
    if (!t.Flagged) s.unstarred = true;
    accountIDs.push_back(t.Latest.AccountID);
    // Compares with the folder of the previous selected thread, and one difference is final:
    // folders 4, 9, 4 end with folderID 0.
    if (seenFolder && s.folderID != t.Latest.FolderID) sameFolder = false;
    seenFolder = true;
    s.accountID = t.Latest.AccountID;
    s.folderID = t.Latest.FolderID;
  }
  for (const ListRow& r : list.rows.Get()) {
    if (r.Key.msg == 0 || !sel.count(r.Key)) continue;
    messages++;
    s.messages = true;
    if (r.Msg->Unread) s.unread = true;
    if (!r.Msg->Flagged) s.unstarred = true;
  }
  // Just the threads' accounts are compared; with message rows alone the list is empty and the
  // result true.
  s.sameAccount = sameAccount(accountIDs);
  if (!sameFolder) s.folderID = 0;
  s.label = app::selectionText(threads, messages);
  return s;
}

std::string MailList::selectionText() const { return selection().label; }

void MailList::selectionPanel() {
  // One memo serves both the text and the buttons, so the summary is computed once for the two.
  ui::Memo<SelectionState> state([this] { return selection(); });
  auto text = [state] {
    const SelectionState& s = state.Get();
    // "Mensajes" is masculine, so one message row is enough to change the ending, even beside
    // threads.
    return s.label + (s.messages ? " seleccionados" : " seleccionadas");
  };
  render::SelectionPanel(appIcons()["mails"], text, [this, state] { selectionActionsFor(false, state.Reader()); })
      .Key("selection");
}

void MailList::selectionActions(bool toolbar) {
  ui::Memo<SelectionState> state([this] { return selection(); });
  selectionActionsFor(toolbar, state.Reader());
}

// The labels and states follow the summary through getters, while the clicks read it once, when
// they happen.
void MailList::selectionActionsFor(bool toolbar, ui::Getter<SelectionState> state) {
  const Icons& ic = appIcons();
  render::SelectionView v;
  v.Toolbar = toolbar;
  v.Text = [state] { return state().label; };
  v.Messages = [state] { return state().messages; };
  v.SameAccount = [state] { return state().sameAccount; };
  v.Unread = [state] { return state().unread; };
  v.Unstarred = [state] { return state().unstarred; };
  v.ArchiveIcon = ic["archive"];
  v.MoveIcon = ic["folder-input"];
  v.ReadIcon = ic["mail-open"];
  v.UnreadIcon = ic["mail"];
  v.StarIcon = ic["star"];
  v.DeleteIcon = ic["trash-2"];
  v.JunkIcon = ic["shield-alert"];
  auto act = [this](int code) { host_.actOnSelectedRows(code); };
  // A click acts on the selection of that moment.
  auto now = [state] { return ui::Untrack(state); };
  v.Archive = [act] { act(0); };
  // Code 6 goes out while anything selected is unread, else 7. With one unread thread among five
  // read ones the click sends 6; after that, once all are read, it sends 7.
  v.Read = [act, now] { act(now().unread ? 6 : 7); };
  v.Star = [act, now] { act(now().unstarred ? 3 : 4); };
  v.Delete = [act] { act(1); };
  v.Junk = [act] { act(2); };
  v.MoveMenu = [this, now](ui::Menu& m) {
    SelectionState s = now();
    // The menu gets the threads alone, without single message rows; folder 0 tells it that they
    // don't share one folder.
    host_.fillMoveMenu(m, selectedThreads(), s.accountID, s.folderID);
  };
  render::SelectionActions(v);
}

}  // namespace ostrel::app
