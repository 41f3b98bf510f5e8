/*
 * Mounts the day view in a test harness and checks the part that shows the chosen range: the
 * people chips, the message list, the count and state texts, and the error line. Each test fills
 * the fixture's signals, mounts, then reads elements by key path or clicks them and compares the
 * call log. The callbacks mostly just log, so a click changes nothing on screen until the test
 * sets the signal itself, and changes made after mounting need a Flush before they are read. The
 * last test writes screenshots in each theme.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "app/panes/views/days.h"
#include "app/panes/views/days_fixture.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// Counts fall from 19, so nine people carry 19 down to 11 and no two are equal.
std::vector<model::DayPerson> participants(int n) {
  std::vector<model::DayPerson> out;
  for (int i = 1; i <= n; ++i) out.push_back(Participant(i, 20 - i));
  return out;
}

// Counts only children whose key starts with the prefix, so the "days-more" button beside the
// chips is left out.
int chips(ui::Harness& h) {
  int n = 0;
  for (const std::string& k : h.ChildKeys("days-chips"))
    if (k.rfind("participant-", 0) == 0) ++n;
  return n;
}

// Two day headings, which have a label and no sender or subject, and three messages. Row 11 is
// found under its own number in the list but opens as 101, which keeps the two ids from being
// confused. Row 12 has no sender name, only an address.
std::vector<model::DayMail> someMail() {
  return {
      {1798000000, "lunes 29", 0, 0, 0, "", "", "", "", ""},
      {11, "", 0, 11, 101, "Presupuesto & plazos", "Ana López", "09:05", "Ana López", "ana@ejemplo.es"},
      {12, "", 1, 12, 102, "Sin remitente con nombre", "luis@ejemplo.es", "10:30", "", "luis@ejemplo.es"},
      {1798086400, "martes 30", 0, 0, 0, "", "", "", "", ""},
      {13, "", 2, 13, 103, "Acta", "Enviado · Para: Marta", "18:00", "Yo", "yo@ejemplo.es"},
  };
}

// Eight is the edge: eight people fit without a button, while nine show eight chips and "+1 más".
TEST(DaysRange, ChipsFoldToEightUntilExpanded) {
  for (int n : {8, 9}) {
    ui::Harness h;
    DaysFixture f;
    f.people.Set(participants(n));
    f.count.Set(3);
    h.Mount([&] { Days(f.v); }, QSize(1200, 900));
    EXPECT_EQ(chips(h), 8) << n;
    EXPECT_EQ(h.Exists("days-more"), n == 9);
    if (n == 8) continue;
    EXPECT_EQ(h.Text("days-more"), "+1 más");
    h.Click("days-more");
    EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"expand"});
    // The click only logged "expand"; the owner of the signal has to unfold the chips.
    f.v.Expanded.Set(true);
    h.Flush();
    EXPECT_EQ(chips(h), 9);
    EXPECT_FALSE(h.Exists("days-more"));
  }
}

// 400 rows need far more than the 600 pixels of height, so a header that was allowed to shrink
// would lose space to the list.
TEST(DaysRange, ALongMessageListLeavesTheChipsWhole) {
  ui::Harness h;
  DaysFixture f;
  f.people.Set(participants(8));
  std::vector<model::DayMail> rows;
  for (int i = 1; i <= 400; ++i)
    rows.push_back({i, "", 0, i, 100 + i, "Asunto", "Ana López", "09:05", "Ana López", "ana@ejemplo.es"});
  f.rows.Set(rows);
  f.count.Set(400);
  h.Mount([&] { Days(f.v); }, QSize(1000, 600));
  const ui::RectF chips = h.Rect("days-chips"), list = h.Rect("days-messages");
  EXPECT_LE(chips.y + chips.h, list.y) << "the list squeezed the header over its chips";
}

// Name and address differ here to show which one is used where: the chip and its menu show the
// name, while the tooltip, the copy item and the filter use the address. The ampersand must appear
// as typed and not be taken as a menu shortcut mark.
TEST(DaysRange, AChipNamesItsPersonAndFilters) {
  ui::Harness h;
  DaysFixture f;
  f.people.Set({{"R&D", "rd@ejemplo.es", "R&D", "R&D, 1 correo", "1", 1}});
  f.count.Set(1);
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  const std::string chip = "days-chips/participant-rd@ejemplo.es";
  EXPECT_EQ(h.Text(chip), "R&D 1");
  EXPECT_EQ(h.AccessibleName(chip), "R&D, 1 correo");
  EXPECT_EQ(h.Tooltip(chip), "rd@ejemplo.es");
  EXPECT_EQ(h.ContextMenu(chip).Outline(), "Solo de R&D\n-\nCopiar rd@ejemplo.es\n");
  h.Click(chip);
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"filter:rd@ejemplo.es"});
}

// Walks one mounted view through its states in turn, so each step also shows that the previous
// state's texts go away or change.
TEST(DaysRange, CountsEmptyCappedAndLoadingStates) {
  ui::Harness h;
  DaysFixture f;
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  EXPECT_EQ(h.Text("days-range"), "Semana del 29 de marzo");
  EXPECT_EQ(h.Text("days-count"), "0 correos");
  EXPECT_EQ(h.Text("days-empty"), "Ningún correo en estas fechas");
  // The list element stays even with no rows, next to the empty text.
  EXPECT_TRUE(h.Exists("days-messages"));
  EXPECT_FALSE(h.Exists("days-capped"));
  f.count.Set(1);
  h.Flush();
  EXPECT_EQ(h.Text("days-count"), "1 correo");
  // The number shown comes from the count signal, not from the rows: only three messages are
  // loaded here.
  f.count.Set(2000);
  f.capped.Set(true);
  f.rows.Set(someMail());
  h.Flush();
  EXPECT_EQ(h.Text("days-count"), "2000 correos");
  EXPECT_EQ(h.Text("days-capped"), "Mostrando los 2000 más recientes · participantes parciales");
  EXPECT_FALSE(h.Exists("days-empty"));
  // While a range is loading, the updating text takes the place of the count, so an old number is
  // not shown for a new range.
  f.ready.Set(false);
  f.pending.Set(true);
  h.Flush();
  EXPECT_EQ(h.Text("days-updating"), "Actualizando…");
  EXPECT_FALSE(h.Exists("days-count"));
}

TEST(DaysRange, MessageRowsOpenAndOfferToNarrowToTheirSender) {
  ui::Harness h;
  DaysFixture f;
  f.rows.Set(someMail());
  f.count.Set(3);
  // Set before mounting and equal to row 11's address, so that row's menu has no sender left to
  // narrow to, while row 12's still does.
  f.v.Sender.Set("ana@ejemplo.es");
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  EXPECT_EQ(h.Text("days-messages/11"), "Ana López Presupuesto & plazos 09:05");
  EXPECT_EQ(h.AccessibleName("days-messages/11"), "Presupuesto & plazos");
  h.Click("days-messages/11");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"open:101"});
  // The sender already filtered: no "Solo de" after the separator.
  EXPECT_EQ(h.ContextMenu("days-messages/11").Outline(), "Archivar 11\n-\n");
  // A sender without a name is offered by address.
  EXPECT_EQ(h.ContextMenu("days-messages/12").Outline(), "Archivar 12\n-\nSolo de luis@ejemplo.es\n");
  // Drops the earlier "open:101" so the next comparison sees the menu's call alone.
  f.calls.Clear();
  h.ContextMenu("days-messages/12").Activate("Solo de luis@ejemplo.es");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"filter:luis@ejemplo.es"});
  // Headings carry their day and open nothing.
  const std::string all = h.Text("days-messages");
  EXPECT_NE(all.find("lunes 29"), std::string::npos);
  EXPECT_NE(all.find("martes 30"), std::string::npos);
}

// The error line is mounted alone first, with its own call log; the same harness then mounts the
// full view.
TEST(DaysRange, TheErrorLineRetriesAndTheRangeBoundaryWrapsTheContent) {
  ui::Harness h;
  ui::Calls calls;
  h.Mount([&] { DaysError(calls.Fn("retry")); });
  EXPECT_EQ(h.Text("days-error"), "No se pudieron cargar los correos Reintentar");
  h.Click("days-error/retry");
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"retry"});

  DaysFixture f;
  // The boundary receives the content as a builder and decides where to draw it. The count and the
  // messages land inside, but the range title stays outside, so it remains visible whatever the
  // boundary draws instead.
  f.v.RangeBoundary = [](const ui::Builder& content) { ui::Column(ui::Style().Column().Grow(), content).Key("boundary"); };
  h.Mount([&] { Days(f.v); }, QSize(1200, 900));
  EXPECT_TRUE(h.Exists("boundary/days-count"));
  EXPECT_TRUE(h.Exists("boundary/days-messages"));
  EXPECT_FALSE(h.Exists("boundary/days-range"));
}

TEST(DaysShots, TwoAndThreeColumnsWithASelectedWeek) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    // Less the 250 wide sidebar these leave 900 and 1250, one on each side of the 950 where the
    // third column appears.
    for (int width : {1150, 1500}) {
      DaysFixture f;
      // Seven is one more than six, so the level rises by one each day and wraps: 1 January gives
      // (7 + 3) % 6 = 4, 2 January 5, 3 January 0. Every month shows all six levels.
      f.year = MakeYear(2027, [](base::Time d) { return (d.Day() * 7 + d.Month() * 3) % 6; });
      f.LoadYear();
      // More than eight, so the picture includes the fold button.
      f.people.Set(participants(11));
      f.rows.Set(someMail());
      f.count.Set(3);
      f.v.Sender.Set("ana@ejemplo.es");
      f.v.Query.Set("ana@ejemplo.es");
      h.Mount([&] { Days(f.v); }, QSize(width, 900));
      // Width and theme are both in the name, so the pictures do not overwrite each other.
      EXPECT_TRUE(h.Screenshot(dir + "/days-" + std::to_string(width) + "-" + mode + ".png"));
    }
  });
}

}  // namespace
}  // namespace ostrel::render
