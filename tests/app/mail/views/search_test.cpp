/*
 * Drives the search bar and its suggestions with keys, clicks and signals, and checks the query,
 * focus, popover and callbacks that result. Each test makes a SearchFixture, sets callbacks and
 * starting state on its view v, and then calls mount, which hands v to Search. Query, Focus,
 * ShowSuggest and Scope are signals shared by test and view, so they can be set before or after
 * mounting and read back to see what the user's input did.
 */
#include "app/mail/views/search.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ui/controls/choice.h"
#include "ui/controls/shortcuts.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// The display name falls back to the address when there is no name. It is worked out first because
// the return statement moves name and email away.
model::Sender sender(std::string name, std::string email, std::string count) {
  std::string display = name.empty() ? email : name;
  return {std::move(name), std::move(display), std::move(email), std::move(count)};
}

struct SearchFixture {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<std::vector<model::Sender>> senders{
      {sender("Ana Pérez", "ana@example.org", "12"), sender("", "luis@example.org", "3")}};
  ui::Signal<bool> searching{false};
  ui::Signal<int> count{0};
  ui::Signal<int64_t> ms{3};
  int suggestionCalls = 0;
  SearchView v;
  SearchFixture() {
    // Captures this, as do the other callbacks, so a fixture must stay where it was built. The
    // counter shows how often the view asks for its source, as opposed to reading new values from
    // it.
    v.Suggestions = [this] {
      ++suggestionCalls;
      return senders.Reader();
    };
    v.Searching = searching.Reader();
    v.Count = count.Reader();
    v.Milliseconds = ms.Reader();
    v.Choose = [this](const model::Sender& s) { calls.Arg<std::string>("choose")(s.Email); };
    v.Avatar = [](const model::Sender&) { ui::Box(ui::Style().Size(28, 28)).Key("avatar"); };
  }
  void mount() {
    // The fixed width is what makes the long name and address in a later test too wide for their
    // row.
    h.Mount([this] { ui::Column(ui::Style().Width(420), [this] { Search(v); }); }, QSize(600, 500));
  }
};

TEST(Search, FieldEditsQueryWithOrWithoutCallbacks) {
  // The first round leaves Changed and Submitted empty: typing and Enter must work with nobody
  // listening.
  for (bool callbacks : {false, true}) {
    SCOPED_TRACE(callbacks);
    SearchFixture f;
    if (callbacks) {
      f.v.Changed = f.calls.Fn("changed");
      f.v.Submitted = f.calls.Fn("submitted");
    }
    f.mount();
    EXPECT_EQ(f.h.Shown("searchbar/search"), "Buscar: texto, from:persona, has:attachment…");
    EXPECT_EQ(f.h.AccessibleName("searchbar/search"), "Buscar");
    f.h.Type("searchbar/search", "ab");
    f.h.Press("searchbar/search", 0, ui::kKeyEnter);
    EXPECT_EQ(f.v.Query.Peek(), "ab");
    if (callbacks) {
      // One "changed" for each of the two letters typed. Enter adds only "submitted".
      EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"changed", "changed", "submitted"}));
    } else {
      EXPECT_TRUE(f.calls.Log().empty());
    }
    // Focus is bound both ways.
    f.v.Focus.Set(false);
    f.h.Flush();
    EXPECT_EQ(f.h.Focused(), "");
    f.v.Focus.Set(true);
    f.h.Flush();
    EXPECT_EQ(f.h.Focused(), "searchbar/search");
  }
}

TEST(Search, EscapeClosesAnOpenPopoverOnlyWithoutModifiers) {
  // One press of Escape does one thing. With the popover open it closes that and keeps "ana"; with
  // it closed the key reaches the field, which clears the text. With a modifier neither happens.
  struct Case {
    bool open;
    uint8_t mods;
    bool openAfter;
    std::string queryAfter;  // the field's own Escape clears the text when it gets the key
  };
  for (const Case& c : std::vector<Case>{{true, 0, false, "ana"},
                                         {true, ui::kModShift, true, "ana"},
                                         {true, ui::kModCtrl, true, "ana"},
                                         {true, ui::kModAlt, true, "ana"},
                                         {true, ui::kModMeta, true, "ana"},
                                         {false, 0, false, ""}}) {
    SCOPED_TRACE(::testing::Message() << c.open << int(c.mods));
    SearchFixture f;
    f.v.Query.Set("ana");
    f.v.ShowSuggest.Set(c.open);
    f.mount();
    EXPECT_EQ(f.h.Exists("suggestions"), c.open);
    f.h.Press("searchbar/search", c.mods, ui::kKeyEscape);
    EXPECT_EQ(f.v.ShowSuggest.Peek(), c.openAfter);
    EXPECT_EQ(f.v.Query.Peek(), c.queryAfter);
    EXPECT_EQ(f.h.Exists("suggestions"), c.openAfter);
  }
}

