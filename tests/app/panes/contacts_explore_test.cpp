// The contacts and explore sections over the demo mail: the contacts
// list's loads and forgetting, the explore question, its filters, the
// meaning search through the embedding-server double and the status
// retries.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/mail_fixture_panes.h"
#include "app/panes/contacts_pane.h"
#include "app/panes/explore_pane.h"
#include "base/similarity.h"
#include "embed/client.h"
#include "embed/double_vectors.h"
#include "embed/runtime_fixture.h"
#include "store/store.h"

namespace ostrel::app {
namespace {

using testing::PanesFixture;

// The addresses the list shows.
std::vector<std::string> shownEmails(ui::Harness& h) {
  std::vector<std::string> out;
  for (const ui::SeenText& t : h.Texts())
    if (t.kind == "text" && t.path.find("contacts/") == 0 && t.path.size() > 6 &&
        t.path.compare(t.path.size() - 6, 6, "/email") == 0)
      out.push_back(t.text);
  return out;
}

struct ContactsFixture : PanesFixture {
  std::atomic<int> loads{0};
  std::vector<std::string> asked;
  ContactsFixture()
      : PanesFixture([this](Options& o) {
          o.ContactsSearch = [this](const base::Context& ctx, const std::string& text) {
            ++loads;
            return a->mailQueries.mailData->Contacts(ctx, text);
          };
        }) {}
};

// The application runs the embedding-server double, with the small model
// installed (or not) and a fault of the double's (mode, "" for none); the
// double writes a line per start and request.
struct ExploreFixture : PanesFixture {
  explicit ExploreFixture(bool installed = true, std::string mode = "")
      : PanesFixture([installed, mode](Options& o) {
          o.EmbeddingServer = OSTREL_EMBED_SERVER_DOUBLE;
          o.EmbeddingModels = embed::testing::smallModels();
          const std::string models = o.DataDir + "/embeddings";
          std::filesystem::create_directories(models);
          if (installed) {
            std::ofstream(models + "/" + o.EmbeddingModels->Q8.File, std::ios::binary)
                << embed::testing::modelBytes("Q8");
          }
          ::setenv("OSTREL_EMBED_DOUBLE_MODE", mode.c_str(), 1);
          ::setenv("OSTREL_EMBED_DOUBLE_LOG", (o.DataDir + "/embed-double.log").c_str(), 1);
        }) {}
  ~ExploreFixture() {
    ::unsetenv("OSTREL_EMBED_DOUBLE_MODE");
    ::unsetenv("OSTREL_EMBED_DOUBLE_LOG");
  }

