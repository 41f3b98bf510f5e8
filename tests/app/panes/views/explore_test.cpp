/*
 * Checks the explore section as a whole: the question and its filters, the rows of both halves of
 * a search, and what happens when a half fails, is replaced or is cancelled. Most tests mount the
 * view over an ExploreFixture, submit a search and flush, then compare the row keys, which are
 * thread ids. The halves run apart from the test, so where the moment matters a Held half blocks
 * until the test lets it go. Retry delays are stepped through with the harness clock instead of
 * waiting for real.
 */
#include "app/panes/views/explore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/panes/views/explore_fixture.h"
#include "base/event.h"
#include "base/select.h"
#include "ui/controls/choice.h"
#include "ui/core/dispatch.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using std::chrono::milliseconds;
using testing::ExploreFixture;
using testing::Hit;
using testing::HitRange;
using testing::Hits;

constexpr const char* kQuestion = "explore-search/question";
constexpr const char* kWords = "explore-results/words";
constexpr const char* kMeaning = "explore-results/meaning";

// The keys of the hit rows in the order shown, word hits first.
std::vector<std::string> shownRows(ui::Harness& h) {
  std::vector<std::string> out;
  // The blocks also hold separators, errors and the empty text. Keys made of digits alone are
  // hits, so "12" is kept and "separator-12" is skipped.
  for (const char* block : {kWords, kMeaning})
    for (const std::string& k : h.ChildKeys(block))
      if (!k.empty() && k.find_first_not_of("0123456789") == std::string::npos) out.push_back(k);
  return out;
}

// The visible spinners of the results.
int spinners(ui::Harness& h) {
  int n = 0;
  // The label is the same for both halves, so a count of 1 can stand for either or for both.
  for (const ui::SeenText& t : h.Texts())
    if (t.kind == "label" && t.text == "Buscando") ++n;
  return n;
}

std::vector<std::string> options(ui::Harness& h, const std::string& key) {
  std::vector<std::string> out;
  // The key is matched against the end of the path. The length is compared first because the sizes
  // are unsigned, and a path shorter than the key would make the subtraction wrap around.
  for (const ui::SeenText& t : h.Texts())
    if (t.kind == "option" && t.path.size() >= key.size() && t.path.compare(t.path.size() - key.size(), key.size(), key) == 0)
      out.push_back(t.text);
  return out;
}

TEST(Explore, QuestionAndFilters) {
  ui::Harness h;
  ExploreFixture f;
  h.Mount([&] { Explore(f.v); }, QSize(900, 700));
  EXPECT_EQ(h.Text("explore-controls/title"), "Explorar correo");
  EXPECT_EQ(h.AccessibleName(kQuestion), "Describe el correo que buscas");

  // A question of spaces cannot be sent with the button, but Enter still asks.
  f.v.Query.Set("   ");
  h.Flush();
  EXPECT_FALSE(h.Enabled("explore-search/submit"));
  h.Press(kQuestion, 0, ui::kKeyEnter);
  h.Press("explore-filters/sender", 0, ui::kKeyEnter);
  // Enter in the sender filter asks as well. The view calls Search even for a blank question, so
  // that callback can run with nothing to look for.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"search", "search"}));
  h.Type(kQuestion, " entrega ");
  EXPECT_TRUE(h.Enabled("explore-search/submit"));
  h.Click("explore-search/submit");
  EXPECT_EQ(f.calls.Log().size(), 3u);

  // No accounts: only the choice of all of them.
  EXPECT_EQ(options(h, "explore-filters/account"), std::vector<std::string>{"Todas las cuentas"});
  EXPECT_EQ(options(h, "explore-filters/period"),
            (std::vector<std::string>{"Cualquier fecha", "Últimos 7 días", "Últimos 30 días", "Último año"}));
  f.accounts.Set({{7, "ana@ejemplo.es"}, {9, "luis@ejemplo.es"}});
  h.Flush();
  EXPECT_EQ(options(h, "explore-filters/account"),
            (std::vector<std::string>{"Todas las cuentas", "ana@ejemplo.es", "luis@ejemplo.es"}));
  f.calls.Clear();
  // Index 0 is the choice of all accounts, so 2 is the second account, and its id 9 is reported
  // rather than its place. The period is reported as its index, 3, not as a number of days.
  ui::PickIndex(*h.Find("explore-filters/account"), 2);
  ui::PickIndex(*h.Find("explore-filters/period"), 3);
  h.Flush();
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"account:9", "period:3"}));
}