TEST(Search, SuggestionRowsKeyedByAddress) {
  SearchFixture f;
  f.v.ShowSuggest.Set(true);
  f.mount();
  // The source is asked for once. Later changes come through the getter it returned, which is why
  // the count is still 1 after the senders are replaced.
  EXPECT_EQ(f.suggestionCalls, 1);
  EXPECT_EQ(f.h.Text("suggestions/ana@example.org"), "Ana Pérez ana@example.org 12");
  EXPECT_EQ(f.h.AccessibleName("suggestions/ana@example.org"), "ana@example.org");
  EXPECT_TRUE(f.h.Exists("suggestions/ana@example.org/avatar"));
  EXPECT_EQ(f.h.Text("suggestions/luis@example.org/name"), "luis@example.org");
  // Kept only to compare addresses. Below, Ana moves from first to second place and changes name
  // and count, yet the same element must be found, because rows are matched by address and not by
  // position.
  ui::Element* ana = f.h.Find("suggestions/ana@example.org");
  f.senders.Set({sender("Eva", "eva@example.org", "1"), sender("Ana P.", "ana@example.org", "13")});
  f.h.Flush();
  EXPECT_EQ(f.h.Find("suggestions/ana@example.org"), ana);
  EXPECT_EQ(f.h.Text("suggestions/ana@example.org"), "Ana P. ana@example.org 13");
  EXPECT_FALSE(f.h.Exists("suggestions/luis@example.org"));
  EXPECT_TRUE(f.h.Exists("suggestions/eva@example.org"));
  EXPECT_EQ(f.suggestionCalls, 1);

  // Too long for the row: cut, with the full text as tooltip.
  const std::string name = "Departamento de Administración y Finanzas de la Delegación Provincial de Zaragoza";
  const std::string mail = "departamento.administracion.finanzas.zaragoza@delegacion-provincial.example.org";
  f.senders.Set({sender(name, mail, "7")});
  f.h.Flush();
  for (const std::string& part : {std::string("name"), std::string("email")}) {
    const std::string path = "suggestions/" + mail + "/" + part;
    EXPECT_TRUE(f.h.Truncated(path)) << part;
    // The tooltip carries the uncut text, so nothing is lost to the narrow row.
    EXPECT_EQ(f.h.Tooltip(path), part == "name" ? name : mail);
  }

  f.senders.Set({});
  f.h.Flush();
  // With no senders the popover stays open and only its heading is left.
  EXPECT_EQ(f.h.Text("suggestions"), "Remitentes");
}

TEST(Search, ChoosingASuggestionKeepsTheFocusInTheField) {
  SearchFixture f;
  f.v.ShowSuggest.Set(true);
  f.v.Focus.Set(true);
  f.mount();
  EXPECT_EQ(f.h.Focused(), "searchbar/search");
  f.h.Click("suggestions/luis@example.org");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"choose:luis@example.org"});
  EXPECT_EQ(f.h.Focused(), "searchbar/search");
  // The signal is checked as well as the real focus, since the two are bound and could drift apart
  // if the click took the focus for a moment.
  EXPECT_TRUE(f.v.Focus.Peek());
}

