// The thread list: its grouped rows over the committed page, and the list
// column built over the mail queries (paging, excerpts, reveal).
#include "app/mail/thread_list.h"

#include <algorithm>
#include <unordered_map>

#include "app/accounts/avatars.h"
#include "app/composer/composer.h"
#include "app/data/dates.h"
#include "app/mail/views/mail_views.h"
#include "app/mail/views/toolbar.h"
#include "app/common/queries.h"
#include "app/common/services.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_list_host.h"
#include "app/shell/main_window.h"
#include "base/strings.h"
#include "ui/core/dispatch.h"
#include "ui/ui.h"

namespace ostrel::app {

namespace {

// The folder role names the list title uses; the folder role table of the
// sidebar rows takes their place once it exists.
std::string roleName(const std::string& role) {
  // Unknown roles come back as an empty string, which viewTitle takes as the sign to use the
  // folder's own name or "Correo" instead.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"inbox", "Bandeja de entrada"}, {"sent", "Enviados"},       {"drafts", "Borradores"},
      {"archive", "Archivo"},          {"trash", "Papelera"},      {"junk", "Correo no deseado"},
      {"all", "Todo el correo"},       {"flagged", "Destacados"},
  };
  auto it = names.find(role);
  return it == names.end() ? std::string() : it->second;
}

// Compares identity, read state and counters but not fields such as the date or the sender, so two
// summaries can be equal here while their cards differ. That is enough for threads, because
// group() also reads page itself and takes the cards from there.
bool sameSummary(const store::ThreadSummary& a, const store::ThreadSummary& b) {
  const store::Message &x = a.Latest, &y = b.Latest;
  return x.ID == y.ID && x.ThreadID == y.ThreadID && x.AccountID == y.AccountID && x.FolderID == y.FolderID &&
         x.UID == y.UID && x.UIDValidity == y.UIDValidity && x.Seen == y.Seen && x.Flagged == y.Flagged &&
         x.BodyFetched == y.BodyFetched && a.Count == b.Count && a.Unread == b.Unread && a.Flagged == b.Flagged &&
         a.Attachments == b.Attachments && a.Tags == b.Tags && a.Match == b.Match;
}

bool sameSummaries(const std::vector<store::ThreadSummary>& a, const std::vector<store::ThreadSummary>& b) {
  // Two results that share one page's vector are equal without a walk over its rows.
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameSummary(a[i], b[i])) return false;
  return true;
}

// Serves as the header's text, its row key and its entry in folded, so a change of wording also
// changes what identifies the group.
const std::string kBest = "Mejores resultados";

// Rows after the last shown one whose excerpts are asked with it.
constexpr size_t kMatchesAhead = 8;

}  // namespace

ThreadList::ThreadList()
    : deleting(std::map<int64_t, int>{}, [](const auto& a, const auto& b) { return a == b; }),
      matches(std::map<int64_t, model::Match>{}, [](const auto& a, const auto& b) { return a == b; }),
      subs(std::map<int64_t, ListSubthread>{}, nullptr),
      threads(
          [this] {
            using Summaries = std::vector<store::ThreadSummary>;
            // Both signals are read before the null check, so the memo depends on deleting even
            // while there is no page.
            PagePtr p = page.Get();
            const std::map<int64_t, int>& del = deleting.Get();
            if (!p) return std::make_shared<const Summaries>();
            // Shares the page (it lives as long as the pointer) rather than copying 1,000 summaries.
            if (del.empty()) return std::shared_ptr<const Summaries>(p->mailbox, &p->mailbox->Threads);
            // Copies just when something is hidden. The test below is for the entry's presence,
            // not its number, so a conversation whose count is back at 0 is still left out.
            auto out = std::make_shared<Summaries>();
            out->reserve(p->mailbox->Threads.size());
            for (const auto& t : p->mailbox->Threads)
              if (!del.count(t.Latest.ThreadID)) out->push_back(t);
            return std::shared_ptr<const Summaries>(std::move(out));
          },
          [](const auto& a, const auto& b) { return sameSummaries(*a, *b); }),
      total([this]() -> int64_t {
        // Takes the page's total, or for an uncounted page the total loaded apart, then subtracts
        // what threads hides. With a total of 1200, a page of 1000 and 2 conversations hidden, the
        // result is 1200 + 998 - 1000 = 1198.
        PagePtr p = page.Get();
        if (!p) return 0;
        int64_t n = p->mailbox->Total;
        if (n == data::kUncounted) {
          PagePtr c = counted.Get();
          // The separate count is accepted if it was made for the same view and query as the page.
          // The count of an earlier search would otherwise be shown against the new rows.
          if (!c || !(c->key.View == p->key.View) || c->mailbox->Total == data::kUncounted) return data::kUncounted;
          n = c->mailbox->Total;
        }
        // The sizes are cast to signed numbers before the subtraction, since the difference is
        // zero or negative.
        return n + static_cast<int64_t>(threads.Get().size()) - static_cast<int64_t>(p->mailbox->Threads.size());
      }),
      rows([this] { return std::make_shared<const std::vector<ListRow>>(group()); },
           [](const auto& a, const auto& b) { return *a == *b; }) {}