  std::vector<std::string> doubleLines(std::string_view word) {
    std::vector<std::string> out;
    std::istringstream in(embed::testing::readAll(dataDir() + "/embed-double.log"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind(word, 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<std::string> requests() { return doubleLines("request "); }

  std::string space() { return a->embeddingRuntime->Spec("Q8").Space; }

  // What the indexer embeds for each eligible message, read for a space
  // that holds no vector.
  std::vector<store::ToEmbed> texts() {
    auto ctx = base::Context::Background();
    auto w = a->Store()->NewestEmbeddingWindow(ctx, 1000);
    if (!w) return {};
    auto t = a->Store()->ToEmbed(ctx, "no vectors here", 1000, *w);
    return t ? *t : std::vector<store::ToEmbed>{};
  }

  // Waits for the index to cover every message with nothing left to embed.
  void waitIndexed() {
    ASSERT_TRUE(until([&] {
      const model::ExploreProgress& p = a->explore->status.Peek().Progress;
      if (p.Total == 0 || p.Done != p.Total || p.Running) return false;
      auto w = a->Store()->NewestEmbeddingWindow(base::Context::Background(), 1000);
      if (!w) return false;
      auto left = a->Store()->ToEmbed(base::Context::Background(), space(), 1, *w);
      return left && left->empty();
    })) << a->explore->status.Peek().Progress.Done;
  }

  // The demo mail with every body stored: the indexer embeds bodies only
  // from then on (it is not woken when one arrives).
  void startMailWithBodies() {
    startMail();
    ASSERT_TRUE(until([&] {
      auto t = texts();
      return !t.empty() && std::all_of(t.begin(), t.end(), [](const store::ToEmbed& m) { return m.Full; });
    }));
  }

  // The demo mail indexed through the double while the section shows.
  void indexAll() {
    startMailWithBodies();
    a->explore->openExplore();
    a->explore->setIndex(true);
    waitIndexed();
  }

  // Submits the question and waits until both halves have answered.
  void ask() {
    a->explore->search();
    ASSERT_TRUE(settled()) << h.Text("explore-results");
  }
  bool settled() {
    return until([&] { return h.Exists("explore-results/words") && !h.Exists("explore-results/searching"); });
  }

  // The conversations listed by words, or by meaning after them.
  std::vector<int64_t> shownHits(bool meaning) {
    std::vector<int64_t> out;
    for (const ui::SeenText& t : h.Texts()) {
      if (t.kind != "text" || t.path.size() < 8 || t.path.compare(t.path.size() - 8, 8, "/subject") != 0) continue;
      if ((t.path.find("/meaning/") != std::string::npos) != meaning) continue;
      std::string head = t.path.substr(0, t.path.size() - 8);
      out.push_back(std::stoll(head.substr(head.rfind('/') + 1)));
    }
    return out;
  }

  // The words in a mix of cases (the word search ignores case, the
  // double's vectors do not) whose vector is nearest the thread's messages,
  // every other message scoring out of the meaning search's band; "" when
  // no mix does.
  std::string nearest(int64_t thread, const std::string& words) {
    std::set<std::string> mine;
    for (const store::Message& m : messagesOf(thread)) mine.insert(m.MessageID);
    std::vector<std::pair<bool, embed::Vector>> vecs;
    for (const store::ToEmbed& t : texts())
      vecs.push_back({mine.count(t.MessageID) > 0, embed::Quantize(embed::testing::DoubleVector(t.Text))});
    std::vector<size_t> letters;
    for (size_t i = 0; i < words.size() && letters.size() < 20; ++i)
      if (std::isalpha(static_cast<unsigned char>(words[i]))) letters.push_back(i);
    for (uint32_t mask = 0; mask < (1u << letters.size()); ++mask) {
      std::string q = words;
      for (size_t b = 0; b < letters.size(); ++b)
        if (mask & (1u << b)) q[letters[b]] = static_cast<char>(std::toupper(static_cast<unsigned char>(q[letters[b]])));
      const embed::Vector v = embed::Quantize(embed::testing::DoubleVector(q));
      float ours = -1, others = -1;
      for (const auto& [in, vec] : vecs) {
        float& best = in ? ours : others;
        best = std::max(best, base::Similarity(vec, v));
      }
      if (ours >= 0.6f && others < ours - 0.2f) return q;
    }
    return "";
  }
};

TEST(ContactsSection, SearchesAndForgetsWhileFiltered) {
  ContactsFixture f;
  f.mount([&] { f.a->contacts->build(); });
  f.startMail();
  // Contacts are gathered as the mail is stored.
  ASSERT_TRUE(f.until([&] {
    f.a->contacts->load();
    f.h.Flush();
    return shownEmails(f.h).size() >= 5;
  })) << f.h.Text("");
  size_t everyone = shownEmails(f.h).size();
  f.shoot("contacts");

  int before = f.loads.load();
  f.h.Type("search", "northwind");
  ASSERT_TRUE(f.until([&] { return f.loads.load() > before && !f.h.Exists("loading"); }));
  f.h.Flush();
  std::vector<std::string> filtered = shownEmails(f.h);
  ASSERT_FALSE(filtered.empty());
  EXPECT_LT(filtered.size(), everyone);
  for (const std::string& e : filtered) EXPECT_NE(e.find("northwind"), std::string::npos) << e;

  // Forgetting reloads the filtered list without that person.
  f.a->contacts->forgetContact("tom.becker@northwind.example");
  ASSERT_TRUE(f.until([&] { return shownEmails(f.h).size() == filtered.size() - 1; }));
  for (const std::string& e : shownEmails(f.h)) EXPECT_NE(e, "tom.becker@northwind.example");
  EXPECT_EQ(f.a->contacts->query.Peek(), "northwind");
}

TEST(ContactsSection, LoadDoesNothingWhileHidden) {
  ContactsFixture f;
  f.mount([&] { f.a->contacts->build(); });
  ASSERT_TRUE(f.until([&] { return f.loads.load() == 1; }));
  f.mount([] { ui::Text("otra sección"); });
  EXPECT_FALSE(f.a->contacts->refresh);
  f.a->contacts->load();
  f.h.Flush();
  EXPECT_EQ(f.loads.load(), 1);
}

TEST(ExplorePeriod, CountsCalendarDaysFromLocalMidnight) {
  const base::Zone* madrid = base::Zone::Local();
  auto at = [&](int y, int mo, int d, int h, int mi) { return base::Time::Date(y, mo, d, h, mi, 0, 0, madrid); };
  struct Case {
    render::ExplorePeriod p;
    base::Time now;
    base::Time want;
  };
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
    base::Time got = periodStart(c.p, c.now);
    EXPECT_TRUE(got.Equal(c.want)) << int(c.p) << " " << c.now.Format("2006-01-02 15:04") << ": "
                                   << (got.IsZero() ? "zero" : got.Format("2006-01-02 15:04 -0700"));
  }
  // The bound is midnight with the summer offset of that day.
  EXPECT_EQ(periodStart(1, at(2026, 10, 27, 9, 0)).UTC().Hour(), 22);
}

TEST(ExploreSection, QuestionsOfBlanksSendNothingAndFiltersWaitForASubmission) {
  ExploreFixture f;
  ExplorePane& e = *f.a->explore;
  f.mount([&] { e.build(); });
  f.indexAll();
  ASSERT_EQ(e.meaningState(), 2);
  const size_t before = f.requests().size();

  e.query.Set("   ");
  e.search();
  f.h.Flush();
  EXPECT_EQ(e.submitted.Peek(), nullptr);
  e.setAccount(3);
  f.h.Flush();
  EXPECT_EQ(e.submitted.Peek(), nullptr);
  EXPECT_FALSE(f.h.Exists("explore-results/words"));

  e.query.Set("  presupuesto ");
  e.sender.Set("ana");
  f.ask();
  auto k = e.submitted.Peek();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->Question, "presupuesto");
  EXPECT_EQ(k->Filters.Sender, "ana");
  EXPECT_EQ(k->Filters.AccountID, 3);
  // The blanks asked the double nothing; the question went as one text.
  std::vector<std::string> asked = f.requests();
  ASSERT_EQ(asked.size(), before + 1);
  EXPECT_EQ(asked.back(), "request 1");

  // The sender waits for the next submission; the period searches again at once.
  e.sender.Set("luis");
  f.h.Flush();
  EXPECT_EQ(e.submitted.Peek(), k);
  e.setPeriod(1);
  auto again = e.submitted.Peek();
  ASSERT_NE(again, k);
  EXPECT_EQ(again->Filters.Sender, "luis");
  EXPECT_FALSE(again->Filters.After.IsZero());
  ASSERT_TRUE(f.settled());
  EXPECT_EQ(f.requests().size(), before + 2);
}

TEST(ExploreSection, MeaningSearchFollowsTheModelAndTheIndex) {
  ExploreFixture f;
  ExplorePane& e = *f.a->explore;
  f.mount([&] { e.build(); });
  f.startMailWithBodies();
  f.a->explore->openExplore();
  EXPECT_EQ(e.meaningState(), 1) << "while the status loads";
  ASSERT_TRUE(f.until([&] { return !e.awaitingStatus.Peek(); }));
  ASSERT_TRUE(e.status.Peek().Available);
  ASSERT_TRUE(e.status.Peek().Model.Installed);
  EXPECT_EQ(e.meaningState(), 0) << "never switched on";
  e.query.Set("presupuesto");
  f.ask();
  EXPECT_TRUE(f.requests().empty());

  // Paused before any vector: still nothing to search by meaning.
  e.setIndex(false);
  ASSERT_TRUE(f.until([&] { return e.paused.Peek() && !e.changing.Peek(); }));
  EXPECT_EQ(e.meaningState(), 0);
  // Switched on, the meaning search runs before the first vector is stored.
  e.setIndex(true);
  ASSERT_TRUE(f.until([&] { return e.enabled.Peek() && !e.changing.Peek(); }));
  EXPECT_EQ(e.meaningState(), 2);
  f.waitIndexed();

  // Paused with vectors: the question still goes to the double.
  e.setIndex(false);
  ASSERT_TRUE(f.until([&] { return e.paused.Peek() && !e.changing.Peek(); }));
  EXPECT_GT(e.status.Peek().Progress.Done, 0);
  EXPECT_EQ(e.meaningState(), 2);
  const size_t before = f.requests().size();
  f.ask();
  EXPECT_EQ(f.requests().size(), before + 1);

  // Removing is seen at once, before the engine has done anything.
  e.removeModel();
  EXPECT_EQ(e.meaningState(), 0);
  EXPECT_TRUE(e.status.Peek().Model.Removing);
  EXPECT_FALSE(e.enabled.Peek());
  f.ask();
  EXPECT_EQ(f.requests().size(), before + 1);
  ASSERT_TRUE(f.until([&] { return !e.status.Peek().Model.Installed && !e.status.Peek().Model.Removing; }));
  EXPECT_EQ(e.meaningState(), 0);
  EXPECT_EQ(e.status.Peek().Progress.Done, 0);
  EXPECT_FALSE(std::filesystem::exists(f.dataDir() + "/embeddings/" + embed::testing::smallModels().Q8.File));
}

TEST(ExploreSection, WithoutTheModelAnIndexSwitchedOnSearchesOnlyByWords) {
  ExploreFixture f(false);
  ExplorePane& e = *f.a->explore;
  f.mount([&] { e.build(); });
  f.startMail();
  f.a->explore->openExplore();
  ASSERT_TRUE(f.until([&] { return !e.awaitingStatus.Peek(); }));
  EXPECT_FALSE(e.status.Peek().Model.Installed);
  e.setIndex(true);
  ASSERT_TRUE(f.until([&] { return e.enabled.Peek() && !e.changing.Peek(); }));
  EXPECT_EQ(e.meaningState(), 0);
  e.query.Set("roadmap");
  f.ask();
  EXPECT_NE(f.h.Text("explore-results").find("Q3 roadmap review"), std::string::npos) << f.h.Text("explore-results");
  EXPECT_TRUE(f.requests().empty());
  EXPECT_TRUE(f.doubleLines("start").empty()) << "the server never started";
}

TEST(ExploreSection, AServerThatRefusesFailsTheIndexAndTheMeaningHalfOnly) {
  ExploreFixture f(true, "502");
  ExplorePane& e = *f.a->explore;
  f.mount([&] { e.build(); });
  f.startMailWithBodies();
  f.a->explore->openExplore();
  e.setIndex(true);
  ASSERT_TRUE(f.until([&] { return e.status.Peek().Progress.Failed; }));
  EXPECT_NE(f.h.Text("explore").find("No se pudo completar el índice local"), std::string::npos) << f.h.Text("explore");
  ASSERT_EQ(e.meaningState(), 2);
  e.query.Set("roadmap");
  f.ask();
  EXPECT_FALSE(f.shownHits(false).empty()) << f.h.Text("explore-results");
  EXPECT_EQ(f.h.Text("explore-results/meaning/error/message"), "La búsqueda por significado no está disponible.");
  EXPECT_TRUE(f.logged("explore meaning: "));
  EXPECT_GE(f.requests().size(), 2u) << "a batch and the question";
}

TEST(ExploreSection, StatusRetriesOnlyWhileTheSectionShows) {
  PanesFixture f;
  std::atomic<int> loads{0};
  f.a->mailQueries.exploreStatus = f.endpoint<data::Empty, model::ExploreStatus>(
      [&](const base::Context&, const data::Empty&) -> base::Result<model::ExploreStatus> {
        ++loads;
        return base::Fail(base::Error("sin motor"));
      });
  f.mount([&] { ui::Text("sección"); });
  f.a->explore->openExplore();
  ASSERT_TRUE(f.until([&] { return loads.load() == 1 && f.logged("explore status: sin motor", 0s); }));
  EXPECT_TRUE(f.a->explore->awaitingStatus.Peek());
  f.advance(2s);
  ASSERT_TRUE(f.until([&] { return loads.load() == 2; }));
  f.a->section.Set(Section::Mail);
  f.advance(4s);
  f.advance(8s);
  f.h.Flush();
  EXPECT_EQ(loads.load(), 2);
}

TEST(ExploreSection, HitsAndAPausedIndexInBothThemes) {
  ExploreFixture f;
  ExplorePane& e = *f.a->explore;
  f.mount([&] { e.build(); }, QSize(1000, 720));
  f.indexAll();
  e.setIndex(false);
  ASSERT_TRUE(f.until([&] { return e.paused.Peek() && !e.changing.Peek(); }));

  // Words of the roadmap thread, in cases whose vector lies nearest the
  // reader redesign: found by words one, by meaning the other.
  const int64_t roadmap = f.threadOf("Re: Q3 roadmap review");
  const int64_t reader = f.threadOf("Reader redesign: final review");
  ASSERT_TRUE(roadmap && reader);
  const std::string question = f.nearest(reader, "roadmap staging");
  ASSERT_FALSE(question.empty());
  e.query.Set(question);
  f.ask();
  EXPECT_EQ(f.shownHits(false), std::vector<int64_t>{roadmap}) << f.h.Text("explore-results");
  EXPECT_EQ(f.shownHits(true), std::vector<int64_t>{reader}) << f.h.Text("explore-results");
  EXPECT_NE(f.h.Text("explore-results").find("Reader redesign: final review"), std::string::npos);
  f.shoot("explore");
}

TEST(ExploreSection, EmbeddingServerIsConfiguredOrAmongTheResources) {
  ostrel::testing::TempDir tmp("ostrel-res");
  const std::string root = tmp.path().string();
  EXPECT_EQ(embeddingServer("/opt/llama/server", root), "/opt/llama/server");
  EXPECT_EQ(embeddingServer("", ""), "");
  std::string fallback = embeddingServer("", root);
  EXPECT_EQ(fallback, root + "/windows-amd64/embeddings/llama-server");
  std::filesystem::create_directories(root + "/embeddings");
  { std::ofstream(root + "/embeddings/llama-server") << "#!"; }
  EXPECT_EQ(embeddingServer("", root), root + "/embeddings/llama-server");
}

}  // namespace
}  // namespace ostrel::app
