// The harness acts and reads as a person would: keys with modifiers reach the
// focused field and the shortcuts, clicks carry modifiers, the wheel scrolls
// what is under it, and native controls read like the toolkit's own texts.
#include "ui/testing/harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/controls.h"

namespace ostrel::ui {
namespace {

// Two readings are compared throughout: Text gives the value a control holds, Shown gives what a
// person sees. They differ only for the empty fields, where the placeholder is seen but is not the
// value.
TEST(Harness, NativeControlsReadAsText) {
  Harness h;
  // One signal may feed several controls: name backs both "name" and "inner", and empty backs both
  // "empty" and "search".
  Signal<std::string> name{"Ana"}, empty, notes{"línea uno\nlínea dos"}, blank;
  Signal<base::Time> when{base::Time::DateOffset(2026, 3, 9, 8, 5, 0, 0, 3600)};
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      TextInput(name, {.placeholder = "Tu nombre"}).Key("name");
      TextInput(empty, {.placeholder = "Asunto"}).Key("empty");
      SearchField(empty, {.placeholder = "Buscar"}).Key("search");
      TextArea(notes).Key("notes");
      TextArea(blank, {.placeholder = "Notas"}).Key("blank");
      // The getter returns the value "b", yet the test expects "Dos": a select reads as the label
      // of the matching option. The setter ignores its argument because nothing is picked here.
      Select([] { return std::string("b"); }, [] { return std::vector<SelectOption>{{"a", "Uno"}, {"b", "Dos"}}; },
             [](const std::string&) {})
          .Key("pick");
      DateInput(when).Key("date");
      TimeInput(when).Key("time");
      Row(Style().Gap(4), [&] {
        Text("Para:");
        TextInput(name).Key("inner");
      }).Key("row");
    });
  });
  // The path is printed with each failure, since all cases share the same two checks.
  struct Case {
    const char* path;
    std::string text, shown;
  } cases[] = {
      {"name", "Ana", "Ana"},
      {"empty", "", "Asunto"},  // an empty field shows its placeholder
      {"search", "", "Buscar"},
      {"notes", "línea uno\nlínea dos", "línea uno\nlínea dos"},
      {"blank", "", "Notas"},
      {"pick", "Dos", "Dos"},
      {"row", "Para: Ana", "Para: Ana"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.Text(c.path), c.text) << c.path;
    EXPECT_EQ(h.Shown(c.path), c.shown) << c.path;
  }
  // The date is checked loosely so that the test does not fix the order or the separators. The
  // digit 9 does not occur in 2026, so finding it proves that the day is there too.
  EXPECT_NE(h.Text("date").find("2026"), std::string::npos) << h.Text("date");
  EXPECT_NE(h.Text("date").find('9'), std::string::npos) << h.Text("date");
  EXPECT_NE(h.Text("time").find("08:05"), std::string::npos) << h.Text("time");
  // Typing is read back at once.
  h.Type("empty", "Hola");
  EXPECT_EQ(h.Shown("empty"), "Hola");
}