// Counts rather than flags, so overlapping removals of one conversation can end in any order: two
// starts give 2, and the first to finish leaves 1. An id listed twice in one call is counted
// twice. commitMailbox drops the entries that reached 0.
void ThreadList::markDeleting(const std::vector<int64_t>& ids, int delta) {
  std::map<int64_t, int> next = deleting.Peek();
  for (int64_t id : ids) next[id] += delta;
  // An entry at 0 stays: the row is hidden until the next page comes.
  deleting.Update([&](std::map<int64_t, int>& m) { m = std::move(next); });
}

// Compares the page still in place with the coming one, so it has to run before page is set to the
// new one.
std::map<int64_t, model::Match> ThreadList::retainMatches(const std::vector<store::ThreadSummary>& next) const {
  std::map<int64_t, model::Match> out;
  PagePtr p = page.Peek();
  if (!p) return out;
  const std::map<int64_t, model::Match>& old = matches.Peek();
  // Points into the current page's threads, which p keeps alive until the return.
  std::unordered_map<int64_t, const store::Message*> kept;
  for (const auto& t : p->mailbox->Threads) {
    auto it = old.find(t.Latest.ID);
    // An empty excerpt is not carried over, so a row that had none is asked for again after the
    // next commit.
    if (it != old.end() && !it->second.Text.empty()) kept.emplace(t.Latest.ID, &t.Latest);
  }
  for (const auto& t : next) {
    auto it = kept.find(t.Latest.ID);
    if (it == kept.end()) continue;
    const store::Message& was = *it->second;
    // Another stored copy may have another text at another place.
    if (was.AccountID != t.Latest.AccountID || was.FolderID != t.Latest.FolderID ||
        was.UIDValidity != t.Latest.UIDValidity || was.UID != t.Latest.UID)
      continue;
    out.emplace(t.Latest.ID, old.at(t.Latest.ID));
  }
  return out;
}

// Builds the flat row list: a header, its conversations, and under each open one its messages. A
// conversation takes one place, either among the best results or in its date group.
std::vector<ListRow> ThreadList::group() const {
  // Everything the rows depend on is read before the early return, so that a change in any of it
  // runs the memo again, even if this run had no page.
  PagePtr p = page.Get();
  const std::vector<store::ThreadSummary>& ts = threads.Get();
  const std::map<int64_t, model::Match>& m = matches.Get();
  const std::map<int64_t, ListSubthread>& sb = subs.Get();
  const std::set<std::string>& fold = folded.Items();
  const std::set<int64_t>& expanded = open.Items();
  std::vector<ListRow> out;
  if (!p) return out;
  const data::Mailbox& mb = *p->mailbox;
  out.reserve(ts.size() + 16);

  // The current header is kept as an index, because push_back may move the vector's rows and leave
  // a reference dangling.
  size_t header = 0;
  bool headerFolded = false;
  auto addHeader = [&](const std::string& label) {
    ListRow h;
    h.Key.header = label;
    h.Header = label;
    h.Folded = fold.count(label) > 0;
    headerFolded = h.Folded;
    header = out.size();
    out.push_back(std::move(h));
  };
  // Needs an addHeader call before it, since it writes to out[header].
  auto addThread = [&](const store::ThreadSummary& t) {
    // Counted before the fold check, so a folded header still tells how many conversations it
    // holds.
    out[header].Count++;
    if (headerFolded) return;
    int64_t id = t.Latest.ThreadID;
    ListRow r;
    r.Key = threadKey(id);
    r.MessageID = t.Latest.ID;
    if (auto it = mb.Rows.find(id); it != mb.Rows.end()) r.Card = it->second;
    if (auto it = m.find(r.MessageID); it != m.end()) r.Spans = it->second.Spans;
    r.Open = expanded.count(id) > 0;
    // Saved before r is moved into the vector.
    bool open = r.Open;
    out.push_back(std::move(r));
    if (!open) return;
    auto sub = sb.find(id);
    // An open conversation whose messages are not in subs yet has just its own row; the message
    // rows follow when subs changes.
    if (sub == sb.end()) return;
    for (const store::Message& msg : sub->second.messages) {
      ListRow s;
      s.Key = RowKey{"", id, msg.ID};
      if (auto c = sub->second.cards.find(msg.ID); c != sub->second.cards.end()) s.Msg = c->second;
      out.push_back(std::move(s));
    }
  };

  // One flag per entry of threads, set once the conversation stands among the best results, so the
  // date groups below pass over it.
  std::vector<bool> placed(ts.size(), false);
  if (!mb.Top.empty()) {
    // The header waits for the first id that is found in threads. If all the top conversations are
    // hidden by a removal, no empty group appears. With Top {7, 9} and threads 5, 7, 9, the best
    // results count 2 and 5 goes to its date group.
    bool started = false;
    for (int64_t id : mb.Top) {
      for (size_t i = 0; i < ts.size(); ++i) {
        if (ts[i].Latest.ThreadID != id) continue;
        // An id repeated in Top is found already placed and adds nothing.
        if (!placed[i]) {
          placed[i] = true;
          if (!started) addHeader(kBest);
          started = true;
          addThread(ts[i]);
        }
        break;
      }
    }
  }
  // Read once for the whole run, so rows built around midnight are all grouped against the same
  // day.
  base::Time today = now ? now() : base::Time::Now();
  std::string last;
  bool any = false;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (placed[i]) continue;
    const store::ThreadSummary& t = ts[i];
    std::string label;
    if (auto it = mb.Rows.find(t.Latest.ThreadID); it != mb.Rows.end()) label = it->second->Group;
    // The label stored with the page's card wins; the date decides when there is none.
    if (label.empty()) label = data::DateGroup(t.Latest.Date, today);
    // Groups are runs of equal labels, so this relies on the page's order keeping a label's
    // conversations together. The any flag gives the first conversation a header whatever its
    // label, which addThread needs.
    if (!any || label != last) addHeader(label);
    any = true;
    last = label;
    addThread(t);
  }
  return out;
}

