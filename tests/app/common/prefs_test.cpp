/*
 * Checks how stored settings become preferences, when a change of state wakes its readers, and
 * what the shared Markdown and pattern helpers accept.
 */
#include "app/app_fixture.h"
#include "app/common/fixed.h"
#include <re2/re2.h>

namespace ostrel::app::testing {
namespace {

TEST(Prefs, OnlyExactlyOnIsOn) {
  Fixture f;
  // Stored before make(), which builds the App that reads them. Capitals, "1" and a trailing space
  // all count as off.
  f.storeSettings({{"notify", "On"}, {"markRead", "1"}, {"ai", "on"}, {"logos", "on "}, {"notifyFront", "on"}});
  App& a = f.make();
  const Prefs& p = a.prefs.Peek();
  EXPECT_FALSE(p.notify);
  EXPECT_FALSE(p.markRead);
  EXPECT_FALSE(p.logos);
  EXPECT_TRUE(p.ai);
  EXPECT_TRUE(p.notifyFront);
  // Keys never written read as their defaults.
  EXPECT_TRUE(p.threadView);
  EXPECT_TRUE(p.notifyPreview);
  EXPECT_TRUE(p.keepRunning);
  EXPECT_TRUE(p.contextPanel);
  EXPECT_FALSE(p.blockTrackers);
  EXPECT_EQ(p.reading.Zoom, 100);
}

TEST(State, EqualValuesNotifyNoReader) {
  Fixture f;
  App& a = f.make();
  int accountsRuns = 0, foldersRuns = 0;
  ui::Scope scope = ui::Scope::Root();
  scope.Run([&] {
    ui::Effect([&] {
      (void)a.accounts.Get();
      ++accountsRuns;
    });
    ui::Effect([&] {
      (void)a.folders.Get();
      ++foldersRuns;
    });
  });
  store::Account acc;
  acc.ID = 3;
  acc.Email = "ana@example.org";
  a.accounts.Set({acc});
  a.accounts.Set({acc});
  // One run when the effect is created and one for the first Set; the second, equal Set adds none.
  EXPECT_EQ(accountsRuns, 2);
  acc.Color = "#ff0000";
  a.accounts.Set({acc});
  // A single changed field is enough to make the list differ.
  EXPECT_EQ(accountsRuns, 3);

  store::Folder inbox;
  inbox.ID = 9;
  inbox.Unread = 2;
  a.folders.Set({{3, {inbox}}});
  a.folders.Set({{3, {inbox}}});
  EXPECT_EQ(foldersRuns, 2);
  inbox.Unread = 1;
  a.folders.Set({{3, {inbox}}});
  EXPECT_EQ(foldersRuns, 3);
  // The effects hold references to the counters above, so they end before those do.
  scope.Dispose();
}

TEST(State, SameLooksInsideAndTellsEmptyFromAbsent) {
  using List = std::vector<int>;
  EXPECT_TRUE(same(std::optional<List>(List{}), std::optional<List>(List{})));
  EXPECT_FALSE(same(std::optional<List>(List{}), std::optional<List>()));
  EXPECT_FALSE(same(std::shared_ptr<List>(), std::make_shared<List>()));
  EXPECT_TRUE(same(std::make_shared<List>(List{1, 2}), std::make_shared<List>(List{1, 2})));
  // Pointers are compared by what they point to, and the order of a list counts.
  EXPECT_FALSE(same(std::make_shared<List>(List{1, 2}), std::make_shared<List>(List{2, 1})));
  using Map = std::map<int, std::optional<List>>;
  EXPECT_TRUE(same(Map{{1, List{}}}, Map{{1, List{}}}));
  EXPECT_FALSE(same(Map{{1, List{}}}, Map{{1, std::nullopt}}));
  EXPECT_FALSE(same(Map{{1, List{}}}, Map{{2, List{}}}));
}

TEST(Fixed, MarkdownAndPatterns) {
  // Raw HTML in the source is kept as it is, next to the converted strikethrough.
  EXPECT_NE(markdown("~~no~~ <b>sí</b>\n\n| a |\n|---|\n| 1 |\n").find("<del>no</del> <b>sí</b>"), std::string::npos);
  EXPECT_NE(markdown("| a |\n|---|\n| 1 |\n").find("<table>"), std::string::npos);
  EXPECT_NE(markdown("- [x] hecho\n").find("checkbox"), std::string::npos);
  EXPECT_TRUE(re2::RE2::PartialMatch("https://lh3.example/a=s96-c", photoSizeSuffix()));
  // The size must end the address; with "/x" after it there is no match.
  EXPECT_FALSE(re2::RE2::PartialMatch("https://lh3.example/a=s96-c/x", photoSizeSuffix()));
  std::string addr;
  EXPECT_TRUE(re2::RE2::PartialMatch("<mailto:baja@lista.example>, <https://x>", angleBracketed(), &addr));
  // The first bracketed entry is captured, without its brackets.
  EXPECT_EQ(addr, "mailto:baja@lista.example");
}

}  // namespace
}  // namespace ostrel::app::testing