// The log records what each key press set off, so a press that should only edit the field must
// leave no entry.
TEST(Harness, PressReachesTheFieldAndTheShortcuts) {
  Harness h;
  Signal<std::string> text;
  std::vector<std::string> log;
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      TextInput(text, {.onSubmit = [&](const std::string& t) { log.push_back("submit:" + t); }}).Key("field");
      Element& owner = Box(Style().Size(10, 10)).Key("owner");
      // Letter key codes follow kKeyA in alphabetical order, so 'N' is kKeyA + 13.
      Shortcut(owner, kModCtrl | kModShift, kKeyA + ('N' - 'A'), [&] { log.push_back("new"); });
      Shortcut(owner, 0, kKeyDelete, [&] { log.push_back("delete"); });
    });
  });
  // The three presses give "x" without Shift, "Y" with Shift and "7" from kKey0 + 7, hence "xY7".
  h.Press("field", 0, kKeyA + ('X' - 'A'));
  h.Press("field", kModShift, kKeyA + ('Y' - 'A'));
  h.Press("field", 0, kKey0 + 7);
  EXPECT_EQ(text.Peek(), "xY7");
  EXPECT_EQ(h.Focused(), "field");
  // Backspace takes off the 7, which is why Enter then submits "xY".
  h.Press("field", 0, kKeyBackspace);
  h.Press("field", 0, kKeyEnter);
  // Modifiers count: Ctrl+N alone is not Ctrl+Shift+N; a plain key types in a field.
  h.Press("field", kModCtrl, kKeyA + ('N' - 'A'));
  h.Press("field", kModCtrl | kModShift, kKeyA + ('N' - 'A'));
  // Delete is pressed twice, first in the field and then on the owner box. The log ends with a
  // single "delete", so the field kept the first press for itself and the shortcut ran only for
  // the second.
  h.Press("field", 0, kKeyDelete);
  h.Press("owner", 0, kKeyDelete);
  EXPECT_EQ(h.Focused(), "owner");
  EXPECT_EQ(log, (std::vector<std::string>{"submit:xY", "new", "delete"}));
}

TEST(Harness, WheelScrollsWhatIsUnderIt) {
  Harness h;
  h.Mount(
      [&] {
        Scroll(Style().FullSize(), [&] {
          Column(Style(), [&] {
            // Fifty rows of 20 make 1000 of content in a window 100 high, so there is plenty to
            // scroll. Row 10 starts at 200, below the visible part.
            for (int i = 0; i < 50; ++i) Text("fila " + std::to_string(i), Style().Height(20)).Key("r" + std::to_string(i));
          });
        }).Key("scroll");
      },
      QSize(200, 100));
  float before = h.Rect("r10").y;
  // A positive amount scrolls down, which moves the rows up and makes y smaller. The same amount
  // negated must land exactly where it began.
  h.Wheel("scroll", 2);
  float after = h.Rect("r10").y;
  EXPECT_LT(after, before);
  h.Wheel("scroll", -2);
  EXPECT_EQ(h.Rect("r10").y, before);
}

TEST(Harness, TextWalkListsEveryTextAViewCanShow) {
  Harness h;
  Signal<std::string> query, name{"Ana"};
  // While this is false the "more" text does not exist, so the first walk must not list it.
  Signal<bool> more{false};
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      Text("Recibidos").Key("title");
      SearchField(query, {.placeholder = "Buscar", .label = "Buscar correo"}).Key("search");
      TextInput(name).Key("name");
      Icon(Svg::FromData(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4"/></svg>)"),
           Style().Size(12, 12))
          .Key("flag")
          .Tooltip("Marcar")
          .Label("Marcar mensaje");
      MenuButton("Mover", [](Menu& m) {
        m.Item("Archivo", [] {}).Separator().Submenu("Carpetas", [](Menu& s) { s.Item("Viajes", [] {}); });
      }).Key("move");
      Select([] { return std::string("a"); },
             [] { return std::vector<SelectOption>{{"a", "Todos"}, {"b", "No leídos"}}; },
             [](const std::string&) {})
          .Key("filter");
      Show(more.Reader(), [] { Text("Más").Key("more"); });
    });
  });
  std::vector<SeenText> want = {
      {"title", "text", "Recibidos"},
      {"search", "placeholder", "Buscar"},
      {"search", "label", "Buscar correo"},
      {"name", "text", "Ana"},
      {"flag", "tooltip", "Marcar"},
      {"flag", "label", "Marcar mensaje"},
      {"move", "menu", "Archivo"},  // an element's own texts come before its children's
      {"move", "menu", "Carpetas"},
      {"move", "menu", "Viajes"},
      {"move/label", "text", "Mover"},
      {"filter", "text", "Todos"},
      {"filter", "option", "Todos"},
      {"filter", "option", "No leídos"},
  };
  // Both lists are turned into lines of text, so a mismatch prints as a readable difference.
  auto print = [](const std::vector<SeenText>& v) {
    std::string out;
    for (const SeenText& t : v) out += t.path + " " + t.kind + ": " + t.text + "\n";
    return out;
  };
  EXPECT_EQ(print(h.Texts()), print(want));
  // The flush applies the change before the next walk. The new text is the column's last child, so
  // it must come last in the list.
  more.Set(true);
  h.Flush();
  EXPECT_EQ(h.Texts().back(), (SeenText{"more", "text", "Más"}));
}