// Walks the rows from the start. A conversation inside a folded group has no row, so it gives -1
// just as one missing from the page does.
int ThreadList::rowOfKey(const RowKey& k) const {
  const std::vector<ListRow>& rs = rows.Peek();
  for (size_t i = 0; i < rs.size(); ++i)
    if (rs[i].Key == k) return static_cast<int>(i);
  return -1;
}

// Null when the conversation's messages are not loaded or the message has gone from them. A menu
// opened on an older row can meet this, so callers check.
const store::Message* ThreadList::subMessage(int64_t thread, int64_t msg) const {
  const std::map<int64_t, ListSubthread>& sb = subs.Peek();
  auto it = sb.find(thread);
  if (it == sb.end()) return nullptr;
  for (const store::Message& m : it->second.messages)
    if (m.ID == msg) return &m;
  return nullptr;
}

std::string listRowLabel(const ListRow& r) {
  // The order of the tests tells the kinds apart: a header has text, a message row has a message
  // id, and what remains is a conversation.
  if (!r.Header.empty()) return r.Header;
  if (r.Key.msg != 0) return r.Msg->Name + ", " + r.Msg->Preview;
  return r.Card->Message.Name + ", " + r.Card->Message.Subject;
}

// ---- The list column ----

MailList::MailList(Services& s, Reader& reader, ImageCache& images, Composers& composers, MailListHost& host)
    : s_(s), reader_(reader), images_(images), composers_(composers), host_(host) {
  list.actions.SenderAvatar = [this](const std::string& name, const std::string& address) {
    images_.senderAvatar(name, address, 40);
  };
  list.actions.AccountAvatar = [this](int64_t id) {
    // With a single account there is nothing to tell apart, so the row gets no account avatar.
    if (s_.accounts.Get().size() < 2) return;
    auto [acc, ok] = s_.account(id);
    if (!ok) return;
    images_.accountAvatarOf(id, 16).Tooltip(acc.Email);
  };
  list.actions.ThreadMenu = [this](ui::Menu& m, int64_t thread) {
    // The conversation is looked up when the menu opens, by id, so the menu is filled from the
    // current summary; one that has left the list gets no entries.
    for (const auto& t : list.threads.Peek())
      if (t.Latest.ThreadID == thread) {
        host_.fillThreadMenu(m, t);
        return;
      }
  };
  list.actions.ToggleThread = [this](int64_t thread) {
    s_.update([this, thread] { toggleThread(thread); });
  };
}

