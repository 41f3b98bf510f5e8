// "Por día" with a full year (12 × 42 day cells) and a range of 2000
// messages under day headings: the time to mount it, the time to move the
// selected week, and how many day cells that move rebuilds (it should only
// restyle them).
#include <benchmark/benchmark.h>

#include <QPointer>

#include <string>
#include <vector>

#include "../tests/app/panes/views/days_fixture.h"
#include "app/panes/views/days.h"
#include "ui/testing/harness.h"

namespace {

using namespace ostrel;
using render::DaysFixture;
using render::LocalDay;

// Each 40 messages get a heading in front, so the result holds 2050 rows: 50 headings and 2000
// messages. A heading's key is negative, so it can't meet a message's: at i = 40 the heading gets
// -41 and the message after it 41.
std::vector<model::DayMail> rangeRows() {
  std::vector<model::DayMail> rows;
  for (int i = 0; i < 2000; ++i) {
    if (i % 40 == 0) rows.push_back({-(i + 1), "lunes " + std::to_string(i / 40 + 1), 0, 0, 0, "", "", "", "", ""});
    const std::string who = "Remitente " + std::to_string(i % 97);
    rows.push_back({i + 1, "", i, i + 1, 10000 + i, "Asunto número " + std::to_string(i), who, "09:15", who,
                    "r" + std::to_string(i % 97) + "@ejemplo.es"});
  }
  return rows;
}

void prepare(DaysFixture& f) {
  // Values run from 0 to 5 and, as 7 % 6 is 1, go up by one each day within a month and wrap after
  // 5, so neighbouring cells differ.
  f.year = render::MakeYear(2027, [](base::Time d) { return (d.Day() * 7 + d.Month()) % 6; });
  f.LoadYear();
  f.rows.Set(rangeRows());
  f.count.Set(2000);
  f.capped.Set(true);
  std::vector<model::DayPerson> people;
  for (int i = 0; i < 30; ++i) people.push_back(render::Participant(i, 100 - i));
  f.people.Set(people);
}

// QPointer turns null when its element is destroyed, so a list taken before the moves can still be
// checked after them.
std::vector<QPointer<ui::Element>> cells(ui::Harness& h) {
  std::vector<QPointer<ui::Element>> out;
  for (int m = 1; m <= 12; ++m)
    for (int i = 0; i < 42; ++i)
      out.emplace_back(h.Find("days-grid/" + std::to_string(m) + "/day-" + std::to_string(m) + "-" + std::to_string(i)));
  return out;
}

void BM_DaysMount(benchmark::State& state) {
  ui::EnsureApp();
  ui::Harness h;
  for (auto _ : state) {
    DaysFixture f;
    prepare(f);
    h.Mount([&] { render::Days(f.v); }, QSize(1500, 900));
  }
}
BENCHMARK(BM_DaysMount)->Unit(benchmark::kMillisecond);

void BM_DaysMoveSelectedWeek(benchmark::State& state) {
  ui::EnsureApp();
  ui::Harness h;
  DaysFixture f;
  prepare(f);
  h.Mount([&] { render::Days(f.v); }, QSize(1500, 900));
  const std::vector<QPointer<ui::Element>> before = cells(h);
  int week = 0;
  for (auto _ : state) {
    // The first pass selects week 1, days 11 to 18; week 5 already gives 39 to 46, so this relies
    // on LocalDay carrying days past the month's end.
    week = (week + 1) % 50;
    ui::Batch([&] {
      f.v.Selected.Set(LocalDay(2027, 1, 4 + 7 * week));
      f.v.Until.Set(LocalDay(2027, 1, 11 + 7 * week));
    });
    h.Flush();
  }
  const std::vector<QPointer<ui::Element>> after = cells(h);
  int rebuilt = 0;
  // Compares only the start with the end, so the count is for the whole run, not per move. A cell
  // that cells() didn't find at the start counts as rebuilt too.
  for (size_t i = 0; i < before.size(); ++i)
    if (!before[i] || before[i].data() != after[i].data()) ++rebuilt;
  state.counters["cells"] = static_cast<double>(before.size());
  state.counters["cells_rebuilt"] = rebuilt;
}
BENCHMARK(BM_DaysMoveSelectedWeek)->Unit(benchmark::kMillisecond);

}  // namespace
