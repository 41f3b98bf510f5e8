// The "Por día" section: its ranges and arrow moves, the midnight mark, its
// keys, and the versioned loads through the query cache.
#include "app/panes/days_pane.h"

#include "app/mail_fixture_panes.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app {
namespace {

using testing::Gate;
using testing::PanesFixture;

// Local time, with midnight as the default, because the pane's ranges start at local midnight.
base::Time day(int y, int m, int d, int h = 0, int mi = 0) {
  return base::Time::Date(y, m, d, h, mi, 0, 0, base::Zone::Local());
}

// Prints the zone offset too, so a failure that is off by a clock change can be recognised.
std::string show(base::Time t) { return t.Format("2006-01-02 15:04 -0700"); }

TEST(DaysRanges, SelectRangeGivesLocalDaysWeeksAndMonths) {
  struct Case {
    const char* name;
    base::Time t;
    const char* kind;
    base::Time from, until;
  };
  // The until bound is the first midnight after the range. Bounds are compared as instants: where
  // clocks go forward on 29 March, adding 168 hours to 23 March would give 01:00 on the 30th, so
  // the week has to be counted in calendar days.
  std::vector<Case> cases = {
      {"a Sunday's week starts six days before", day(2026, 1, 11, 18, 30), "week", day(2026, 1, 5), day(2026, 1, 12)},
      {"a Monday's week starts on it", day(2026, 1, 5), "week", day(2026, 1, 5), day(2026, 1, 12)},
      {"31 January's month", day(2026, 1, 31, 23, 59), "month", day(2026, 1, 1), day(2026, 2, 1)},
      {"the last Sunday of March: a 167-hour week", day(2026, 3, 29, 12), "week", day(2026, 3, 23),
       day(2026, 3, 30)},
      {"the day of the spring change", day(2026, 3, 29, 3, 30), "day", day(2026, 3, 29), day(2026, 3, 30)},
      {"the day of the autumn change", day(2026, 10, 25, 23, 0), "day", day(2026, 10, 25), day(2026, 10, 26)},
      {"any other kind is a day", day(2026, 2, 28, 9), "year", day(2026, 2, 28), day(2026, 3, 1)},
  };
  PanesFixture f;
  DaysPane& p = *f.a->days;
  for (const Case& c : cases) {
    // Both flags start opposite to the values expected afterwards, so every case shows that
    // selectRange itself sets them.
    p.reveal.Set(false);
    p.expanded.Set(true);
    p.selectRange(c.t, c.kind);
    EXPECT_TRUE(p.selected.Peek().Equal(c.from)) << c.name << ": " << show(p.selected.Peek());
    EXPECT_TRUE(p.until.Peek().Equal(c.until)) << c.name << ": " << show(p.until.Peek());
    EXPECT_EQ(p.selection.Peek(), c.kind) << c.name;
    EXPECT_TRUE(p.reveal.Peek()) << c.name;
    EXPECT_FALSE(p.expanded.Peek()) << c.name;
  }
  // Uses the selection left by the last case of the table; moving that case would change what this
  // checks.
  EXPECT_EQ(p.rangeKey().Grouped, true);  // "year" is not "day"
}

TEST(DaysRanges, ArrowsMoveByCalendarDays) {
  struct Case {
    const char* name;
    base::Time t;
    uint16_t key;
    base::Time want;
  };
  // Up and Down move seven days, Left and Right one: 28 December plus 7 is 4 January. Going back
  // 168 hours from 2 April would miss midnight by an hour where the clocks changed on 29 March.
  std::vector<Case> cases = {
      {"Down from 28 December into the next year", day(2026, 12, 28), ui::kKeyDown, day(2027, 1, 4)},
      {"Left on a Monday", day(2026, 1, 5), ui::kKeyLeft, day(2026, 1, 4)},
      {"Right from 31 December", day(2026, 12, 31), ui::kKeyRight, day(2027, 1, 1)},
      {"Up across the spring change", day(2026, 4, 2), ui::kKeyUp, day(2026, 3, 26)},
      {"Right over the last Sunday of March", day(2026, 3, 29), ui::kKeyRight, day(2026, 3, 30)},
      {"another key stays", day(2026, 3, 29), ui::kKeyEnter, day(2026, 3, 29)},
  };
  for (const Case& c : cases) {
    base::Time got = movedDay(c.t, c.key);
    EXPECT_TRUE(got.Equal(c.want)) << c.name << ": " << show(got);
  }
}

TEST(DaysRanges, ThePersonBoxTrimsAndKeepsTheChipsOnTheSameText) {
  PanesFixture f;
  DaysPane& p = *f.a->days;
  p.expanded.Set(true);
  p.applySender("  ana@x.example ");
  EXPECT_EQ(p.sender.Peek(), "ana@x.example");
  EXPECT_EQ(p.query.Peek(), "ana@x.example");
  EXPECT_FALSE(p.expanded.Peek());
  // Applying the same text again is not a change, so expanded stays as it was; in the first call
  // the new text folded it.
  p.expanded.Set(true);
  p.applySender("ana@x.example");
  EXPECT_TRUE(p.expanded.Peek());
}

// Range answers made up by day: one row per day of the month, named after it.
data::DaysRange rangeOf(const data::DaysRangeKey& k) {
  data::DaysRange r;
  model::DayMail row;
  // The day of the month runs through key, id and subject, so a test can tell from "correo del 6"
  // which range's answer is on screen.
  row.Key = row.ID = k.From.Day();
  row.Subject = "correo del " + std::to_string(k.From.Day());
  row.Name = "Ana";
  r.Rows.push_back(row);
  r.Messages.resize(1);
  return r;
}

// Runs the pane on a settable clock, with calendars from the demo data and made-up ranges that can
// be held at a gate. Tests set slowDay before open, because the fetches read it without a lock.
struct DaysFixture : PanesFixture {
  std::atomic<int> calendars{0}, ranges{0};
  Gate slow;
  // Zero matches no day, so by default nothing waits.
  int slowDay = 0;  // the day of the month whose range waits at the gate
  // The pane's idea of now is the harness's clock, so SetNow and Advance move "today".
  DaysFixture() : PanesFixture([this](Options& o) { o.DaysNow = h.Now(); }) {
    h.SetNow(day(2026, 1, 5, 23, 59));
    auto mail = a->mailQueries.mailData;
    a->mailQueries.daysCalendar = endpoint<data::DaysCalendarKey, std::shared_ptr<const data::DaysCalendar>>(
        [this, mail](const base::Context& ctx, const data::DaysCalendarKey& k) {
          ++calendars;
          return mail->DaysCalendar(ctx, k);
        });
    a->mailQueries.daysRange = endpoint<data::DaysRangeKey, data::DaysRange>(
        [this](const base::Context& ctx, const data::DaysRangeKey& k) -> base::Result<data::DaysRange> {
          ++ranges;
          // A wait that ends without the gate opening, as on a cancelled context, is answered as
          // cancelled and not with rows.
          if (k.From.Day() == slowDay && !slow.Wait(ctx)) return base::Fail(base::ErrCanceled);
          return rangeOf(k);
        });
  }
  void open() {
    mount([this] { a->days->build(); }, QSize(1200, 800));
    a->days->openDays("");
    h.Flush();
  }
};

TEST(DaysSection, TodayMovesOnAtMidnight) {
  DaysFixture f;
  f.open();
  ASSERT_TRUE(f.until([&] { return f.h.Exists("day-1-7"); }));
  // Thursday 1 January 2026 is the fourth cell; the 5th is cell 7.
  ui::Rgba todayColour = f.h.Background("day-1-7");
  // Cells count from zero: 1 January is index 3, so the 5th is 3 + 4 = 7 and the 6th is 8.
  ui::Rgba otherColour = f.h.Background("day-1-8");
  EXPECT_NE(todayColour, otherColour);
  // From 23:59, 61 seconds lead to 00:00:01 on the 6th, just past midnight.
  f.h.Advance(std::chrono::seconds(61));
  EXPECT_EQ(f.h.Background("day-1-8"), todayColour);
  EXPECT_EQ(f.h.Background("day-1-7"), otherColour);
}

TEST(DaysSection, TJumpsToTodayExceptInThePersonBox) {
  DaysFixture f;
  f.open();
  f.a->days->selectRange(day(2025, 6, 10), "month");
  // The year shown is state of its own beside the selected range, so it is set too and checked
  // separately.
  f.a->days->year.Set(2025);
  f.h.Flush();
  const uint16_t keyT = ui::kKeyA + ('T' - 'A');
  // In the person box T is a letter to type, so neither range nor year may move.
  f.h.Press("days-sender", 0, keyT);
  EXPECT_EQ(f.a->days->selection.Peek(), "month");
  EXPECT_EQ(f.a->days->year.Peek(), 2025);
  f.h.Press("days-grid", 0, keyT);
  EXPECT_EQ(f.a->days->selection.Peek(), "day");
  EXPECT_TRUE(f.a->days->selected.Peek().Equal(day(2026, 1, 5)));
  EXPECT_EQ(f.a->days->year.Peek(), 2026);
  // An arrow makes a single day from the start of the range, and the year follows.
  f.a->days->selectRange(day(2026, 12, 28), "week");
  // The week starts on Monday 28 December, and Down goes seven days on from that start, not from
  // its end.
  f.h.Press("days-grid", 0, ui::kKeyDown);
  EXPECT_TRUE(f.a->days->selected.Peek().Equal(day(2027, 1, 4)));
  EXPECT_EQ(f.a->days->year.Peek(), 2027);
}

TEST(DaysSection, AnAnswerForAnOlderRangeIsNeverShown) {
  DaysFixture f;
  f.slowDay = 7;
  f.open();
  f.a->days->selectRange(day(2026, 1, 6), "day");
  ASSERT_TRUE(f.until([&] { return f.h.Text("days-right").find("correo del 6") != std::string::npos; }));
  f.a->days->selectRange(day(2026, 1, 7), "day");
  // Makes sure the fetch for the 7th is really held, so the next check looks at the pane between
  // the two answers.
  ASSERT_TRUE(f.spin([&] { return f.slow.waiting.load() == 1; }));
  // The 6th's rows are gone while the 7th loads.
  EXPECT_EQ(f.h.Text("days-right").find("correo del 6"), std::string::npos) << f.h.Text("days-right");
  f.slow.Open();
  ASSERT_TRUE(f.until([&] { return f.h.Text("days-right").find("correo del 7") != std::string::npos; }));
}

TEST(DaysSection, RefreshReloadsBothLoadsWithTheSameKeys) {
  DaysFixture f;
  f.open();
  f.h.Flush();
  int c = f.calendars.load(), r = f.ranges.load();
  ASSERT_GE(c, 1);
  ASSERT_GE(r, 1);
  // A redraw with unchanged keys must not load again; otherwise the counts after refresh would
  // prove nothing.
  f.h.Flush();
  EXPECT_EQ(f.calendars.load(), c);
  f.a->days->refresh();
  // Refresh keeps the keys, so the extra load of each kind shows that cached answers were not
  // simply reused.
  ASSERT_TRUE(f.until([&] { return f.calendars.load() == c + 1 && f.ranges.load() == r + 1; }));
  // The section refresh after engine events goes the same way.
  f.a->days->refresh();
  ASSERT_TRUE(f.until([&] { return f.calendars.load() == c + 2 && f.ranges.load() == r + 2; }));
}

TEST(DaysSection, CloseReturnsWhileAFetchWaits) {
  DaysFixture f;
  f.slowDay = 5;
  f.mount([&] { f.a->days->build(); }, QSize(1200, 800));
  f.a->days->openDays("");
  f.h.Flush();  // gives up on the held load after its wait
  ASSERT_TRUE(f.spin([&] { return f.slow.waiting.load() == 1; }));
  // The gate opens on the line after this, so a Close that waited for the fetch would never
  // return.
  f.a->Close();
  f.slow.Open();
  // Replaces the pane's content with a build function that uses nothing of the closed app.
  f.mount([] { ui::Text("fuera"); });
}

TEST(DaysSection, AWeekOfDemoMailInBothThemes) {
  PanesFixture f;
  f.mount([&] { f.a->days->build(); }, QSize(1280, 800));
  f.startMail();
  f.a->days->openDays("");
  base::Time today = data::LocalDay(f.a->days->now());
  // Going back three days picks the previous week from Monday to Wednesday and the current one
  // from Thursday on: a Wednesday leads to the Sunday before, a Thursday to that week's Monday.
  f.a->days->selectRange(today.AddDate(0, 0, -3), "week");
  f.h.Flush();
  ASSERT_TRUE(f.until([&] { return f.h.Text("days-right").find("correo") != std::string::npos; }));
  f.h.Flush();
  f.shoot("days-week");
}

}  // namespace
}  // namespace ostrel::app