// Turns the view, the search filters, the scope and the row limit into the key the queries load
// by. It reads with Get, so the keyed queries follow each of them; code that just wants the
// present key wraps the call in Untrack.
data::MailboxKey MailList::currentMailbox() const {
  store::View v = s_.view.Get();
  data::MailboxKey k;
  // Taken from the chosen view before the scope can replace it, so a search of all mail started
  // from the sent view still shows recipients.
  k.ShowRecipients = v.Kind == store::ViewRole && v.Role == store::RoleSent;
  std::string q = filteredQuery(v.Query, search.filters.Get());
  // Scope 1 widens a search to all mail: the view is replaced by a bare one that keeps just the
  // query, without its account, folder or role. The scope has no effect while the search text is
  // empty.
  if (!v.Query.empty() && search.scope.Get() == 1) {
    store::View all;
    all.Kind = "all";
    all.Query = std::move(q);
    k.View = std::move(all);
  } else {
    v.Query = std::move(q);
    k.View = std::move(v);
  }
  k.Limit = list.limit.Get();
  k.TopMin = 6;
  return k;
}

// Moves to another mailbox and keeps the search text, except when that text was searching all
// mail: there the pick ends the search, since the chosen mailbox would not change its results.
void MailList::setView(store::View v) {
  // A reference to the signal's value, so the query and the clear flag are taken from it before
  // view is set.
  const store::View& cur = s_.view.Peek();
  v.Query = cur.Query;
  bool clear = search.scope.Peek() == 1 && !cur.Query.empty();
  if (clear) v.Query.clear();
  // Batched so that the new view, the emptied query and the limit reach the mailbox key together,
  // not as several keys that would each load a page.
  ui::Batch([&] {
    if (clear) search.query.Set("");
    s_.view.Set(std::move(v));
    scrollListTop();
    list.selection.Clear();
    list.lead.Set(RowKey{});
    // Back to one page's worth, as listNearEnd may have raised it for the mailbox being left.
    list.limit.Set(1000);
  });
}

void MailList::scrollListTop() {
  if (list.list) list.list->SetScrollY(0);
}

void MailList::revealRow(int64_t thread) {
  const RowKey key = threadKey(thread);
  // Without a row the lead stays where it was, so keyboard movement does not start from a key the
  // list lacks.
  if (list.rowOfKey(key) < 0) return;
  list.lead.Set(key);
  if (list.list) list.list->ScrollTo(key, ui::ScrollAlign::Center);
}

// Reloads the excerpts as well as the page; reloadPage alone leaves the fragment query as it is.
void MailList::loadThreads() {
  reloadPage();
  s_.mailQueries.fragments->InvalidateAll();
}

void MailList::reloadPage() {
  // Untracked, so an effect or memo that asks for a reload does not come to depend on the view and
  // the search.
  data::MailboxKey k = ui::Untrack([this] { return currentMailbox(); });
  s_.mailQueries.mailbox->InvalidateWhere([&](const data::MailboxKey& x) { return data::OfPage(x, k); });
}

// Makes a loaded page the one shown. The order matters: excerpts are cleared or carried over
// against the old page, then the new page is set, and after the batch the open conversations are
// reloaded and a pending reveal is tried on the new rows.
void MailList::commitMailbox(PagePtr next) {
  if (!next) return;
  PagePtr cur = list.page.Peek();
  ui::Batch([&] {
    // Excerpts belong to a query, so another query drops them and starts at the top. A reload or a
    // longer page of the same query keeps both the excerpts and the scroll position.
    if (!cur || cur->key.View.Query != next->key.View.Query) {
      list.matches.Set({});
      scrollListTop();
    }
    const std::map<int64_t, int>& del = list.deleting.Peek();
    // Removals that have finished no longer need hiding, as the new page comes after them. From
    // {7: 0, 9: 1} just 9 stays hidden, and if the page still holds 7 it shows again.
    if (std::any_of(del.begin(), del.end(), [](const auto& e) { return e.second == 0; })) {
      std::map<int64_t, int> kept;
      for (const auto& [id, n] : del)
        if (n != 0) kept.emplace(id, n);
      list.deleting.Set(std::move(kept));
    }
    if (next->mailbox->TextSearch) {
      // Excerpts already on screen win over those that came with the page, because try_emplace
      // leaves existing entries alone.
      std::map<int64_t, model::Match> have = list.retainMatches(next->mailbox->Threads);
      // The excerpts loaded with the page: its first rows are built with them.
      for (const auto& [id, m] : next->mailbox->Matches) have.try_emplace(id, m);
      list.matches.Set(std::move(have));
    }
    // A page of another query (one typed over since) leaves it as it is.
    if (next->key.View.Query == ui::Untrack([this] { return currentMailbox(); }).View.Query)
      list.searched.Set(searchesText(next->key.View.Query, search.filters.Peek()));
    // Set last, since retainMatches compares against the page it replaces.
    list.page.Set(next);
  });
  // Asks again for the messages of open conversations the page holds; open ones outside the page
  // are left alone.
  std::vector<int64_t> expanded;
  const std::set<int64_t>& open = list.open.Items();
  for (const auto& t : next->mailbox->Threads)
    if (open.count(t.Latest.ThreadID)) expanded.push_back(t.Latest.ThreadID);
  if (!expanded.empty()) loadSubs(expanded);
  // A first screen without the row leaves the reveal to its page.
  if (list.reveal != 0 &&
      (list.rowOfKey(threadKey(list.reveal)) >= 0 ||
       !data::IsHeadOf(next->key, ui::Untrack([this] { return currentMailbox(); })))) {
    // Cleared before the attempt, so a request is used up once. If the full page lacks the row,
    // revealRow does nothing and later pages do not jump to it.
    int64_t id = list.reveal;
    list.reveal = 0;
    revealRow(id);
  }
}