TEST(Search, DownUpAndEnterChooseASuggestion) {
  SearchFixture f;
  f.v.Submitted = f.calls.Fn("submit");
  f.v.Query.Set("a");
  f.v.ShowSuggest.Set(true);
  f.v.Focus.Set(true);
  f.mount();
  // A row counts as lit when its background is not fully transparent, so the test does not depend
  // on the exact highlight colour.
  auto lit = [&](const std::string& email) {
    return f.h.Background("suggestions/" + email).a > 0;
  };
  // Nothing is lit when the popover opens, so the first Down goes to the first row and does not
  // skip it.
  EXPECT_FALSE(lit("ana@example.org"));
  f.h.Press("searchbar/search", 0, ui::kKeyDown);
  EXPECT_TRUE(lit("ana@example.org"));
  f.h.Press("searchbar/search", 0, ui::kKeyDown);
  f.h.Press("searchbar/search", 0, ui::kKeyDown);  // stays on the last
  EXPECT_TRUE(lit("luis@example.org"));
  EXPECT_FALSE(lit("ana@example.org"));
  f.h.Press("searchbar/search", 0, ui::kKeyUp);
  EXPECT_TRUE(lit("ana@example.org"));
  EXPECT_EQ(f.v.Query.Peek(), "a") << "the arrows do not move the cursor or the text";
  f.h.Press("searchbar/search", 0, ui::kKeyEnter);
  // The log has no "submit": a lit row takes Enter for itself, and the field does not see it.
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"choose:ana@example.org"});

  // New senders start unlit; Up past the first leaves Enter to the field.
  f.calls.Clear();
  // Set again so that this part does not depend on what the choice above did to the popover.
  f.v.ShowSuggest.Set(true);
  f.senders.Set({sender("Eva", "eva@example.org", "1")});
  f.h.Flush();
  EXPECT_FALSE(lit("eva@example.org"));
  f.h.Press("searchbar/search", 0, ui::kKeyDown);
  // Down lit the only row and Up puts it out again, so the Enter that follows submits the query.
  f.h.Press("searchbar/search", 0, ui::kKeyUp);
  f.h.Press("searchbar/search", 0, ui::kKeyEnter);
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"submit"});
}

TEST(Search, FailingSuggestionsShowNothingAndTheBarWorksOn) {
  SearchFixture f;
  // The failure comes from asking for the source, before there is any getter to read.
  f.v.Suggestions = []() -> ui::Getter<std::vector<model::Sender>> { throw std::runtime_error("sin índice"); };
  f.v.ShowSuggest.Set(true);
  f.searching.Set(true);
  f.mount();
  // ShowSuggest is still true, but a failed source leaves no popover. The typing and the scope row
  // below show that the failure stays out of the rest of the bar.
  EXPECT_FALSE(f.h.Exists("suggestions"));
  f.h.Type("searchbar/search", "x");
  EXPECT_EQ(f.v.Query.Peek(), "x");
  EXPECT_TRUE(f.h.Exists("searchbar/scoperow/scope"));
}

TEST(Search, ScopeRowWhileSearching) {
  SearchFixture f;
  // The scope is the index of the chosen segment. It is set before the row exists, and must be
  // picked up when searching makes the row appear.
  f.v.Scope.Set(1);
  f.mount();
  EXPECT_FALSE(f.h.Exists("scope"));
  EXPECT_FALSE(f.h.Exists("result"));
  f.searching.Set(true);
  f.h.Flush();
  EXPECT_EQ(f.h.AccessibleName("scope"), "Ámbito de la búsqueda");
  EXPECT_EQ(f.h.ChildKeys("scope"), (std::vector<std::string>{"seg-0", "seg-1"}));
  EXPECT_EQ(f.h.Text("scope/seg-0"), "Esta carpeta");
  EXPECT_EQ(f.h.Text("scope/seg-1"), "Todo el correo");
  EXPECT_TRUE(f.h.Checked("scope/seg-1"));
  // The number of results comes first and the time second. A count of 0 is written out, not left
  // blank.
  EXPECT_EQ(f.h.Text("result"), "0 · 3 ms");
  f.count.Set(1204);
  f.ms.Set(27);
  f.h.Click("scope/seg-0");
  EXPECT_EQ(f.v.Scope.Peek(), 0);
  // No Flush stands between setting the two numbers and this line: after the click the text is
  // already expected to be current.
  EXPECT_EQ(f.h.Text("result"), "1204 · 27 ms");
  f.searching.Set(false);
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("scope"));
}

}  // namespace
}  // namespace ostrel::render
