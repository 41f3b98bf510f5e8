// The "Por día" section: levels, grids, titles, statistics, range rows and
// people, and the loads over a store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/days.h"
#include "app/data/mail_fixture.h"

namespace ostrel::data {
namespace {

// Follows the day section from pure functions up to loads from a store. Counts per day give
// thresholds, thresholds give each cell its level, and cells fill a grid of twelve months; the
// same counts feed the summary and the yearly statistics. Message lists, newest first, become rows
// with day headings and a ranking of people. The last test runs all of this through mail's loads
// with 2001 stored messages. Days are keyed by local midnight, which is why this helper defaults
// to hour 0.
base::Time madrid(int y, int m, int d, int h = 0, int min = 0) {
  return base::Time::Date(y, m, d, h, min, 0, 0, base::Zone::Local());
}

// The times given should be local midnights, as they become the keys; a repeated day would keep
// its last count.
store::DayCounts counts(std::initializer_list<std::pair<base::Time, int64_t>> days) {
  store::DayCounts out;
  for (const auto& [t, n] : days) out[t] = n;
  return out;
}

TEST(DayLevels, QuantileThresholds) {
  store::DayCounts ten;
  for (int i = 1; i <= 10; ++i) ten[madrid(2025, 3, i)] = i;
  const std::vector<int64_t> th = DayThresholds(ten);
  // The cuts are the values a fifth, two fifths, three fifths and four fifths of the way through
  // the sorted counts: 2, 4, 6 and 8 out of 1 to 10.
  EXPECT_EQ(th, (std::vector<int64_t>{2, 4, 6, 8}));
  std::vector<int> levels;
  // A level is one plus the number of thresholds the count exceeds. 2 exceeds none and gets 1, 3
  // exceeds one and gets 2, 10 exceeds all four and gets 5.
  for (int i = 1; i <= 10; ++i) levels.push_back(DayLevel(i, th));
  EXPECT_EQ(levels, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
  // Level 0 is kept for days without mail.
  EXPECT_EQ(DayLevel(0, th), 0);

  // With a single active day all four cuts equal its count, which exceeds none of them, so a lone
  // busy day gets the lowest level.
  const std::vector<int64_t> one = DayThresholds(counts({{madrid(2025, 3, 1), 7}}));
  EXPECT_EQ(one, (std::vector<int64_t>{7, 7, 7, 7}));
  EXPECT_EQ(DayLevel(7, one), 1);
  EXPECT_TRUE(DayThresholds({}).empty());
  // Without thresholds a count above zero still gets level 1, so it stays distinct from an empty
  // day.
  EXPECT_EQ(DayLevel(3, {}), 1);
}

TEST(DayCalendar, GridsStartOnMonday) {
  const store::DayCounts c = counts({{madrid(2025, 6, 1), 1}, {madrid(2025, 10, 26), 3}});
  const DayGrid grid = MakeDayCalendar(2025, c, DayThresholds(c));
  // September 2025 begins on a Monday, June on a Sunday.
  EXPECT_EQ(grid[8][0].Date, madrid(2025, 9, 1));
  // Months are indexed from 0 and each has 42 cells, starting on the Monday on or before the 1st.
  // 1 June is a Sunday, so six days of May come first and the 1st lands in cell 6.
  EXPECT_EQ(grid[5][0].Date, madrid(2025, 5, 26));
  EXPECT_EQ(grid[5][0].Label, "26 may · 0 correos");
  EXPECT_EQ(grid[5][6], (model::DayCell{madrid(2025, 6, 1), "1 jun · 1 correos", "1", 1}));
  // 1 December 2025 is a Monday, so the last cell is 41 days later, in the next year.
  EXPECT_EQ(grid[11][41].Date, madrid(2026, 1, 11));
  // Every cell is a local midnight and the next cell the next date, across
  // both clock changes of the year.
  for (const auto& month : grid) {
    for (size_t k = 0; k < month.size(); ++k) {
      base::Time l = month[k].Date.Local();
      EXPECT_EQ(l.Hour(), 0) << l.Format("2006-01-02 15:04");
      // AddDate moves by calendar date. Adding 24 hours would reach 01:00 after 30 March and 23:00
      // of the same day on 26 October.
      if (k > 0) { EXPECT_EQ(month[k].Date, month[k - 1].Date.AddDate(0, 0, 1)); }
      EXPECT_EQ(month[k].Number, std::to_string(l.Day()));
    }
  }
  // Two active days give four thresholds of 1, so 3 is above them all.
  EXPECT_EQ(grid[9][27], (model::DayCell{madrid(2025, 10, 26), "26 oct · 3 correos", "26", 5}));
}

TEST(DayCalendar, RangeTitles) {
  struct Case {
    std::string kind;
    base::Time from, until;
    std::string title;
  };
  // The until date is exclusive, so a week's title ends one calendar day before it. Taking 24
  // hours off midnight on 31 March would give the 29th instead of the 30th. The month is named
  // once when both ends share it, and an empty kind is titled as a day.
  const Case cases[] = {
      {"week", madrid(2025, 4, 28), madrid(2025, 5, 5), "semana del 28 de abril al 4 de mayo"},
      {"week", madrid(2025, 5, 5), madrid(2025, 5, 12), "semana del 5 al 11 de mayo"},
      // The week of the spring clock change ends on Sunday the 30th.
      {"week", madrid(2025, 3, 24), madrid(2025, 3, 31), "semana del 24 al 30 de marzo"},
      {"month", madrid(2025, 5, 1), madrid(2025, 6, 1), "mayo de 2025"},
      {"day", madrid(2025, 5, 5), madrid(2025, 5, 6), "lunes, 5 de mayo de 2025"},
      {"", madrid(2024, 3, 12), madrid(2024, 3, 13), "martes, 12 de marzo de 2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(DayRangeTitle(c.kind, c.from, c.until), c.title) << c.kind;
}

TEST(DayCalendar, SummaryAndStats) {
  const base::Time now = madrid(2025, 1, 7, 15);
  // Sixteen messages over the seven days of the year so far, Tuesday the busiest.
  const store::DayCounts c = counts({{madrid(2025, 1, 1), 2}, {madrid(2025, 1, 2), 3}, {madrid(2025, 1, 3), 1},
                                     {madrid(2025, 1, 7), 10}});
  EXPECT_EQ(DaySummary(c), "16 correos en 4 días");
  YearStats a = YearActivity(c, 2025, now);
  EXPECT_EQ(a.ActiveDays, 4);
  // The run is 1 to 3 January; the 7th stands alone.
  EXPECT_EQ(a.LongestRun, 3);
  // Weekdays count from Sunday as 0, so 2 is Tuesday, with 10 of the 16 messages.
  EXPECT_EQ(a.Busiest, 2);
  // Today counts as elapsed: seven days make exactly one week, and 16 / 1 is 16.
  EXPECT_DOUBLE_EQ(a.PerWeek, 16.0);
  // The first date, last date and total are passed in and not derived from the counts, so the
  // first line can say 1 while the year has 16.
  const auto lines = dayStats(c, 2025, 0, madrid(2023, 3, 12, 10), madrid(2025, 1, 7, 9), 1, now);
  EXPECT_EQ(lines[0], "Primer correo: 12 mar 2023 · Último: 7 ene 2025 · 1 correo en total");
  EXPECT_EQ(lines[1],
            "16 este año · 4 días activos · racha más larga: 3 días · 16,0 por semana · suele escribir los martes");

  struct Case {
    store::Direction direction;
    std::string prefix;
  };
  // The direction picks only the wording before the weekday; 2 and 5 share the general phrase.
  const Case directions[] = {{-1, "suele escribir los "}, {0, "suele escribir los "}, {1, "le escribes más los "},
                             {2, "más actividad los "},   {5, "más actividad los "}};
  for (const Case& d : directions) {
    EXPECT_TRUE(dayStats(c, 2025, d.direction, {}, {}, 0, now)[1].ends_with(d.prefix + "martes")) << d.direction;
  }

  // A year over: its whole length has elapsed; one in the future none.
  EXPECT_NEAR(YearActivity(c, 2025, madrid(2026, 3, 1)).PerWeek, 16.0 * 7 / 365, 1e-9);
  // No day of the year has elapsed, so the rate is 0 and not a division by zero.
  EXPECT_EQ(YearActivity(c, 2025, madrid(2024, 3, 1)).PerWeek, 0);
  EXPECT_EQ(fmt::format("{}", dayStats(c, 2025, 0, {}, {}, 0, madrid(2024, 3, 1))[1].substr(0, 2)), "16");
}

TEST(DayCalendar, YearWithoutMail) {
  const DayGrid grid = MakeDayCalendar(2024, {}, {});
  for (const auto& month : grid) {
    for (const model::DayCell& cell : month) {
      EXPECT_EQ(cell.Level, 0);
      EXPECT_TRUE(cell.Label.ends_with(" 0 correos")) << cell.Label;
    }
  }
  EXPECT_EQ(DaySummary({}), "0 correos en 0 días");
  const auto lines = dayStats({}, 2024, 0, {}, {}, 0, madrid(2024, 6, 1));
  // A zero time is written as a dash.
  EXPECT_EQ(lines[0], "Primer correo: — · Último: — · 0 correos en total");
  // With every weekday at zero the first one, Sunday, is named.
  EXPECT_EQ(lines[1],
            "0 este año · 0 días activos · racha más larga: 0 días · 0,0 por semana · suele escribir los domingos");
}

store::Message msg(int64_t id, base::Time date, mime::Address from, bool sent = false,
                   std::vector<mime::Address> to = {}, std::vector<mime::Address> cc = {}) {
  store::Message m;
  m.ID = id;
  // Thread IDs differ from message IDs so that a row mixing the two up would fail.
  m.ThreadID = id * 10;
  m.Subject = "Asunto " + std::to_string(id);
  m.Date = date;
  m.From = std::move(from);
  m.SentByUser = sent;
  m.To = std::move(to);
  m.Cc = std::move(cc);
  return m;
}

TEST(DayRange, RowsAndHeadings) {
  const mime::Address me{"Yo", "yo@ejemplo.es"};
  const std::vector<store::Message> list = {
      msg(1, madrid(2025, 5, 6, 9, 5), {"", "luis@acme.es"}),
      msg(2, madrid(2025, 5, 6, 8), me, true, {}, {{"", "eva@acme.es"}}),
      msg(3, madrid(2025, 5, 5, 23, 59), me, true),
      msg(4, madrid(2025, 5, 5, 0, 0), me, true, {{"Ana", "ana@acme.es"}}, {{"", "eva@acme.es"}}),
  };
  std::vector<model::DayMail> rows = DayMailRows(list, true);
  std::vector<std::string> shape;
  for (const model::DayMail& r : rows) shape.push_back(r.Header.empty() ? r.Clock + " " + r.Name : "# " + r.Header);
  // A sent message is named by its recipients, To before Cc: message 2 has only Cc, message 3
  // nobody, and message 4 shows Ana but not Eva. The name is used when there is one, otherwise the
  // address.
  EXPECT_EQ(shape, (std::vector<std::string>{"# martes 6", "09:05 luis@acme.es", "08:00 Enviado · Para: eva@acme.es",
                                             "# lunes 5", "23:59 Enviado · Para: sin destinatario",
                                             "00:00 Enviado · Para: Ana"}));
  // A heading is keyed by the Unix time of its midnight, a message row by the message ID.
  EXPECT_EQ(rows[0], (model::DayMail{.Key = madrid(2025, 5, 6).Unix(), .Header = "martes 6"}));
  // Index is the position in the message list, 3, not in the rows, where two headings push it to
  // 5.
  EXPECT_EQ(rows[5], (model::DayMail{4, "", 3, 4, 40, "Asunto 4", "Enviado · Para: Ana", "00:00", "Yo",
                                     "yo@ejemplo.es"}));

  rows = DayMailRows(list, false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].Index, 1);
  EXPECT_EQ(rows[1].Key, 2);
}

TEST(DayRange, ParticipantsByCountThenAddress) {
  const mime::Address me{"Yo", "yo@ejemplo.es"};
  // Received messages count their sender, sent ones their recipients, so the user is left out.
  // Addresses are compared without case and empty ones skipped: Luis gets messages 1, 3 and 4, Eva
  // 2, 4 and 5, Ana only 6.
  const std::vector<store::Message> list = {
      msg(1, madrid(2025, 5, 6, 12), {"Luis", "luis@acme.es"}),
      msg(2, madrid(2025, 5, 6, 11), me, true, {{"Eva", "eva@acme.es"}}, {{"", "EVA@acme.es"}, {"", ""}}),
      msg(3, madrid(2025, 5, 6, 10), {"", "Luis@Acme.es"}),
      msg(4, madrid(2025, 5, 6, 9), me, true, {{"Eva M.", "eva@acme.es"}, {"Luis", "luis@acme.es"}}),
      msg(5, madrid(2025, 5, 6, 8), {"Eva Martín", "eva@acme.es"}),
      msg(6, madrid(2025, 5, 6, 7), {"Ana", "ana@acme.es"}),
  };
  const std::vector<model::DayPerson> people = Participants(list);
  ASSERT_EQ(people.size(), 3u);
  // Eva stands in To and Cc of message 2 and counts once for it; the two
  // with 3 go by address, and each keeps its oldest spelling.
  EXPECT_EQ(people[0], (model::DayPerson{"Eva Martín", "eva@acme.es", "Eva Martín", "Eva Martín, 3 correos", "3", 3}));
  EXPECT_EQ(people[1], (model::DayPerson{"Luis", "luis@acme.es", "Luis", "Luis, 3 correos", "3", 3}));
  EXPECT_EQ(people[2], (model::DayPerson{"Ana", "ana@acme.es", "Ana", "Ana, 1 correo", "1", 1}));
}

class DaysLoad : public testing::MailTest {};

TEST_F(DaysLoad, CalendarAndRangeFromTheStore) {
  // A fixed date at the end of the year keeps the statistics independent of the day the test runs.
  base::FakeWallClock clock(madrid(2025, 12, 31, 12));
  mail.Clock = &clock;
  store::Account me = account("yo@ejemplo.es");
  std::vector<store::Message> batch;
  // 2000 messages from Ana, one a minute on 3 March, and one from Luis.
  for (int i = 0; i < 2000; ++i) {
    store::Message m;
    m.AccountID = me.ID;
    m.FolderID = inboxes[me.ID].ID;
    m.UID = static_cast<uint32_t>(i + 1);
    m.UIDValidity = 7;
    m.MessageID = "d" + std::to_string(i) + "@acme.es";
    m.Subject = "Aviso";
    m.From = {"Ana", "ana@acme.es"};
    // 1380 minutes are 23 hours, so times run from 01:00 to 23:59 and never leave 3 March. The
    // second pass is shifted by one second below, which keeps all 2000 times distinct.
    m.Date = madrid(2025, 3, 3, 1).Add(std::chrono::minutes(i % 1380));
    m.Date = m.Date.Add(std::chrono::seconds(i / 1380));
    batch.push_back(m);
  }
  ASSERT_TRUE(mail.Store->AddMessages(batch));
  store::Message luis;
  luis.From = {"Luis", "luis@acme.es"};
  luis.Date = madrid(2025, 3, 4, 10);
  // The batch set UIDs 1 to 2000 by hand, so the fixture's counter is moved up to them before put
  // is used.
  uid = 2000;
  put(me.ID, luis);

  auto cal = mail.DaysCalendar({}, {2025, 0, 0, "ana@acme.es"});
  ASSERT_TRUE(cal) << cal.error().Text();
  EXPECT_EQ((*cal)->Summary, "2000 correos en 1 días");
  // 1 March 2025 is a Saturday, so the grid starts on 24 February and the 3rd is cell 7.
  EXPECT_EQ((*cal)->Cells[2][0].Date, madrid(2025, 2, 24));
  EXPECT_EQ((*cal)->Cells[2][7].Label, "3 mar · 2000 correos");
  EXPECT_EQ((*cal)->Stats[0], "Primer correo: 3 mar 2025 · Último: 3 mar 2025 · 2000 correos en total");
  EXPECT_TRUE((*cal)->Stats[1].ends_with("suele escribir los lunes")) << (*cal)->Stats[1];
  cal = mail.DaysCalendar({}, {2025, 0, 0, ""});
  ASSERT_TRUE(cal);
  EXPECT_EQ((*cal)->Summary, "2001 correos en 2 días");
  // Statistics are filled in only when an address is asked for; without one both lines stay empty.
  EXPECT_EQ((*cal)->Stats, (std::array<std::string, 2>{}));

  DaysRangeKey key{madrid(2025, 3, 3), madrid(2025, 3, 4), 0, 0, "", true};
  auto range = mail.DaysRange({}, key);
  ASSERT_TRUE(range) << range.error().Text();
  EXPECT_EQ(range->Messages.size(), 2000u);
  // Reaching the cap of 2000 is enough to set Capped, even though here no message was left out.
  EXPECT_TRUE(range->Capped);
  // The extra row is the heading of the single day.
  EXPECT_EQ(range->Rows.size(), 2001u);
  ASSERT_EQ(range->People.size(), 1u);
  EXPECT_EQ(range->People[0].Count, 2000);
  // Leaving out the oldest message gives 1999, under the cap.
  key.From = madrid(2025, 3, 3, 1).Add(std::chrono::seconds(1));
  // From is inclusive: the message at 01:00:01, the first of the second pass, is still in.
  range = mail.DaysRange({}, key);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->Messages.size(), 1999u);
  EXPECT_FALSE(range->Capped);

  auto senders = mail.DaySenders({}, "acme");
  ASSERT_TRUE(senders) << senders.error().Text();
  EXPECT_EQ(*senders, (std::vector<std::string>{"ana@acme.es", "luis@acme.es"}));

  breakTable("messages");
  EXPECT_FALSE(mail.DaysCalendar({}, {2025, 0, 0, ""}));
  EXPECT_FALSE(mail.DaysRange({}, key));
}

}  // namespace
}  // namespace ostrel::data