std::string MailList::viewTitle() const {
  const store::View& v = s_.view.Get();
  // A search of all mail comes first, because the view beneath it still names the mailbox it was
  // started from.
  if (search.scope.Get() == 1 && !v.Query.empty()) return "Resultados en todo el correo";
  if (v.Kind == store::ViewRole) {
    // Within a role view, unread comes before the account, and the account before the role: one
    // account's inbox is titled with its address. An account no longer in the list falls through
    // to the role's name.
    if (v.Unread) return "No leídos";
    if (v.AccountID != 0)
      for (const auto& a : s_.accounts.Get())
        if (a.ID == v.AccountID) return a.Email;
    if (v.Role == store::RoleInbox) return "Todas las bandejas de entrada";
    std::string name = roleName(v.Role);
    return name.empty() ? "Correo" : name;
  }
  if (v.Kind == store::ViewFilter) {
    for (const auto& f : s_.filters.Get())
      if (f.ID == v.FilterID) return f.Name;
  } else if (v.Kind == store::ViewFolder) {
    // The folder's role gives a translated name when roleName knows it, otherwise the folder's own
    // name is used. A filter, folder or tag that is gone from its list ends at the general title
    // below.
    for (const auto& [acc, fs] : s_.folders.Get())
      for (const auto& f : fs)
        if (f.ID == v.FolderID) {
          std::string name = roleName(f.Role);
          return name.empty() ? f.Name : name;
        }
  } else if (v.Kind == store::ViewTag) {
    for (const auto& t : s_.tags.Get())
      if (t.ID == v.TagID) return t.Name;
  }
  return "Correo";
}

void MailList::listNearEnd(const ThreadList::Element* from) {
  // The call may arrive after the list that raised it was replaced, so it counts just for the
  // element shown now.
  if (!from || list.list != from) return;
  PagePtr p = list.page.Peek();
  if (!p) return;
  // A raise whose page has not come yet leaves the key changed: not again.
  if (!(p->key == ui::Untrack([this] { return currentMailbox(); }))) return;
  // More rows exist when the page came back full and the total is larger. With 2500 conversations,
  // 1000 of 1000 raises the limit to 2000 and then to 3000; that page holds 2500, fewer than its
  // limit, and the growth stops.
  if (p->mailbox->Paged == p->key.Limit && p->mailbox->Paged < p->mailbox->Total)
    list.limit.Set(list.limit.Peek() + 1000);
}

// The fold is kept by label and setView does not clear it, so a group folded in one mailbox is
// folded in the next one that has the same label.
void MailList::foldGroup(const std::string& label) { list.folded.Toggle(label); }

void MailList::cancelMatches() {
  if (!list.fragment) return;
  // Forgets by the batch's key, so it comes before the reset. A reply that still arrives finds
  // another fragment in place and is ignored.
  s_.mailQueries.fragments->Forget(list.fragment->key);
  list.fragment.reset();
}

