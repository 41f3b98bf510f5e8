// A search's list in its stages: the first screen of conversations, its
// count, then the whole page, each from a stand-in loader whose steps the
// test releases.
#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/mail_fixture_list.h"
#include "ui/core/dispatch.h"

namespace ostrel::app::testing {
namespace {

// Blocks a load until opened (or its load is cancelled).
struct Gate {
  std::atomic<bool> open{false};
  bool pass(const base::Context& ctx) const {
    while (!open && !ctx.Ended()) std::this_thread::sleep_for(1ms);
    return !ctx.Ended();
  }
};

model::Match hit(size_t i) {
  std::string text = "el \x02informe\x03 " + std::to_string(i);
  return model::Match{text, data::MatchSpans(text)};
}

data::Mailbox conversations(int n, int64_t total) {
  data::Mailbox m;
  for (int64_t id = 1; id <= n; ++id) {
    store::ThreadSummary s;
    s.Latest.ID = id * 10;
    s.Latest.ThreadID = id;
    s.Count = 1;
    m.Threads.push_back(s);
    model::ListThread row;
    row.ID = id;
    row.Group = "Hoy";
    row.Message.Subject = "Informe " + std::to_string(id);
    m.Rows[id] = row;
  }
  m.Paged = n;
  m.Total = total;
  m.Took = 7ms;
  return m;
}

// The demo account's window over stand-in pages: the inbox lists one
// conversation; the search "informe" has `matches` conversations, its first
// screen coming when `first` opens (at once unless closed), its count when
// `counting` opens and its whole page when `whole` opens.
struct StagedFixture : MailFixture {
  int matches = 8;
  size_t headExcerpts = 0;  // the first screen's rows that come with their excerpts
  Gate counting, whole, excerpts, first;
  std::mutex mu;
  std::vector<std::string> excerptKeys;  // of every excerpt load, in order

  StagedFixture() { first.open = true; }
  // Loads still held go on, and the application closes while the members
  // its loaders read are alive: the base fixtures would close it only after
  // these are gone.
  ~StagedFixture() {
    counting.open = whole.open = excerpts.open = first.open = true;
    h.Mount([] {});
    h.Flush();
    if (app) app->Close();
    app.reset();
  }

  size_t excerptLoads() {
    std::lock_guard l(mu);
    return excerptKeys.size();
  }

  App& open() {
    return MailFixture::open(QSize(1280, 800), {}, [this](App& a) {
      a.mailQueries.mailbox = std::make_shared<query::Endpoint<data::MailboxKey, data::Mailbox>>(
          [&a](std::function<void()> fn) { a.update(std::move(fn)); },
          [this](const base::Context& ctx, const data::MailboxKey& k) -> base::Result<data::Mailbox> {
            if (k.View.Query.empty()) return conversations(1, 1);
            if (k == data::CountKey(k)) {
              if (!counting.pass(ctx)) return base::Fail(base::ErrCanceled);
              data::Mailbox m;
              m.Total = matches;
              return m;
            }
            int head = std::min(matches, data::kHeadRows);
            if (k.Limit <= data::kHeadRows) {
              if (!first.pass(ctx)) return base::Fail(base::ErrCanceled);
              data::Mailbox m = conversations(head, matches < data::kHeadRows ? matches : data::kUncounted);
              m.TextSearch = true;
              for (size_t i = 0; i < headExcerpts; ++i) m.Matches[m.Threads[i].Latest.ID] = hit(i);
              return m;
            }
            if (!whole.pass(ctx)) return base::Fail(base::ErrCanceled);
            data::Mailbox m = conversations(std::min(matches, k.Limit), matches);
            m.TextSearch = true;
            // The whole page keeps its first screen's excerpts.
            for (size_t i = 0; i < headExcerpts; ++i) m.Matches[m.Threads[i].Latest.ID] = hit(i);
            return m;
          });
      a.mailQueries.fragments =
          std::make_shared<query::Endpoint<data::FragmentKey, std::map<int64_t, model::Match>>>(
              [&a](std::function<void()> fn) { a.update(std::move(fn)); },
              [this](const base::Context& ctx,
                     const data::FragmentKey& k) -> base::Result<std::map<int64_t, model::Match>> {
                {
                  std::lock_guard l(mu);
                  excerptKeys.push_back(k.IDs);
                }
                if (!excerpts.pass(ctx)) return base::Fail(base::ErrCanceled);
                std::map<int64_t, model::Match> out;
                const std::string text = "el \x02informe\x03";
                for (int64_t id : data::UnpackIDs(k.IDs)) out[id] = {text, data::MatchSpans(text)};
                return out;
              });
    });
  }

