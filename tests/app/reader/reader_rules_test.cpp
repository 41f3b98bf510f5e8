#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/mail/actions.h"
#include "app/reader/reader.h"

namespace ostrel::app {
namespace {

// Bodies are compared by identity only: handles to distinct bodyCells serve.
int bodyCells[3];
std::shared_ptr<MessageBody> body(int i) {
  return std::shared_ptr<MessageBody>(std::shared_ptr<void>(), reinterpret_cast<MessageBody*>(&bodyCells[i]));
}

store::Message msg(int64_t id, bool seen) {
  store::Message m;
  m.ID = id;
  m.ThreadID = 7;
  m.Seen = seen;
  m.Subject = "Informe";
  return m;
}

data::Conversation conversation(const std::vector<std::pair<int64_t, bool>>& messages) {
  data::Conversation c;
  for (auto [id, seen] : messages) c.Messages.push_back(msg(id, seen));
  return c;
}

std::set<int64_t> items(const ui::SignalSet<int64_t>& s) { return s.Items(); }

TEST(ReaderRules, FoldedRun) {
  struct Case {
    int n;
    std::set<int> open;
    bool showAll;
    std::pair<int, int> want;
  };
  const std::vector<Case> cases = {
      {6, {5}, false, {1, 4}},     // nothing open before the last two
      {6, {3, 5}, false, {1, 3}},  // folded up to the open card
      {6, {2, 5}, false, {0, 0}},  // one message before it: nothing folded
      {6, {5}, true, {0, 0}},      // unfolded
      {8, {7}, false, {1, 6}},
      {5, {4}, false, {1, 3}},  // at most indexes 1 and 2
      {4, {3}, false, {0, 0}},
      {4, {}, false, {0, 0}},
      {1, {0}, false, {0, 0}},
      {0, {}, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " messages, showAll " << c.showAll);
    EXPECT_EQ(foldedRun(c.n, [&](int i) { return c.open.count(i) > 0; }, c.showAll), c.want);
  }
}

TEST(ReaderRules, FirstArrivalExpandsLastAndUnseenAndReturnsUnseen) {
  Reader r;
  r.open(7);
  // Messages 2 and 4 of 5 unread.
  EXPECT_EQ(r.arrive(conversation({{1, true}, {2, false}, {3, true}, {4, false}, {5, true}})),
            (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(items(r.expanded), (std::set<int64_t>{2, 4, 5}));
  EXPECT_EQ(r.messages.Peek().size(), 5u);
  // Only the last card of a read conversation.
  r.open(7);
  EXPECT_TRUE(r.arrive(conversation({{1, true}, {2, true}, {3, true}})).empty());
  EXPECT_EQ(items(r.expanded), (std::set<int64_t>{3}));
}

TEST(ReaderRules, ReloadsExpandOnlyNewUnseenAndDropWhatLeft) {
  Reader r;
  r.open(7);
  ASSERT_EQ(r.arrive(conversation({{1, true}, {2, false}, {3, true}})), (std::vector<int64_t>{2}));
  r.expanded.Add(1);
  r.details.Add(2);
  r.marked.Add(2);
  r.active.Set(2);
  r.showAll.Set(true);
  r.bodies.Set({{1, body(0)}, {2, body(1)}});
  r.translations.Set({{2, data::TranslationKey{}}});

  // A new unseen message and an already known unseen one: only the new one opens.
  r.expanded.Remove(2);
  EXPECT_TRUE(r.arrive(conversation({{1, true}, {2, false}, {3, true}, {4, false}, {5, true}})).empty());
  EXPECT_EQ(items(r.expanded), (std::set<int64_t>{1, 3, 4}));

  // Message 2 left: its body, translation, details and marked state go;
  // the rest stays, and nothing is closed.
  EXPECT_TRUE(r.arrive(conversation({{1, true}, {3, true}, {4, false}, {5, true}})).empty());
  EXPECT_EQ(items(r.expanded), (std::set<int64_t>{1, 3, 4}));
  EXPECT_TRUE(items(r.details).empty());
  EXPECT_TRUE(items(r.marked).empty());
  EXPECT_EQ(r.bodies.Peek().size(), 1u);
  EXPECT_EQ(r.bodies.Peek().count(1), 1u);
  EXPECT_TRUE(r.translations.Peek().empty());
  EXPECT_TRUE(r.showAll.Peek());
  EXPECT_EQ(r.thread.Peek(), 7);
  // The activated message left, so the last one is active.
  EXPECT_EQ(r.activeMessage().first.ID, 5);

  // Nothing left: the reader closes.
  EXPECT_TRUE(r.arrive(data::Conversation{}).empty());
  EXPECT_EQ(r.thread.Peek(), 0);
  EXPECT_TRUE(r.messages.Peek().empty());
  EXPECT_TRUE(items(r.expanded).empty());
  EXPECT_FALSE(r.showAll.Peek());
}

TEST(ReaderRules, OpeningStartsOverButKeepsTheZoom) {
  Reader r;
  r.zoom.Set(120);
  r.open(7);
  r.arrive(conversation({{1, false}, {2, true}}));
  r.active.Set(1);
  r.details.Add(1);
  EXPECT_EQ(r.activeMessage().first.ID, 1);
  r.openOnly(7, 2);
  EXPECT_EQ(r.thread.Peek(), 7);
  EXPECT_EQ(r.only.Peek(), 2);
  EXPECT_TRUE(r.messages.Peek().empty());
  EXPECT_TRUE(items(r.expanded).empty());
  EXPECT_TRUE(items(r.details).empty());
  EXPECT_EQ(r.active.Peek(), 0);
  EXPECT_FALSE(r.activeMessage().second);
  EXPECT_EQ(r.zoom.Peek(), 120);
  // After a close, the next delivery is a first load again.
  EXPECT_EQ(r.arrive(conversation({{2, false}})), (std::vector<int64_t>{2}));
}

TEST(ReaderRules, EqualDeliveriesChangeNothing) {
  Reader r;
  r.open(7);
  data::Conversation c = conversation({{1, true}, {2, false}});
  c.Headers[1].Name = "Ana";
  r.arrive(c);
  int changes = 0;
  ui::Scope s = ui::Scope::Create();
  s.Run([&] { ui::Effect([&] { r.loaded.Get(), ++changes; }); });
  r.arrive(c);
  EXPECT_EQ(changes, 1);
  c.Headers[1].Name = "Ana María";
  r.arrive(c);
  EXPECT_EQ(changes, 2);
  c.Messages[0].Date = base::Time::Unix(1700000000);
  r.arrive(c);
  EXPECT_EQ(changes, 3);
  // The same instant read in another zone is the same date.
  c.Messages[0].Date = base::Time::Unix(1700000000).Local();
  r.arrive(c);
  EXPECT_EQ(changes, 3);
  s.Dispose();

  EXPECT_TRUE(sameBodyMap({{1, body(0)}}, {{1, body(0)}}));
  EXPECT_FALSE(sameBodyMap({{1, body(0)}}, {{1, body(1)}}));
  EXPECT_FALSE(sameBodyMap({{1, body(0)}}, {{2, body(0)}}));
  EXPECT_FALSE(sameBodyMap({{1, body(0)}}, {}));
}

ListRow header(const std::string& text) {
  ListRow r;
  r.Key.header = text;
  r.Header = text;
  return r;
}
ListRow thread(int64_t id) {
  ListRow r;
  r.Key = threadKey(id);
  return r;
}
ListRow sub(int64_t thread, int64_t msg) {
  ListRow r;
  r.Key = RowKey{"", thread, msg};
  return r;
}

TEST(ActionRules, NextAfter) {
  // Hoy: 1 (expanded: 11, 12), 2; Ayer: 3, 4, 5.
  const std::vector<ListRow> rows = {header("Hoy"), thread(1), sub(1, 11), sub(1, 12), thread(2),
                                     header("Ayer"), thread(3),  thread(4),  thread(5)};
  struct Case {
    std::set<int64_t> acted;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {{5}, 4},                // the last row: the one above
      {{1}, 2},                // message rows skipped
      {{2}, 3},                // across a header
      {{2, 4}, 3},             // two apart: the first unaffected below the upper
      {{1, 3}, 2},
      {{4, 5}, 3},             // none below: the last above
      {{1, 2, 3, 4, 5}, 0},    // all
      {{9}, 5},                // nothing listed is acted on: the last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "acted " << c.acted.size() << ", first " << *c.acted.begin());
    EXPECT_EQ(nextAfter(rows, c.acted), c.want);
  }
  EXPECT_EQ(nextAfter({}, {1}), 0);
  EXPECT_EQ(nextAfter({header("Hoy"), sub(1, 11)}, {1}), 0);
}

TEST(ActionRules, LatestUnreadAndView) {
  std::vector<store::ThreadSummary> shown(3);
  for (int i = 0; i < 3; ++i) {
    shown[i].Latest.ThreadID = 10 + i;
    shown[i].Latest.ID = 100 + i;
  }
  shown[1].Unread = 2;
  // In list order, whatever the order asked; unlisted ones give nothing.
  EXPECT_EQ(latestOf(shown, {12, 10, 99}), (std::vector<int64_t>{100, 102}));
  EXPECT_TRUE(latestOf(shown, {}).empty());
  EXPECT_TRUE(anyUnread(shown, {10, 11}));
  EXPECT_FALSE(anyUnread(shown, {10, 12, 99}));

  store::View folder;
  folder.Kind = store::ViewFolder;
  folder.FolderID = 4;
  store::View search = folder;
  search.Query = "informe";
  EXPECT_EQ(actionView(folder, 0), folder);
  EXPECT_EQ(actionView(folder, 1), folder);
  EXPECT_EQ(actionView(search, 0), search);
  // All mail searched: every folder.
  EXPECT_EQ(actionView(search, 1), store::View{});

  EXPECT_EQ(movedText(ActArchive), "Archivado");
  EXPECT_EQ(movedText(ActTrash), "Movido a la papelera");
  EXPECT_EQ(movedText(ActJunk), "Marcado como no deseado");
}

}  // namespace
}  // namespace ostrel::app