// The ids must be ascending for the binary search; ShownRows delivers them so, from its map.
void MailList::loadShownMatches(const std::string& query, const std::vector<int64_t>& ids) {
  const std::map<int64_t, model::Match>& have = list.matches.Peek();
  // The shown rows without excerpts, and those of the rows after the last
  // shown one: the list builds a few more once it has measured the first,
  // which would cancel the batch and ask again.
  std::vector<int64_t> shown, want;
  // Each shown row sets this back to kMatchesAhead and each row after it uses one up, whether or
  // not it needs an excerpt. If rows 0 to 9 are shown, rows 10 to 17 are asked with them.
  size_t ahead = 0;
  if (!ids.empty())
    for (const auto& t : list.threads.Peek()) {
      int64_t id = t.Latest.ID;
      bool in = std::binary_search(ids.begin(), ids.end(), id);
      bool near = !in && ahead > 0;
      if (in)
        ahead = kMatchesAhead;
      else if (near)
        --ahead;
      if (have.count(id)) continue;
      if (in || near) want.push_back(id);
      if (in) shown.push_back(id);
    }
  // Both lists were gathered in list order; std::includes needs them ascending, and so does
  // FragmentBatch.
  std::sort(want.begin(), want.end());
  std::sort(shown.begin(), shown.end());
  // Excerpts asked already (the page committed again, rows built on) go on
  // loading.
  if (!shown.empty() && list.fragment && list.fragment->key.Query == query &&
      std::includes(list.fragment->ids.begin(), list.fragment->ids.end(), shown.begin(), shown.end()))
    return;
  // Reached when the running batch misses a shown row or no shown row needs an excerpt. In the
  // second case the batch serves rows that have left the screen, so it is dropped and nothing
  // replaces it.
  cancelMatches();
  if (shown.empty()) return;
  // Packed while want is still filled, as the batch takes it over below.
  data::FragmentKey key{query, data::PackIDs(want)};
  auto batch = std::make_shared<FragmentBatch>();
  batch->key = std::move(key);
  batch->ids = std::move(want);
  // Stored before the request, because requestMatches does nothing for a batch that is not the
  // current one.
  list.fragment = batch;
  requestMatches(batch);
}

void MailList::requestMatches(std::shared_ptr<const FragmentBatch> batch) {
  // This also guards the retry: a failed batch stays current while it waits, and if another has
  // taken its place by then the retry ends here.
  if (list.fragment != batch) return;
  using Matches = std::map<int64_t, model::Match>;
  request<data::FragmentKey, Matches>(*s_.mailQueries.fragments, batch->key, [this, batch](const query::Result<Matches>& r) {
    if (list.fragment != batch) return;
    if (r.Err) {
      s_.log->Printf("search excerpts: %s", r.Err->Text());
      retryFailed<data::FragmentKey, Matches>(s_, *s_.mailQueries.fragments, batch->key,
                                              [this, batch] { requestMatches(batch); });
      return;
    }
    list.fragment.reset();
    Matches next = list.matches.Peek();
    // Each id asked for gets an entry, an empty one if the reply has none. With ids 4 and 6 and a
    // reply for 4 alone, 6 is stored empty, and loadShownMatches then counts it as answered and
    // does not ask in a loop.
    for (int64_t id : batch->ids) {
      auto it = r.Data ? r.Data->find(id) : Matches::const_iterator();
      next[id] = r.Data && it != r.Data->end() ? it->second : model::Match{};
    }
    list.matches.Set(std::move(next));
  });
}

void MailList::listView() {
  watchSelection();
  render::ListPane([this] { listToolbar(); },
                   [this] { host_.searchField(); },
                   [this] {
                     render::MailboxResults(
                         [this] { reloadPage(); },
                         [this] {
                           auto value = s_.mailQueries.mailbox->UseKeyed([this] { return currentMailbox(); });
                           // A first screen of rows shows as soon as it comes.
                           auto head =
                               s_.mailQueries.mailbox->UseKeyed([this] { return data::HeadKey(currentMailbox()); });
                           // Its count comes apart, a moment later.
                           auto count =
                               s_.mailQueries.mailbox->UseKeyed([this] { return data::CountKey(currentMailbox()); });
                           using Loaded = std::shared_ptr<const query::Keyed<data::MailboxKey, data::Mailbox>>;
                           // Gives null while the count loads, so a count under reload is
                           // withdrawn and total reports kUncounted for a page that relies on it.
                           ui::Watch<Loaded>([count]() -> Loaded { return count.Loading() ? nullptr : count.Value(); },
                                             [this](const Loaded& c) {
                                               list.counted.Set(c ? std::make_shared<const MailboxPage>(
                                                                        MailboxPage{c->Key, c->Data})
                                                                  : nullptr);
                                             });
                           // Only the first load and failures go to the boundaries: a reload keeps
                           // the rows, dimmed.
                           ui::Show([value] { return !value.Value() || value.Error().has_value(); },
                                    [value] { value.Read(); });
                           // Remembers the last result and the page object made for it. Pages are
                           // compared by identity, so wrapping the same result anew on each run
                           // would commit it again.
                           auto last = std::make_shared<std::pair<Loaded, PagePtr>>();
                           ui::Memo<PagePtr> page([this, value, head, last]() -> PagePtr {
                             const Loaded& kv = value.Value();
                             const Loaded& hv = head.Value();
                             data::MailboxKey want = currentMailbox();
                             // The head until its page comes, unless a page of the same view shows;
                             // a search's head that held every match stays, being its whole page
                             // (which reuses it).
                             Loaded from = kv;
                             // The query may still hold the result of the previous key, so the
                             // views are compared rather than trusting that a value is there.
                             bool sameView = kv && kv->Key.View == want.View;
                             // The head is taken if it belongs to the wanted key and no page of
                             // this view is at hand. For a search, a head of limit 50 that found
                             // 12 is complete, so it is kept even when the full page comes, and
                             // the rows are not committed twice.
                             if (hv && data::IsHeadOf(hv->Key, want) &&
                                 (!sameView || (!want.View.Query.empty() && hv->Data->Paged < hv->Key.Limit)))
                               from = hv;
                             if (!from) return nullptr;
                             if (from != last->first)
                               *last = {from, std::make_shared<const MailboxPage>(MailboxPage{from->Key, from->Data})};
                             return last->second;
                           });
                           threadList(page.Reader(), [this, value, head, shown = page.Reader()] {
                             if (!value.Loading()) return false;
                             // Not dimmed while a first screen shows, unless it reloads too.
                             PagePtr p = shown();
                             return !(p && data::IsHeadOf(p->key, currentMailbox()) && !head.Loading());
                           });
                         });
                   });
}