TEST(Explore, HitRowsAndTheNote) {
  ui::Harness h;
  ExploreFixture f;
  f.words.hits = {Hit(12), Hit(14, "")};
  // Markup in a subject must come out as typed, both in the row and in its accessible name.
  f.words.hits[0].Subject = "<b>Retraso</b> & entrega";
  h.Mount([&] { Explore(f.v); }, QSize(900, 700));
  EXPECT_FALSE(h.Exists("explore-results/note"));
  EXPECT_FALSE(h.Exists(kWords));  // nothing searched yet
  // The note does not depend on a search: it shows beside the results and stays when they are
  // gone.
  f.v.Note.Set("No se ha podido cambiar el estado del índice local.");
  f.Submit();
  h.Flush();
  EXPECT_EQ(h.Text("explore-results/note"), "No se ha podido cambiar el estado del índice local.");

  EXPECT_EQ(shownRows(h), (std::vector<std::string>{"12", "14"}));
  // Plain text, and the subject names the row.
  EXPECT_EQ(h.Text("words/12/subject"), "<b>Retraso</b> & entrega");
  EXPECT_EQ(h.AccessibleName("words/12"), "<b>Retraso</b> & entrega");
  EXPECT_EQ(h.Text("words/12/date"), "05/01/2026");
  EXPECT_EQ(h.Text("words/12/sender"), "Ana Pérez");
  EXPECT_EQ(h.Text("words/12/fragment"), "Nos vemos el lunes para cerrar el plan.");
  EXPECT_TRUE(h.Exists("words/separator-12"));
  // An empty fragment leaves two lines.
  EXPECT_FALSE(h.Exists("words/14/fragment"));
  EXPECT_EQ(h.ChildKeys("words/14").size(), 2u);
  f.calls.Clear();
  h.Click("words/14");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"open:14"});
  // Tinted under the pointer.
  const ui::Rgba tint = ui::CurrentTheme().Resolve(ui::Color(ui::Role::Accent, 10));
  EXPECT_NE(h.Background("words/12"), tint);
  h.Hover("words/12");
  EXPECT_EQ(h.Background("words/12"), tint);

  // A null search leaves only the note.
  f.submitted.Set(nullptr);
  h.Flush();
  EXPECT_FALSE(h.Exists(kWords));
  EXPECT_TRUE(h.Exists("explore-results/note"));
}

// The meaning state decides what an empty word search means. In state 0 there is no meaning search
// to wait for, so the empty text shows at once; in state 1 one may still come, so a spinner shows
// and the text waits; in state 2 it depends on the meaning hits.
TEST(Explore, NoHitTextFollowsTheMeaningState) {
  struct Case {
    ExploreMeaningState state;
    Hits meaning;
    bool empty;    // "Ninguna conversación…" shown
    int spinners;  // visible
  };
  const std::vector<Case> cases = {
      {0, {}, true, 0},
      {1, {}, false, 1},
      {2, {}, true, 0},
      {2, {Hit(5)}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << ", " << c.meaning.size() << " meaning hits");
    ui::Harness h;
    ExploreFixture f;
    f.meaning.Set(c.state);
    f.means.hits = c.meaning;
    h.Mount([&] { Explore(f.v); }, QSize(900, 700));
    f.Submit();
    h.Flush();
    EXPECT_EQ(h.Visible("meaning/empty"), c.empty);
    if (c.empty) {
      EXPECT_EQ(h.Text("meaning/empty"), "Ninguna conversación coincide con la búsqueda.");
    }
    EXPECT_EQ(spinners(h), c.spinners);
    // The meaning half is called in state 2 alone, even though each search carries it.
    EXPECT_EQ(f.means.calls, c.state == 2 ? 1 : 0);
  }
}

