// The thread list's state: the committed page, the grouped rows, the
// selection, the folded groups, the expanded conversations and the search
// excerpts of the rows on screen. UI thread only.
#pragma once

#include <QPointer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/data/mail.h"
#include "app/mail/views/list.h"
#include "app/model/list.h"
#include "app/model/search.h"
#include "store/records.h"
#include "ui/core/reactive.h"
#include "ui/list/list.h"
#include "ui/window.h"

namespace ostrel::app {

// The key of one list row; the selection is a set of them. A header row
// has only header, a thread row only thread, a message row thread and msg.
struct RowKey {
  std::string header;
  int64_t thread = 0;
  int64_t msg = 0;
  auto operator<=>(const RowKey&) const = default;
  bool operator==(const RowKey&) const = default;
};

inline RowKey threadKey(int64_t thread) { return RowKey{"", thread, 0}; }

// One row handed to the list.
struct ListRow {
  RowKey Key;
  int64_t MessageID = 0;  // a thread row's latest message; excerpts are keyed by it
  std::string Header;     // non-empty exactly for header rows
  int Count = 0;          // a header's conversations
  model::Shared<model::ListThread> Card;  // the page's own
  model::Shared<model::ListMessage> Msg;
  std::vector<model::MatchSpan> Spans;
  bool Folded = false;
  bool Open = false;
  bool operator==(const ListRow&) const = default;
};

// One loaded page; a new object per delivered result, compared by identity.
struct MailboxPage {
  data::MailboxKey key;
  std::shared_ptr<const data::Mailbox> mailbox;  // never null
};
using PagePtr = std::shared_ptr<const MailboxPage>;

// An excerpt request in flight.
struct FragmentBatch {
  data::FragmentKey key;
  std::vector<int64_t> ids;  // ascending
};

// The message rows of one expanded conversation.
struct ListSubthread {
  std::vector<store::Message> messages;  // newest first
  std::map<int64_t, model::ListMessage> cards;
};

// A memo of a value held by a shared pointer, read as the value: a result
// may share what it was made from instead of copying it.
template <class T>
class SharedMemo {
 public:
  using Ptr = std::shared_ptr<const T>;
  SharedMemo(ui::Getter<Ptr> fn, ui::Equal<Ptr> equal) : m_(std::move(fn), std::move(equal)) {}
  const T& Get() const { return *m_.Get(); }
  const T& Peek() const { return *m_.Peek(); }
  // The shared value itself (tracked), for readers that keep it.
  ui::Getter<Ptr> Shared() const { return m_.Reader(); }

 private:
  ui::Memo<Ptr> m_;
};

struct ThreadList {
  using Element = ui::VirtualListElement<ListRow, RowKey>;

  ThreadList();
  ThreadList(const ThreadList&) = delete;
  ThreadList& operator=(const ThreadList&) = delete;

  render::ListActions actions;
  QPointer<Element> list;  // the list shown now, if any
  int64_t locate = 0;      // a conversation a thread link asked for
  int64_t reveal = 0;      // revealed once the next page is committed

  ui::Signal<PagePtr> page;  // by identity
  // The page shown holds a search's results: taken from the key of each
  // page of the current query as it is committed, in the page's batch, so
  // what reports on a search comes in the frame its results come in, and
  // goes with them.
  ui::Signal<bool> searched{false};
  // The count of a search loaded apart from its first screen (only Total).
  ui::Signal<PagePtr> counted;
  ui::Signal<std::map<int64_t, int>> deleting;
  ui::Signal<std::map<int64_t, model::Match>> matches;
  ui::Signal<std::map<int64_t, ListSubthread>> subs;
  ui::SignalSet<int64_t> open;
  ui::SignalSet<std::string> folded;
  ui::SignalSet<RowKey> selection;
  ui::Signal<RowKey> lead;
  ui::Signal<int> limit{1000};
  ui::Signal<bool> helpOpen{false};
  std::shared_ptr<const FragmentBatch> fragment;
  ui::NowFunc now = ui::SystemNow();  // date groups without a stored label

  // The page's conversations without those pending removal (the page's own
  // vector while none is).
  SharedMemo<std::vector<store::ThreadSummary>> threads;
  // The page's total less the conversations hidden; kUncounted while a
  // search's first screen shows before its count.
  ui::Memo<int64_t> total;
  // The grouped rows (group()); the list holds them as they are, uncopied.
  SharedMemo<std::vector<ListRow>> rows;

  // Adds delta to each conversation's removal count (+1 starting, -1 done).
  void markDeleting(const std::vector<int64_t>& ids, int delta);
  // The excerpts of the current matches still valid for a page of these
  // threads: same latest message, same stored copy.
  std::map<int64_t, model::Match> retainMatches(const std::vector<store::ThreadSummary>& next) const;
  // Best results, then date groups; tracked.
  std::vector<ListRow> group() const;
  // The index of k in rows, -1 when absent; untracked.
  int rowOfKey(const RowKey& k) const;
  // The message of a message row among the expanded conversations.
  const store::Message* subMessage(int64_t thread, int64_t msg) const;
};

// A row's accessible label.
std::string listRowLabel(const ListRow& r);

}  // namespace ostrel::app