namespace {

// The thread rows a list element has built, by latest message id.
struct ShownRows {
  // How many mounted rows show each message. It is a count because a new row may be mounted for a
  // message before the old one is cleaned up.
  std::map<int64_t, int> counts;
  ui::Signal<std::vector<int64_t>> ids{std::vector<int64_t>{}};
  bool posted = false;
  bool disposed = false;
  ui::PostFunc post;

  // Gathers the many mounts and unmounts of one scroll step into a single posted update of ids.
  void flush(const std::shared_ptr<ShownRows>& self) {
    if (posted || disposed) return;
    posted = true;
    // Holds a weak pointer, so a waiting call does not keep the state of a closed list alive.
    post([w = std::weak_ptr<ShownRows>(self)] {
      auto s = w.lock();
      if (!s) return;
      // Cleared before ids is set, so a row mounted in reaction to that update can post the next
      // one.
      s->posted = false;
      if (s->disposed) return;
      std::vector<int64_t> next;
      next.reserve(s->counts.size());
      for (const auto& [id, n] : s->counts) next.push_back(id);
      s->ids.Set(std::move(next));
    });
  }
};

}  // namespace

// Builds the list element and wires its two feedback paths: mounted rows report their message ids
// to the excerpt watch, and the end of the list raises the limit. The page getter feeds the watch,
// which commits each page to the state the rows are made from.
void MailList::threadList(ui::Getter<PagePtr> page, ui::Getter<bool> loading) {
  auto shown = std::make_shared<ShownRows>();
  shown->post = ui::PostTo(ui::CurrentScope());

  // Excerpt watch: commits each new page, then asks for the shown rows' excerpts.
  using Source = std::pair<PagePtr, std::vector<int64_t>>;
  // The page committed last by this list. The watch also runs when just the shown ids change, and
  // those runs must not commit the page again.
  auto committed = std::make_shared<PagePtr>();
  ui::Watch<Source>(
      [page, shown]() -> Source {
        PagePtr p = page();
        // The shown ids are read for a text search alone, so scrolling an ordinary mailbox does
        // not wake the watch.
        if (p && p->mailbox->TextSearch) return {p, shown->ids.Get()};
        return {p, {}};
      },
      [this, committed](const Source& s) {
        if (!s.first) return;
        if (s.first != *committed) {
          *committed = s.first;
          // Comes before the excerpts are asked for, as loadShownMatches reads the threads and
          // matches of the committed page.
          commitMailbox(s.first);
        }
        loadShownMatches(s.first->key.View.Query, s.second);
      },
      [](const Source& a, const Source& b) { return a.first == b.first && a.second == b.second; });

  const render::Mail& icons = appIcons().mailIcons;
  // EndReached needs the element it belongs to, which exists only after the options are passed in;
  // this shared pointer is filled once it is built.
  auto self = std::make_shared<QPointer<ThreadList::Element>>();

  render::ListOptions<ListRow, RowKey> o;
  o.Selection = list.selection;
  o.Lead = list.lead;
  o.Empty = [this, loading]() -> std::string {
    // Says nothing while a load runs, so "no messages" does not flash before the first rows come.
    if (loading() || !list.rows.Get().empty()) return "";
    const std::string& q = s_.view.Get().Query;
    return q.empty() ? "No hay mensajes" : "Sin resultados para «" + q + "»";
  };
  o.Pending = loading;
  o.RowLabel = listRowLabel;
  o.Recycle = true;
  o.EndReached = [this, self](int) {
    s_.update([this, self] { listNearEnd(*self); });
  };

  auto& elem = render::MailList<ListRow, RowKey>(
      list.rows.Shared(), [](const ListRow& r) { return r.Key; },
      [this, &icons, shown](const ui::ListRow<RowKey>& r, ui::Getter<ListRow> item) {
        // The list gives a row to other keys over its life: everything here
        // follows the row's record, and only a change of kind builds anew.
        ui::Getter<bool> selected = r.SelectedReader();
        ui::Memo<ListRow> row(std::move(item));
        enum Kind { kHeader, kThread, kMessage };
        // A memo of the kind alone: a recycled row that goes from one conversation to another
        // keeps its elements, and their getters bring in the new content.
        ui::Memo<int> kind([row] {
          const ListRow& x = row.Get();
          return !x.Header.empty() ? kHeader : x.Key.msg != 0 ? kMessage : kThread;
        });
        ui::Dynamic<int>(kind.Reader(), [this, &icons, shown, selected, row](const int& k) {
          if (k == kHeader) {
            ui::Element& e = icons.GroupHeader(
                ui::Getter<std::string>([row] { return row.Get().Header; }),
                ui::Getter<int>([row] { return row.Get().Count; }), ui::Getter<bool>([row] { return row.Get().Folded; }),
                [this, row] {
                  // Read at the click, when the recycled row may stand for another group than at
                  // its building, and copied so the update does not depend on the row.
                  std::string label = row.Peek().Header;
                  s_.update([this, label] { foldGroup(label); });
                });
            ui::Effect([&e, row] { e.Key("group-" + row.Get().Header); });
            return;
          }
          if (k == kMessage) {
            ui::Element& e = icons.MessageRow(ui::Getter<model::ListMessage>([row] { return *row.Get().Msg; }), selected,
                                              [this, row](ui::Menu& m) {
                                                // The key is taken when the menu opens and the
                                                // message looked up by it, so the menu acts on the
                                                // message the row shows at that moment.
                                                RowKey key = row.Peek().Key;
                                                const store::Message* msg = list.subMessage(key.thread, key.msg);
                                                if (msg) subMessageMenu(m, *msg);
                                              });
            e.OnDoubleClick([this] { composers_.editSelectedDraft(); });
            ui::Effect([&e, row] { e.Key("msg-" + std::to_string(row.Get().Key.msg)); });
            return;
          }
          // The excerpt asked for each thread row while it is mounted.
          ui::Memo<int64_t> message([row] { return row.Get().MessageID; });
          // Runs again when the row passes to another message. Going from message 12 to 30, the
          // cleanup first takes 12 off the counts, then 30 is added, and one flush reports both.
          ui::Effect([shown, message] {
            int64_t id = message.Get();
            shown->counts[id]++;
            shown->flush(shown);
            // Keeps the id it counted, since by the time of the cleanup the memo may already give
            // the next one.
            ui::OnCleanup([shown, id] {
              auto it = shown->counts.find(id);
              if (it != shown->counts.end() && --it->second <= 0) shown->counts.erase(it);
              shown->flush(shown);
            });
          });
          // A draft opens in the composer, as Enter opens it.
          ui::Element& e = icons.ThreadRow(ui::Getter<model::ListThread>([row] { return *row.Get().Card; }),
                                           ui::Getter<std::vector<model::MatchSpan>>([row] { return row.Get().Spans; }),
                                           selected, ui::Getter<bool>([row] { return row.Get().Open; }), list.actions);
          e.OnDoubleClick([this] { composers_.editSelectedDraft(); });
          ui::Effect([&e, row] { e.Key("thread-" + std::to_string(row.Get().Key.thread)); });
        });
      },
      [](const ListRow& r) { return !r.Header.empty(); }, o);
  elem.Key("list");
  *self = &elem;
  list.list = &elem;
  ui::OnCleanup([this, shown, self] {
    shown->disposed = true;
    // A newer list may have been built before this one is cleaned up. Its pointer and its excerpt
    // request are then left alone; an empty pointer means no newer list took over.
    if (list.list == *self || !list.list) {
      list.list = nullptr;
      cancelMatches();
    }
  });
}

}  // namespace ostrel::app