// The search was submitted while the state was 1. Turning to 2 has to start its meaning half from
// the search already held, with no new submission.
TEST(Explore, MeaningStartsWhenTheStateTurnsToRunning) {
  ui::Harness h;
  ExploreFixture f;
  f.meaning.Set(1);
  f.means.hits = {Hit(5)};
  h.Mount([&] { Explore(f.v); }, QSize(900, 700));
  f.Submit();
  h.Flush();
  EXPECT_EQ(f.means.calls, 0);
  f.meaning.Set(2);
  h.Flush();
  EXPECT_EQ(f.means.calls, 1);
  EXPECT_EQ(shownRows(h), std::vector<std::string>{"5"});
  EXPECT_EQ(f.words.calls, 1);  // the word search is not run again
}

// The limit of 40 covers both blocks, and word hits come first. A thread already shown is skipped
// before the room is counted: with 38 word hits, 3 and 4 are skipped, 39 and 40 fill the last two
// places and 41 is left out.
TEST(Explore, MeaningHitsFillUpToTheLimitWithoutRepeats) {
  struct Case {
    const char* name;
    Hits words, meaning;
    std::vector<std::string> added;  // meaning rows after the word rows
  };
  // In the first case the meaning hits 2, 3, 1, 3, 4 become 3 and 4: 2 and 1 are word hits, and
  // the second 3 repeats the first.
  const std::vector<Case> cases = {
      {"repeats of a word hit and of an earlier meaning hit", {Hit(1), Hit(2)},
       {Hit(2), Hit(3), Hit(1), Hit(3), Hit(4)}, {"3", "4"}},
      {"40 word hits leave no room", HitRange(1, 40), HitRange(41, 50), {}},
      {"35 word hits leave room for 5", HitRange(1, 35), HitRange(36, 50), {"36", "37", "38", "39", "40"}},
      {"repeats do not use up the room", HitRange(1, 38), {Hit(3), Hit(39), Hit(4), Hit(40), Hit(41)}, {"39", "40"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Harness h;
    ExploreFixture f;
    f.words.hits = c.words;
    f.means.hits = c.meaning;
    h.Mount([&] { Explore(f.v); }, QSize(900, 700));
    f.Submit();
    h.Flush();
    std::vector<std::string> want;
    for (const model::ExploreHit& w : c.words) want.push_back(std::to_string(w.ThreadID));
    want.insert(want.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(shownRows(h), want);
    // Must hold for 40 word hits as well, where the meaning half found threads but could add no
    // rows.
    EXPECT_FALSE(h.Visible("meaning/empty"));
  }
}

// The delay starts at 2 seconds, doubles with each failure and stops at 30. A click does not wait,
// but its failure counts as a step like the others.
TEST(Explore, FailedWordSearchRetriesWithAGrowingDelay) {
  ui::Harness h;
  ExploreFixture f;
  f.words.failing = true;
  f.means.hits = {Hit(1), Hit(2)};
  h.Mount([&] { Explore(f.v); }, QSize(900, 700));
  f.Submit();
  h.Flush();
  ASSERT_EQ(f.words.calls, 1);
  EXPECT_EQ(h.Text("words/error/message"), "No se ha podido buscar por palabras.");
  EXPECT_EQ(h.Text("words/error/retry"), "Reintentar búsqueda por palabras");
  // The meaning half still shows, without an empty text.
  EXPECT_EQ(shownRows(h), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(h.Visible("meaning/empty"));

  // Each step: the delay of the next automatic retry, or 0 for a click on
  // the button, which retries at once and keeps the doubling.
  const std::vector<int> steps = {2, 0, 8, 16, 30, 30};
  for (int s : steps) {
    SCOPED_TRACE(s);
    const int before = f.words.calls;
    if (s == 0) {
      h.Click("words/error/retry");
      EXPECT_EQ(f.words.calls, before + 1);
      continue;
    }
    // Stops one millisecond short and then adds it, so a retry that comes early fails as surely as
    // one that comes late.
    h.Advance(milliseconds(s * 1000 - 1));
    EXPECT_EQ(f.words.calls, before) << "too early";
    h.Advance(milliseconds(1));
    EXPECT_EQ(f.words.calls, before + 1);
  }

  // Changed while the last 30 second wait is running; the next retry picks up both values.
  f.words.failing = false;
  f.words.hits = {Hit(2), Hit(3)};
  h.Advance(milliseconds(30000));
  EXPECT_FALSE(h.Exists("words/error"));
  // Thread 2 was a meaning row until now. Once the word search finds it, it moves to the word
  // block and is dropped from the other, which leaves 1 after 2 and 3.
  EXPECT_EQ(shownRows(h), (std::vector<std::string>{"2", "3", "1"}));
  // Nothing more is scheduled.
  const int done = f.words.calls;
  // Four times the longest delay, so a retry left behind would have run by now.
  h.Advance(milliseconds(120000));
  EXPECT_EQ(f.words.calls, done);
}

// The same delays apply to the meaning half, and its retries must not run the word half again.
TEST(Explore, FailedMeaningSearchKeepsTheWordHits) {
  ui::Harness h;
  ExploreFixture f;
  f.words.hits = {Hit(1)};
  f.means.failing = true;
  // These are not returned while failing holds. They are set now for the retry that succeeds: 1
  // repeats the word hit and 7 is added.
  f.means.hits = {Hit(1), Hit(7)};
  h.Mount([&] { Explore(f.v); }, QSize(900, 700));
  f.Submit();
  h.Flush();
  EXPECT_EQ(h.Text("meaning/error/message"), "La búsqueda por significado no está disponible.");
  EXPECT_EQ(h.Text("meaning/error/retry"), "Reintentar búsqueda por significado");
  EXPECT_EQ(shownRows(h), std::vector<std::string>{"1"});
  h.Advance(milliseconds(2000));
  EXPECT_EQ(f.means.calls, 2);
  h.Click("meaning/error/retry");
  EXPECT_EQ(f.means.calls, 3);
  f.means.failing = false;
  // The click took the place of the 4 second wait, so the next one is 8 seconds.
  h.Advance(milliseconds(8000));
  EXPECT_EQ(f.means.calls, 4);
  EXPECT_FALSE(h.Exists("meaning/error"));
  EXPECT_EQ(shownRows(h), (std::vector<std::string>{"1", "7"}));
  EXPECT_EQ(f.words.calls, 1);
}

// A search half that runs until its context ends or it is released.
struct Held {
  // The test waits on started to know that the half is running, and sets release to let it finish.
  base::Event started, release;
  base::Context ctx;  // set before started
  std::function<base::Result<Hits>(const base::Context&)> Fn(Hits hits = {}) {
    return [this, hits](const base::Context& c) -> base::Result<Hits> {
      // Stored before started is set, so a test that has waited for started can read ctx.
      ctx = c;
      started.Set();
      // The hits are returned whichever of the two ends the wait. A cancelled search therefore
      // still delivers an answer, and the view has to discard it.
      base::Select(base::WhenDone(c), base::WhenSet(release));
      return hits;
    };
  }
};

TEST(Explore, ANewSearchCancelsBothRunningOnes) {
  ui::Harness h;
  ExploreFixture f;
  h.Mount([&] { Explore(f.v); }, QSize(900, 700));
  Held oldWords, oldMeaning, newWords, newMeaning;
  auto first = std::make_shared<ExploreSearch>();
  first->Literal = oldWords.Fn({Hit(1)});
  first->Meaning = oldMeaning.Fn({Hit(2)});
  f.submitted.Set(first);
  // Both halves must be running before the second search is set, or there would be nothing to
  // cancel.
  oldWords.started.Wait();
  oldMeaning.started.Wait();
  // Two halves are running, but the view shows one spinner for them.
  EXPECT_EQ(spinners(h), 1);

  auto second = std::make_shared<ExploreSearch>();
  second->Literal = newWords.Fn({Hit(3)});
  second->Meaning = newMeaning.Fn({Hit(4)});
  f.submitted.Set(second);
  // Checked right after Set, with no flush in between, so the old contexts must have ended by the
  // time it returns.
  EXPECT_TRUE(oldWords.ctx.Ended());
  EXPECT_TRUE(oldMeaning.ctx.Ended());
  newWords.started.Wait();
  newMeaning.started.Wait();
  EXPECT_FALSE(newWords.ctx.Ended());
  EXPECT_EQ(spinners(h), 1);

  newWords.release.Set();
  newMeaning.release.Set();
  ASSERT_TRUE(h.Flush());
  // The old halves returned 1 and 2 when they were cancelled; neither may appear.
  EXPECT_EQ(shownRows(h), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(spinners(h), 0);
}

TEST(Explore, AMeaningStateChangeCancelsTheMeaningSearch) {
  ui::Harness h;
  ExploreFixture f;
  f.words.hits = {Hit(1)};
  h.Mount([&] { Explore(f.v); }, QSize(900, 700));
  Held meaning;
  auto s = std::make_shared<ExploreSearch>();
  s->Literal = f.words.Fn();
  s->Meaning = meaning.Fn({Hit(2)});
  f.submitted.Set(s);
  meaning.started.Wait();
  // State 0 turns the meaning search off while it is running. Its context ends, its hit 2 is
  // discarded, and the spinner goes away with it.
  f.meaning.Set(0);
  EXPECT_TRUE(meaning.ctx.Ended());
  ASSERT_TRUE(h.Flush());
  EXPECT_EQ(shownRows(h), std::vector<std::string>{"1"});
  EXPECT_EQ(spinners(h), 0);
}

TEST(Explore, RowsBelowTheFirstScreenShowWhatRowsMountedAtOnceWould) {
  // 40 hits: in a window that shows them all they are mounted at once; in
  // one that shows a few, the rest after the first paint.
  std::vector<std::vector<ui::SeenText>> seen;
  for (QSize size : {QSize(900, 6000), QSize(900, 500)}) {
    ui::Harness h;
    ExploreFixture f;
    f.means.hits = HitRange(1, 40);
    // The last row has no fragment, so one of the rows mounted late has a different shape from the
    // others.
    f.means.hits[39].Fragment = "";
    h.Mount([&] { Explore(f.v); }, size);
    f.Submit();
    ASSERT_TRUE(h.Flush());
    EXPECT_EQ(shownRows(h).size(), 40u);
    seen.push_back(h.Texts());
  }
  // Compares the seen texts in full, in order, so a late row with a missing or misplaced text
  // makes the two lists differ.
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(Explore, ANewSearchBeforeTheLastRowsAreMountedShowsNoneOfTheOld) {
  // The moment between the first screen of rows and the rest is short: the
  // rest may be queued to mount before the loop below sees the first row.
  // The search starts again until that moment is caught.
  bool caught = false;
  // Each attempt starts with a new harness and fixture, so an attempt that missed the moment
  // leaves nothing for the next.
  for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
    ui::Harness h;
    ExploreFixture f;
    f.means.hits = HitRange(1, 40);
    h.Mount([&] { Explore(f.v); }, QSize(900, 500));
    f.Submit();
    // Until the first screen of rows is laid out, short of the paint.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline keeps a search that never shows a row from hanging the test; the check after
    // the loop then fails.
    while (!h.Exists("meaning/1") && std::chrono::steady_clock::now() < end) {
      ui::Dispatcher::UI().Drain();
      // Delivers queued calls and no other posted events, so a posted paint event stays pending
      // and the view remains at its first screen.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    h.Root().LayoutNow();
    ASSERT_TRUE(h.Exists("meaning/1"));
    // All 40 rows are already there, so this attempt came too late to test anything.
    if (shownRows(h).size() >= 40u) continue;
    caught = true;
    // The new ids share none with 1 to 40, so an old row mounted late would show up in the
    // comparison.
    f.means.hits = HitRange(101, 140);
    f.Submit();
    ASSERT_TRUE(h.Flush());
    std::vector<std::string> want;
    for (int id = 101; id <= 140; ++id) want.push_back(std::to_string(id));
    EXPECT_EQ(shownRows(h), want);
  }
  // Without this, the test would pass even if no attempt had reached the comparison.
  EXPECT_TRUE(caught) << "the first screen never showed without the rest";
}

}  // namespace
}  // namespace ostrel::render
