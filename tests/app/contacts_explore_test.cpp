// The contacts and explore sections over the demo mail: the contacts
// list's loads and forgetting, the explore question, its filters, the
// meaning search's state and the status retries.
#include <atomic>

#include "app/contacts_pane.h"
#include "app/explore_pane.h"
#include <fstream>
#include "mail_fixture_panes.h"
#include "store/store.h"

namespace ostrel::app {
namespace {

using testing::PanesFixture;

// The addresses the list shows.
std::vector<std::string> shownEmails(ui::Harness& h) {
  // Keeps the text widgets whose path starts with "contacts/" and ends in "/email", in the order
  // the harness lists them. The length check comes before the subtraction, which on a path shorter
  // than six characters would wrap round and make compare throw.
  std::vector<std::string> out;
  for (const ui::SeenText& t : h.Texts())
    if (t.kind == "text" && t.path.find("contacts/") == 0 && t.path.size() > 6 &&
        t.path.compare(t.path.size() - 6, 6, "/email") == 0)
      out.push_back(t.text);
  return out;
}

// Puts a counter in front of the contacts query and still answers from the real mail data, so a
// test can tell whether a load happened as well as what it returned. The counter is atomic, so a
// fetch may raise it from another thread.
struct ContactsFixture : PanesFixture {
  std::atomic<int> loads{0};
  std::vector<std::string> asked;
  ContactsFixture() {
    auto mail = a->mailQueries.mailData;
    a->contacts.fetch = [this, mail](const base::Context& ctx, const std::string& text) {
      ++loads;
      return mail->Contacts(ctx, text);
    };
  }
};

TEST(ContactsSection, SearchesAndForgetsWhileFiltered) {
  ContactsFixture f;
  f.mount([&] { f.a->contacts.build(*f.a); });
  f.startMail();
  // Contacts are gathered as the mail is stored.
  ASSERT_TRUE(f.until([&] {
    // Loads again on every attempt, since the contacts arrive little by little and a single early
    // load could see too few.
    f.a->contacts.load();
    f.h.Flush();
    return shownEmails(f.h).size() >= 5;
  })) << f.h.Text("");
  size_t everyone = shownEmails(f.h).size();
  f.shoot("contacts");

  // Read before typing, so that the wait below needs a load newer than those made while the mail
  // was coming in.
  int before = f.loads.load();
  f.h.Type("search", "northwind");
  ASSERT_TRUE(f.until([&] { return f.loads.load() > before && !f.h.Exists("loading"); }));
  f.h.Flush();
  std::vector<std::string> filtered = shownEmails(f.h);
  ASSERT_FALSE(filtered.empty());
  // Strictly fewer than everyone; otherwise a filter that does nothing could pass if all contacts
  // matched.
  EXPECT_LT(filtered.size(), everyone);
  for (const std::string& e : filtered) EXPECT_NE(e.find("northwind"), std::string::npos) << e;

  // Forgetting reloads the filtered list without that person.
  f.a->forgetContact("tom.becker@northwind.example");
  // Exactly one row fewer: the reload must keep the filter, as a return to the whole list would
  // give another count. The query itself stays in place too.
  ASSERT_TRUE(f.until([&] { return shownEmails(f.h).size() == filtered.size() - 1; }));
  for (const std::string& e : shownEmails(f.h)) EXPECT_NE(e, "tom.becker@northwind.example");
  EXPECT_EQ(f.a->contacts.query.Peek(), "northwind");
}

TEST(ContactsSection, LoadDoesNothingWhileHidden) {
  ContactsFixture f;
  f.mount([&] { f.a->contacts.build(*f.a); });
  // Mounting the section makes the first load by itself; the count of 1 is the baseline for the
  // rest.
  ASSERT_TRUE(f.until([&] { return f.loads.load() == 1; }));
  // Mounting other content takes the section down. From then on refresh tests false and an
  // explicit load() makes no fetch.
  f.mount([] { ui::Text("otra sección"); });
  EXPECT_FALSE(f.a->contacts.refresh);
  f.a->contacts.load();
  f.h.Flush();
  EXPECT_EQ(f.loads.load(), 1);
}

TEST(ExplorePeriod, CountsCalendarDaysFromLocalMidnight) {
  // The expected values rely on this zone being Madrid. Midnight on 21 October 2026 is still
  // summer time, two hours ahead of UTC, so it falls at 22:00 UTC; the winter offset in force on
  // the 27th would give 23:00.
  const base::Zone* madrid = base::Zone::Local();
  auto at = [&](int y, int mo, int d, int h, int mi) { return base::Time::Date(y, mo, d, h, mi, 0, 0, madrid); };
  struct Case {
    render::ExplorePeriod p;
    base::Time now;
    base::Time want;
  };
  // Period 0 has no bound and gives the zero time. Period 1 counts seven days including today, so
  // the 27th goes back to the 21st at whatever hour it is asked. Period 2 counts thirty, from 31
  // March back to 2 March. Period 3 goes from 29 February 2028 to 1 March 2027, as 2027 has no 29
  // February.
  std::vector<Case> cases = {
      {0, at(2026, 10, 27, 9, 0), base::Time{}},
      // The clocks went back on 25 October: six calendar days, not 144 hours.
      {1, at(2026, 10, 27, 9, 0), at(2026, 10, 21, 0, 0)},
      {1, at(2026, 10, 27, 23, 59), at(2026, 10, 21, 0, 0)},
      {1, at(2026, 10, 27, 0, 0), at(2026, 10, 21, 0, 0)},
      {2, at(2026, 3, 31, 12, 0), at(2026, 3, 2, 0, 0)},
      {3, at(2028, 2, 29, 8, 0), at(2027, 3, 1, 0, 0)},
  };
  for (const Case& c : cases) {
    // Compared with Equal, as instants; the formatted texts only serve the failure message.
    base::Time got = periodStart(c.p, c.now);
    EXPECT_TRUE(got.Equal(c.want)) << int(c.p) << " " << c.now.Format("2006-01-02 15:04") << ": "
                                   << (got.IsZero() ? "zero" : got.Format("2006-01-02 15:04 -0700"));
  }
  // The bound is midnight with the summer offset of that day.
  EXPECT_EQ(periodStart(1, at(2026, 10, 27, 9, 0)).UTC().Hour(), 22);
}

TEST(ExploreSection, QuestionsOfBlanksSendNothingAndFiltersWaitForASubmission) {
  PanesFixture f;
  std::atomic<int> searched{0};
  f.a->explore.fetchLiteral = [&](const base::Context&, const data::ExploreKey&) {
    ++searched;
    return base::Result<std::vector<model::ExploreHit>>(std::vector<model::ExploreHit>{});
  };
  // Both searches share one counter, so zero later proves that neither ran, and the wait for a
  // submission accepts one or more.
  f.a->explore.fetchMeaning = f.a->explore.fetchLiteral;
  f.mount([&] { f.a->explore.build(*f.a); });
  f.a->explore.query.Set("   ");
  f.a->explore.search();
  f.h.Flush();
  EXPECT_EQ(f.a->explore.submitted.Peek(), nullptr);
  // With nothing submitted yet, a filter is only remembered. The account chosen here turns up in
  // the first real submission below.
  f.a->explore.setAccount(3);
  f.h.Flush();
  EXPECT_EQ(searched.load(), 0);
  EXPECT_EQ(f.a->explore.submitted.Peek(), nullptr);

  f.a->explore.query.Set("  presupuesto ");
  f.a->explore.sender.Set("ana");
  f.a->explore.search();
  ASSERT_TRUE(f.until([&] { return searched.load() >= 1; }));
  // Kept to compare by identity: the same pointer means that no new submission was made, even if
  // the filters on screen have changed.
  auto k = f.a->explore.submitted.Peek();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->Question, "presupuesto");
  EXPECT_EQ(k->Filters.Sender, "ana");
  EXPECT_EQ(k->Filters.AccountID, 3);
  // The sender waits for the next submission; the period searches again at once.
  f.a->explore.sender.Set("luis");
  f.h.Flush();
  EXPECT_EQ(f.a->explore.submitted.Peek(), k);
  // Choosing a period submits again with all the current filters, which is how the waiting sender
  // "luis" gets in. Period 1 has a lower bound, so After is no longer zero.
  f.a->explore.setPeriod(1);
  auto again = f.a->explore.submitted.Peek();
  ASSERT_NE(again, k);
  EXPECT_EQ(again->Filters.Sender, "luis");
  EXPECT_FALSE(again->Filters.After.IsZero());
}

TEST(ExploreSection, MeaningSearchFollowsTheModelAndTheIndex) {
  PanesFixture f;
  ExplorePane& e = f.a->explore;
  // Sets every input that the state is worked out from, so no combination inherits anything from
  // the one before.
  auto withStatus = [&](bool installed, bool enabled, bool paused, int done) {
    model::ExploreStatus s;
    s.Available = true;
    s.Model.Installed = installed;
    s.Progress.Done = done;
    e.awaitingStatus.Set(false);
    e.status.Set(s);
    e.enabled.Set(enabled);
    e.paused.Set(paused);
    return e.meaningState();
  };
  // The result is 0 when meaning search cannot be used, 1 while the status is awaited and 2 when
  // it can be used. A missing model gives 0 even when enabled, and an enabled one gives 2 even
  // with nothing indexed yet.
  EXPECT_EQ(withStatus(false, true, false, 0), 0);
  EXPECT_EQ(withStatus(true, true, false, 0), 2);
  EXPECT_EQ(withStatus(true, false, true, 0), 0);  // paused, no vectors
  EXPECT_EQ(withStatus(true, false, true, 10), 2);  // paused with vectors
  // Waiting outranks the rest: the status left by the line above gave 2 and now gives 1.
  e.awaitingStatus.Set(true);
  EXPECT_EQ(e.meaningState(), 1);
  e.awaitingStatus.Set(false);
  e.enabled.Set(true);
  ASSERT_EQ(e.meaningState(), 2);
  // Removing is seen at once, before the engine has done anything.
  e.removeModel(*f.a);
  EXPECT_EQ(e.meaningState(), 0);
  EXPECT_TRUE(e.status.Peek().Model.Removing);
  EXPECT_FALSE(e.enabled.Peek());
}

TEST(ExploreSection, StatusRetriesOnlyWhileTheSectionShows) {
  PanesFixture f;
  std::atomic<int> loads{0};
  // Replaces the status query with one that always fails, so each load should lead to a retry.
  f.a->mailQueries.exploreStatus = f.endpoint<data::Empty, model::ExploreStatus>(
      [&](const base::Context&, const data::Empty&) -> base::Result<model::ExploreStatus> {
        ++loads;
        return base::Fail(base::Error("sin motor"));
      });
  f.mount([&] { ui::Text("sección"); });
  f.a->openExplore();
  // Waits for the log line as well as the count, so the failure has been handled before the clock
  // moves. With the count alone, the advance could come before the retry is due to be timed.
  ASSERT_TRUE(f.until([&] { return loads.load() == 1 && f.logged("explore status: sin motor", 0s); }));
  EXPECT_TRUE(f.a->explore.awaitingStatus.Peek());
  // The first retry comes two seconds after the failure.
  f.advance(2s);
  ASSERT_TRUE(f.until([&] { return loads.load() == 2; }));
  // Leaving the section must end the retries. The clock then moves twelve seconds in all, and the
  // count has to stay at 2.
  f.a->section.Set(Section::Mail);
  f.advance(4s);
  f.advance(8s);
  f.h.Flush();
  EXPECT_EQ(loads.load(), 2);
}

TEST(ExploreSection, HitsAndAPausedIndexInBothThemes) {
  PanesFixture f;
  auto hits = [](int64_t first, std::vector<std::pair<std::string, std::string>> rows) {
    return [first, rows](const base::Context&, const data::ExploreKey&) {
      std::vector<model::ExploreHit> out;
      int64_t id = first;
      for (auto& [subject, sender] : rows) {
        model::ExploreHit h;
        h.ThreadID = id++;
        h.Subject = subject;
        h.Sender = sender;
        h.Date = "24/12/2026";
        h.Fragment = "… el presupuesto revisado para el tercer trimestre …";
        out.push_back(h);
      }
      return base::Result<std::vector<model::ExploreHit>>(out);
    };
  };
  // The ids start at 1 here and at 10 for the meaning search, so no thread appears in both result
  // lists.
  f.a->explore.fetchLiteral = hits(1, {{"Q3 roadmap review", "Maya Chen"}, {"Presupuesto 2027", "Tom Becker"}});
  f.a->explore.fetchMeaning = hits(10, {{"Reader redesign: final review", "Tom Becker"}});
  model::ExploreStatus s;
  s.Available = true;
  s.Model = {"Q8", true, false, false, false, true, 0};
  // Pausing at 1200 of 5000 messages leaves the index 24% done, which brings a partly filled,
  // paused state into the picture.
  s.Progress.Done = 1200;
  s.Progress.Total = 5000;
  s.Paused = true;
  f.a->explore.status.Set(s);
  f.a->explore.paused.Set(true);
  f.a->explore.serverAvailable.Set(true);
  f.mount([&] { f.a->explore.build(*f.a); }, QSize(1000, 720));
  f.a->explore.query.Set("presupuesto del trimestre");
  f.a->explore.search();
  // This subject comes only from the meaning search, so the picture waits until those hits are
  // shown.
  ASSERT_TRUE(f.until([&] { return f.h.Text("explore-results").find("Reader redesign") != std::string::npos; }))
      << f.h.Text("explore-results");
  f.shoot("explore");
}

TEST(ExploreSection, EmbeddingServerIsConfiguredOrAmongTheResources) {
  ostrel::testing::TempDir tmp("ostrel-res");
  const std::string root = tmp.path().string();
  // A configured path wins and is returned as given; the test never creates it.
  EXPECT_EQ(embeddingServer("/opt/llama/server", root), "/opt/llama/server");
  EXPECT_EQ(embeddingServer("", ""), "");
  // With nothing on disk under root, the answer is still a path, the one in the platform folder.
  // Once the file exists directly under embeddings, that one is preferred.
  std::string fallback = embeddingServer("", root);
  EXPECT_EQ(fallback, root + "/windows-amd64/embeddings/llama-server");
  std::filesystem::create_directories(root + "/embeddings");
  { std::ofstream(root + "/embeddings/llama-server") << "#!"; }
  EXPECT_EQ(embeddingServer("", root), root + "/embeddings/llama-server");
}

}  // namespace
}  // namespace ostrel::app