// A view that says when something is due, from the calendar in its props.
struct DueProps {
  // A function, not a time: the view asks for the moment when it is built, so the test decides
  // what it gets.
  NowFunc Now;
  base::Time due;
};

// Both times are cut to the start of their day, so days are compared and not hours. With 08:00 on
// 10 March due, 23:59 that day still gives "hoy", any time on the 9th gives "mañana a las 08:00",
// and the 8th gives "10/03/2026".
void DueLabel(const DueProps& p) {
  base::Time today = p.Now().StartOfDay();
  base::Time day = p.due.StartOfDay();
  std::string when = day == today                ? "hoy"
                     : day == today.AddDate(0, 0, 1) ? "mañana a las " + p.due.Format("15:04")
                                                 : p.due.Format("02/01/2006");
  Text(when).Key("due");
}

TEST(Harness, CalendarClockForViewsSetByTheTestAndMovedByAdvance) {
  Harness h;
  base::Time start = h.Now()();
  EXPECT_EQ(start.Format("2006-01-02 15:04"), "2026-01-05 10:00");
  base::Time due = base::Time::Date(2026, 3, 10, 8, 0, 0, 0, base::Zone::Local());
  // The props are built once, before any SetNow. Later changes still reach the view because it
  // calls the function again at each mount.
  DueProps p{h.Now(), due};
  struct Case {
    base::Time now;
    const char* want;
  } cases[] = {
      {base::Time::Date(2026, 3, 10, 23, 59, 0, 0, base::Zone::Local()), "hoy"},
      {base::Time::Date(2026, 3, 9, 0, 0, 0, 0, base::Zone::Local()), "mañana a las 08:00"},
      {base::Time::Date(2026, 3, 8, 12, 0, 0, 0, base::Zone::Local()), "10/03/2026"},
  };
  for (const Case& c : cases) {
    // The calendar must be set before mounting, as the label works out its text while it is being
    // built.
    h.SetNow(c.now);
    h.Mount([&] { DueLabel(p); });
    EXPECT_EQ(h.Text("due"), c.want);
  }
  // Time passing moves the calendar as well as the timers' clock.
  h.SetNow(base::Time::Date(2026, 3, 9, 23, 0, 0, 0, base::Zone::Local()));
  // 23:00 on the 9th plus two hours is 01:00 on the 10th, the due day. The view is mounted again
  // because its text is a plain string that does not follow the clock.
  h.Advance(std::chrono::hours(2));
  h.Mount([&] { DueLabel(p); });
  EXPECT_EQ(h.Text("due"), "hoy");
  // The program's calendar is the system's.
  base::Time sys = SystemNow()();
  // The two readings are taken one after the other, so they are compared with a margin.
  EXPECT_LT(std::chrono::abs(sys.Sub(base::Time::Now())), std::chrono::seconds(5));
}

TEST(Harness, AMissingPathFailsWithThePath) {
  Harness h;
  h.Mount([&] { Text("hola").Key("greeting"); });
  // The macro passes only if the statement raises exactly one non-fatal failure whose message
  // contains the given text, so these lines check the wording as well as the failing.
  EXPECT_NONFATAL_FAILURE(h.Text("card-7/header"), "card-7/header");
  EXPECT_NONFATAL_FAILURE(h.Click("nope"), "\"nope\"");
  EXPECT_NONFATAL_FAILURE(h.Press("gone/key", 0, kKeyEnter), "gone/key");
  EXPECT_FALSE(h.Exists("nope"));  // asking is not failing
  // The harness must still work after the failed lookups.
  EXPECT_EQ(h.Text("greeting"), "hola");
}

}  // namespace
}  // namespace ostrel::ui