  void search(const std::string& text) {
    app->mailList->search.query.Set(text);
    app->searchBar->searchSubmitted();
  }
  // Runs the UI's queue, Qt's events and the layout until pred holds; unlike
  // a harness flush, it does not wait for the loads held back.
  template <class P>
  bool soon(P pred) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui::Dispatcher::UI().Drain();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      h.Root().LayoutNow();
    }
    return true;
  }
  bool shows(const std::string& query) {
    return soon([&] {
      PagePtr p = app->mailList->list.page.Peek();
      return p && p->key.View.Query == query && !app->mailList->list.rows.Peek().empty();
    });
  }
};

TEST(SearchStages, TheWholePageAfterTheFirstScreenAsksForNoExcerptsAgain) {
  struct Case {
    const char* name;
    int matches;
    bool headStays;  // the first screen held every match: it is the whole page
  } cases[] = {
      {"every match on the first screen", 8, true},
      {"more than the first screen", 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagedFixture f;
    f.matches = c.matches;
    f.counting.open = true;
    App& a = f.open();
    ASSERT_TRUE(f.listed(1));
    f.search("informe");
    ASSERT_TRUE(f.shows("informe"));
    const data::MailboxKey want = a.mailList->currentMailbox();
    PagePtr first = a.mailList->list.page.Peek();
    EXPECT_EQ(first->key, data::HeadKey(want));
    EXPECT_EQ(f.h.AccessibleName("list"), "Mensajes") << "the first screen is not dimmed";
    // The shown rows' excerpts are asked for and held back.
    ASSERT_TRUE(f.soon([&] { return f.excerptLoads() >= 1; }));

    f.whole.open = true;
    ASSERT_TRUE(f.soon([&] { return !a.mailQueries.mailbox->Request(want).Loading; }));
    if (!c.headStays) {
      ASSERT_TRUE(f.soon([&] { return a.mailList->list.page.Peek()->key == want; }));
    }
    // A second commit would follow the whole page's fetch within a few rounds.
    auto settled = std::chrono::steady_clock::now() + 300ms;
    f.soon([&] { return std::chrono::steady_clock::now() > settled; });
    PagePtr now = a.mailList->list.page.Peek();
    if (c.headStays) {
      EXPECT_EQ(now, first) << "the same page is not committed twice";
    } else {
      EXPECT_EQ(now->key, want);
      EXPECT_EQ(now->mailbox->Paged, c.matches);
    }
    EXPECT_EQ(a.mailList->list.total.Peek(), c.matches);
    EXPECT_EQ(f.h.AccessibleName("list"), "Mensajes");

    f.excerpts.open = true;
    ASSERT_TRUE(f.until([&] { return !a.mailList->list.matches.Peek().empty(); }));
    // The batch in flight goes on for the same rows: none is asked twice.
    std::vector<std::string> keys = f.excerptKeys;
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << f.excerptKeys.size() << " loads";
  }
}

TEST(SearchStages, TheFirstScreensRowsAreBuiltWithTheExcerptsThatCameWithIt) {
  struct Case {
    const char* name;
    size_t withExcerpts;  // of the first screen's rows
    bool asks;            // the list asks for the shown rows beyond them
  } cases[] = {
      {"every shown row", 24, false},
      {"the first five", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagedFixture f;
    f.matches = 120;
    f.headExcerpts = c.withExcerpts;
    f.counting.open = f.whole.open = f.excerpts.open = true;
    App& a = f.open();
    ASSERT_TRUE(f.listed(1));
    f.search("informe");
    ASSERT_TRUE(f.shows("informe"));
    // Already on the first rows built.
    std::vector<int64_t> shown;
    for (const ListRow& r : a.mailList->list.rows.Peek()) {
      if (!r.Header.empty() || !f.h.Exists(f.threadPath(r.Key.thread))) continue;
      shown.push_back(r.MessageID);
      if (shown.size() <= c.withExcerpts) { EXPECT_EQ(r.Spans, hit(shown.size() - 1).Spans) << r.Key.thread; }
    }
    ASSERT_GT(shown.size(), 5u);
    ASSERT_LT(shown.size(), 24u);
    f.h.Flush();
    EXPECT_EQ(a.mailList->list.page.Peek()->key, a.mailList->currentMailbox());
    // The others' excerpts in one request, although the list built its rows
    // in two rounds.
    ASSERT_EQ(f.excerptLoads(), c.asks ? 1u : 0u);
    shown.clear();
    for (const ListRow& r : a.mailList->list.rows.Peek())
      if (r.Header.empty() && f.h.Exists(f.threadPath(r.Key.thread))) shown.push_back(r.MessageID);
    if (c.asks) {
      // Every row built after the first five, and at most the next eight.
      std::vector<int64_t> asked = data::UnpackIDs(f.excerptKeys[0]);
      std::vector<int64_t> built(shown.begin() + static_cast<long>(c.withExcerpts), shown.end());
      std::sort(built.begin(), built.end());
      EXPECT_TRUE(std::includes(asked.begin(), asked.end(), built.begin(), built.end()));
      EXPECT_LE(asked.size(), built.size() + 8);
    }
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_FALSE(a.mailList->list.matches.Peek().at(shown[i]).Text.empty());
  }
}

TEST(SearchStages, TheRowsShowBeforeTheCountWhichThenFillsBothPlaces) {
  StagedFixture f;
  f.matches = 120;
  f.excerpts.open = true;
  App& a = f.open();
  ASSERT_TRUE(f.listed(1));
  f.search("informe");
  ASSERT_TRUE(f.shows("informe"));
  const data::MailboxKey want = a.mailList->currentMailbox();
  EXPECT_EQ(a.mailList->list.page.Peek()->key, data::HeadKey(want));
  EXPECT_EQ(a.mailList->list.threads.Peek().size(), static_cast<size_t>(data::kHeadRows));
  EXPECT_TRUE(f.h.Exists("thread-1"));
  // No number until the count comes, not even the inbox's.
  EXPECT_EQ(a.mailList->list.total.Peek(), data::kUncounted);
  EXPECT_TRUE(f.h.Exists("scoperow/result"));
  EXPECT_EQ(f.h.Text("scoperow/result"), "");
  EXPECT_EQ(f.h.Text("listbar/count"), "");

  f.counting.open = true;
  ASSERT_TRUE(f.soon([&] { return f.h.Text("scoperow/result") == "120 · 7 ms"; })) << f.h.Text("scoperow/result");
  EXPECT_EQ(f.h.Text("listbar/count"), "120");
  EXPECT_EQ(a.mailList->list.page.Peek()->key, data::HeadKey(want)) << "the whole page is still held back";

  f.whole.open = true;
  ASSERT_TRUE(f.until([&] { return a.mailList->list.page.Peek()->key == want; }));
  f.h.Flush();
  EXPECT_EQ(a.mailList->list.threads.Peek().size(), 120u);
  EXPECT_EQ(f.h.Text("scoperow/result"), "120 · 7 ms");
  EXPECT_EQ(f.h.Text("listbar/count"), "120");
}

TEST(SearchStages, TheScopeRowComesWithTheResultsAndGoesWithThem) {
  StagedFixture f;
  f.matches = 120;
  f.counting.open = f.excerpts.open = true;
  App& a = f.open();
  ASSERT_TRUE(f.listed(1));
  // Committed, its first screen (and whole page) held back: the inbox still shows, without
  // the row, so the list is not pushed down before its results replace it.
  f.first.open = false;
  f.search("informe");
  ASSERT_TRUE(f.soon([&] { return a.mailQueries.mailbox->Request(data::HeadKey(a.mailList->currentMailbox())).Loading; }));
  int rounds = 0;
  ASSERT_TRUE(f.soon([&] { return ++rounds > 20; }));
  EXPECT_EQ(a.mailList->list.page.Peek()->key.View.Query, "");
  EXPECT_FALSE(f.h.Exists("scoperow"));
  f.first.open = true;
  ASSERT_TRUE(f.shows("informe"));
  EXPECT_TRUE(f.h.Exists("scoperow/scope"));
  ASSERT_TRUE(f.soon([&] { return f.h.Text("scoperow/result") == "120 · 7 ms"; })) << f.h.Text("scoperow/result");

  // Cleared: gone with the results.
  f.search("");
  ASSERT_TRUE(f.soon([&] { return a.mailList->list.page.Peek()->key.View.Query.empty(); }));
  f.h.Root().LayoutNow();
  EXPECT_FALSE(f.h.Exists("scoperow"));
}

TEST(SearchStages, ExcerptsThatComeLaterChangeTheLastLineAndKeepTheRows) {
  StagedFixture f;
  f.matches = 120;
  f.counting.open = f.whole.open = true;
  f.open();
  ASSERT_TRUE(f.listed(1));
  f.search("informe");
  ASSERT_TRUE(f.shows("informe"));
  ASSERT_TRUE(f.soon([&] { return f.excerptLoads() >= 1; }));
  const std::string row = f.threadPath(2);
  ASSERT_TRUE(f.h.Exists(row));
  EXPECT_EQ(f.h.Text(row + "/preview"), "");
  // Elements that only a rebuild of the row would replace.
  std::vector<std::pair<std::string, QPointer<ui::Element>>> kept;
  for (const char* k : {"", "/name", "/time", "/subject", "/line3"})
    kept.emplace_back(k, QPointer<ui::Element>(f.h.Find(row + k)));
  for (const auto& [k, e] : kept) ASSERT_FALSE(e.isNull()) << k;

  f.excerpts.open = true;
  ASSERT_TRUE(f.soon([&] { return f.h.Text(row + "/preview") == "el informe"; })) << f.h.Text(row + "/preview");
  for (const auto& [k, e] : kept) EXPECT_EQ(f.h.Find(row + k), e.data()) << k;
  EXPECT_EQ(f.h.Text(row + "/subject"), "Informe 2");
  EXPECT_EQ(f.h.ChildKeys(row + "/line3").front(), "preview");
}

}  // namespace
}  // namespace ostrel::app::testing
