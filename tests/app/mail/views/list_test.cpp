/*
 * Mounts conversation rows, message rows, group headers, the virtual list and the mailbox error
 * panel in a ui::Harness, and checks what each one shows. Elements are found by key paths such as
 * "row/count". State goes in through ui::Signal values, usually followed by Flush so that the tree
 * catches up before it is read, and user actions come back through a ui::Calls log or a bound
 * signal. Most expected colours are theme roles resolved at run time, so they follow the palette.
 */
#include "app/mail/views/list.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/views/mail_fixture.h"
#include "app/mail/views/mail_views.h"
#include "ui/controls/shortcuts.h"
#include "ui/core/async.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

// Gives the concrete colour for a role in the current theme, in the form the harness reports, so
// that the two can be compared directly.
ui::Rgba resolve(const ui::ColorRef& c) { return ui::CurrentTheme().Resolve(c); }

// The account number is what later appears in the key "account-7". A count of 1 gives a row
// without the count pill.
model::ListThread thread(int64_t id, int count) {
  model::ListThread t;
  t.ID = id;
  t.AccountID = 7;
  t.Count = count;
  t.Message = {.Name = "Ana Pérez",
               .AvatarName = "Ana",
               .AvatarAddress = "ana@example.org",
               .Subject = "Presupuesto",
               .Preview = "Te mando las cifras",
               .Time = "10:42"};
  return t;
}

struct RowFixture {
  ui::Harness h;
  ui::Calls calls;
  Mail m = testing::Icons();
  ui::Signal<bool> selected{false};
  // The avatars are empty boxes that carry only a key, enough to prove that the row called the
  // function and with which id. The menu label holds the id for the same reason.
  ListActions actions() {
    return {.SenderAvatar = [](const std::string&, const std::string&) { ui::Box().Key("sender-avatar"); },
            .AccountAvatar = [](int64_t id) { ui::Box().Key("account-" + std::to_string(id)); },
            .ThreadMenu = [this](ui::Menu& menu, int64_t id) { menu.Item("Archivar " + std::to_string(id), {}); },
            .ToggleThread = calls.Arg<int64_t>("toggle")};
  }
  void mount(const model::ListThread& t, std::vector<model::MatchSpan> spans = {}, bool open = false) {
    // t, spans and open are copied into the builder because the arguments of mount do not outlive
    // the call. The selection and the actions are reached through the fixture itself.
    h.Mount([&, t, spans, open] { m.ThreadRow(t, spans, selected.Reader(), open, actions()).Key("row"); },
            QSize(420, 120));
  }
};

TEST(ThreadRow, CountPillClosedAndOpen) {
  struct Case {
    int count;
    bool open;
    const char* chevron;  // "" for no pill
    const char* tip;
  };
  for (const Case& c : {Case{1, false, "", ""}, Case{2, false, "chevron-right", "Mostrar los 2 mensajes"},
                        Case{2, true, "chevron-down", "Ocultar los mensajes"}}) {
    SCOPED_TRACE(c.tip);
    RowFixture f;
    f.mount(thread(5, c.count), {}, c.open);
    // A single message has no pill, so the remaining checks would look up elements that do not
    // exist.
    if (!*c.chevron) {
      EXPECT_FALSE(f.h.Exists("row/count"));
      continue;
    }
    EXPECT_EQ(f.h.Text("row/count"), "2");
    EXPECT_TRUE(f.h.Exists(std::string("row/count/") + c.chevron));
    EXPECT_EQ(f.h.Tooltip("row/count"), c.tip);
    EXPECT_EQ(f.h.AccessibleName("row/count"), c.tip);
    // Only the open pill is filled. The closed one is expected to report a default colour, which
    // stands for no background.
    EXPECT_EQ(f.h.Background("row/count"), c.open ? resolve(Color(Role::Text, 12)) : ui::Rgba{});
    // The border is the secondary text colour at half of its own alpha. Scaling the resolved
    // alpha, not setting it to 0.5, keeps the check right for a theme where that colour is already
    // translucent.
    ui::Rgba edge = resolve(Color(Role::SecondaryText));
    edge.a = ui::ScaleAlpha(edge.a, 0.5f);
    EXPECT_EQ(resolve(*f.h.Style("row/count").borderColor), edge);
    f.h.Click("row/count");
    EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"toggle:5"});
  }
}

TEST(ThreadRow, SelectedRowTakesTheTextOnAccentFamily) {
  RowFixture f;
  // A count above 1 and both marks are needed so that each part whose colour is checked below
  // exists.
  model::ListThread t = thread(3, 2);
  t.Message.Unread = true;
  t.Message.Attachments = true;
  f.mount(t);
  EXPECT_EQ(f.h.Foreground("row/time"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(f.h.Foreground("row/preview"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(f.h.Background("row/unread"), resolve(Color(Role::Accent)));
  EXPECT_EQ(f.h.Foreground("row/count/n"), resolve(Color(Role::Text)));
  EXPECT_EQ(f.h.Style("row/name").weight, 700);
  // The row is not mounted again: the change arrives through the signal, so the second half also
  // proves that a live row recolours itself.
  f.selected.Set(true);
  f.h.Flush();
  EXPECT_EQ(f.h.Background("row"), resolve(Color(Role::Accent)));
  EXPECT_EQ(f.h.Foreground("row/time"), resolve(Color(Role::OnAccent, 85)));
  EXPECT_EQ(f.h.Foreground("row/preview"), resolve(Color(Role::OnAccent, 85)));
  EXPECT_EQ(f.h.Foreground("row/clip"), resolve(Color(Role::OnAccent, 85)));
  // The dot has to change with the row. Its normal colour is Accent, which is now the background,
  // so it would vanish.
  EXPECT_EQ(f.h.Background("row/unread"), resolve(Color(Role::OnAccent)));
  EXPECT_EQ(f.h.Foreground("row/count/n"), resolve(Color(Role::OnAccent)));
  EXPECT_EQ(f.h.Foreground("row/subject"), resolve(Color(Role::OnAccent)));
}

TEST(ThreadRow, PlainRowHasOnlyPreviewAndAccountOnItsLastLine) {
  RowFixture f;
  f.mount(thread(9, 1));
  // The complete list of child keys is compared, so a stray tag, clip or empty holder on the line
  // fails as well.
  EXPECT_EQ(f.h.ChildKeys("row/line3"), (std::vector<std::string>{"preview", "account-7"}));
  EXPECT_EQ(f.h.ChildKeys("row/line1"), (std::vector<std::string>{"name", "time"}));
  EXPECT_FALSE(f.h.Exists("row/unread"));
  EXPECT_EQ(f.h.Text("row/preview"), "Te mando las cifras");
  EXPECT_TRUE(f.h.Exists("row/sender-avatar"));
  EXPECT_EQ(f.h.ContextMenu("row").Outline(), "Archivar 9\n");
}

TEST(ThreadRow, TagsStarClipAndTextsFromMailShownAsTyped) {
  RowFixture f;
  model::ListThread t = thread(4, 1);
  t.Message.Subject = "<b>x</b> & más";
  t.Message.Flagged = true;
  t.Message.Attachments = true;
  // The first colour can be parsed, the second cannot, which covers the normal chip and the
  // fallback in one row.
  t.Tags = {{"<i>Trabajo</i>", "#2f855a"}, {"Roto", "verde"}};
  f.mount(t);
  EXPECT_EQ(f.h.Shown("row/subject"), "<b>x</b> & más");
  EXPECT_EQ(f.h.ChildKeys("row/line3"), (std::vector<std::string>{"tag-0", "tag-1", "preview", "clip", "account-7"}));
  EXPECT_EQ(f.h.Shown("row/tag-0"), "<i>Trabajo</i>");
  // The hex text splits into the bytes 2f, 85 and 5a, and the alpha is full because the text gives
  // none.
  EXPECT_EQ(f.h.Background("row/tag-0"), (ui::Rgba{0x2f, 0x85, 0x5a, 0xff}));
  EXPECT_EQ(f.h.Foreground("row/tag-0"), (ui::Rgba{0xff, 0xff, 0xff, 0xff}));
  // A colour that cannot be read still draws the chip.
  EXPECT_EQ(f.h.Background("row/tag-1"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(f.h.Foreground("row/star"), (ui::Rgba{0xf2, 0xb0, 0x1e, 0xff}));
}

TEST(ThreadRow, SpansReplaceThePreview) {
  RowFixture f;
  f.mount(thread(2, 1), {{"el ", false}, {"presupuesto", true}, {" final", false}});
  // The three pieces are joined without added spaces, so the blanks belong to the spans. The
  // thread's own preview is not shown.
  EXPECT_EQ(f.h.Text("row/preview"), "el presupuesto final");

  const ui::ColorRef star = ui::Hex("#f2b01e");
  auto plain = detail::matchSpans({{"a", false}, {"b", true}}, false);
  // An assert, because the lines below index into the vector and must not run if it is shorter.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], (ui::TextElement::Span{"a", Color(Role::SecondaryText), std::nullopt, std::nullopt}));
  // A match gets the stronger text colour, weight 600 and a tint of the star colour behind it. On
  // a selected row, checked below, the tint comes from OnAccent.
  EXPECT_EQ(plain[1], (ui::TextElement::Span{"b", Color(Role::Text), 600, star.At(30)}));
  auto on = detail::matchSpans({{"a", false}, {"b", true}}, true);
  EXPECT_EQ(on[0], (ui::TextElement::Span{"a", Color(Role::OnAccent, 85), std::nullopt, std::nullopt}));
  EXPECT_EQ(on[1], (ui::TextElement::Span{"b", Color(Role::OnAccent), 600, Color(Role::OnAccent, 25)}));
}

TEST(ThreadRow, SpansThatChangeLaterReplaceOnlyThePreview) {
  RowFixture f;
  ui::Signal<std::vector<model::MatchSpan>> spans;
  model::ListThread t = thread(2, 1);
  t.Message.Attachments = true;
  // Mounted by hand because the fixture's mount passes a fixed vector of spans, while this test
  // needs the reader of a signal.
  f.h.Mount([&] { f.m.ThreadRow(t, spans.Reader(), f.selected.Reader(), false, f.actions()).Key("row"); },
            QSize(420, 120));
  // A QPointer becomes null when its element is destroyed. The comparison in the loop therefore
  // fails if a part was rebuilt, even when an equal one took its place under the same key.
  std::vector<std::pair<std::string, QPointer<ui::Element>>> kept;
  for (const char* k : {"row", "row/name", "row/subject", "row/line3", "row/clip", "row/account-7"})
    kept.emplace_back(k, QPointer<ui::Element>(f.h.Find(k)));
  // Without this check a wrong path would give null both now and later, and the comparison of the
  // two would pass.
  for (const auto& [k, e] : kept) ASSERT_FALSE(e.isNull()) << k;
  struct Step {
    std::vector<model::MatchSpan> spans;
    const char* preview;
  };
  // The last step has no spans, which brings back the preview of the thread itself.
  for (const Step& s : {Step{{{"el ", false}, {"presupuesto", true}}, "el presupuesto"},
                        Step{{{"otro ", false}, {"presupuesto", true}, {" más", false}}, "otro presupuesto más"},
                        Step{{}, "Te mando las cifras"}}) {
    SCOPED_TRACE(s.preview);
    spans.Set(s.spans);
    f.h.Flush();
    EXPECT_EQ(f.h.Text("row/preview"), s.preview);
    EXPECT_EQ(f.h.ChildKeys("row/line3"), (std::vector<std::string>{"preview", "clip", "account-7"}));
    for (const auto& [k, e] : kept) EXPECT_EQ(f.h.Find(k), e.data()) << k;
  }
}

TEST(GroupHeader, CountOnlyWhileFolded) {
  for (bool folded : {true, false}) {
    SCOPED_TRACE(folded);
    ui::Harness h;
    ui::Calls calls;
    Mail m = testing::Icons();
    h.Mount([&] { m.GroupHeader("Ayer", 12, folded, calls.Fn("toggle")).Key("group"); });
    EXPECT_EQ(h.Text("group/title"), "Ayer");
    EXPECT_EQ(h.AccessibleName("group"), "Ayer");
    // folded serves as input and as expected result: the number is there exactly when the rows
    // below are hidden.
    EXPECT_EQ(h.Exists("group/count"), folded);
    if (folded) {
      EXPECT_EQ(h.Text("group/count"), "12");
    }
    EXPECT_TRUE(h.Exists(folded ? "group/chevron-right" : "group/chevron-down"));
    h.Click("group");
    EXPECT_EQ(calls.Log(), std::vector<std::string>{"toggle"});
  }
}

TEST(MessageRow, IndentedWithMarksAndMenu) {
  ui::Harness h;
  Mail m = testing::Icons();
  ui::Signal<bool> selected{false};
  model::ListMessage msg{
      .Name = "Luis", .Preview = "Hola", .Time = "ayer", .Unread = true, .Flagged = true, .Attachments = true};
  h.Mount([&] {
    ui::Column(ui::Style().FullWidth(), [&] {
      m.MessageRow(msg, selected.Reader(), [](ui::Menu& menu) { menu.Item("Responder", {}); }).Key("row");
    });
  });
  EXPECT_EQ(h.Rect("row").x, 46);
  // Star and clip sit between name and time on the first line. In a conversation row the clip
  // belongs to the last line.
  EXPECT_EQ(h.ChildKeys("row/line1"), (std::vector<std::string>{"name", "star", "clip", "time"}));
  EXPECT_EQ(h.Text("row/preview"), "Hola");
  EXPECT_EQ(h.ContextMenu("row").Outline(), "Responder\n");
  selected.Set(true);
  h.Flush();
  EXPECT_EQ(h.Foreground("row/time"), resolve(Color(Role::OnAccent, 85)));
  EXPECT_EQ(h.Background("row/unread"), resolve(Color(Role::OnAccent)));
}

// A list of date headers and rows keyed by number; headers have negative keys.
struct Item {
  int key;
  std::string text;
  bool header = false;
  bool operator==(const Item&) const = default;
};

// A header precedes rows 1, 11, 21 and so on, and its key is the negative of the row after it.
// items(20) gives 22 entries: -1, 1 to 10, -11, 11 to 20. Key 0 is never used.
std::vector<Item> items(int n) {
  std::vector<Item> v;
  for (int i = 1; i <= n; ++i) {
    if (i % 10 == 1) v.push_back({-i, "Grupo", true});
    v.push_back({i, "Fila " + std::to_string(i)});
  }
  return v;
}

struct ListFixture {
  ui::Harness h;
  ui::Signal<std::vector<Item>> rows{items(20)};
  // Set while mount builds the tree and null before that. The tree owns the element, so the
  // pointer is good only while the harness holds it.
  ui::VirtualListElement<Item, int>* list = nullptr;
  void mount(const ListOptions<Item, int>& o) {
    h.Mount(
        [&, o] {
          ui::Column(ui::Style().FullSize(), [&] {
            list = &MailList<Item, int>(
                rows.Reader(), [](const Item& i) { return i.key; },
                [](const ui::ListRow<int>& r, ui::Getter<Item> it) {
                  // The text is read through the getter inside the function, so a row whose item
                  // changes can update without being built again.
                  ui::Text([it] { return it().text; }, ui::Style().Padding(8)).Key("text");
                  (void)r;
                },
                [](const Item& i) { return i.header; }, o);
            list->Key("list");
          });
        },
        QSize(400, 300));
  }
};

TEST(MailList, EmptyTextAndPendingLookOnlyWhenGiven) {
  {
    ListFixture f;
    f.mount({});
    EXPECT_FALSE(f.h.Exists("list/empty"));
    EXPECT_EQ(f.h.AccessibleName("list"), "");
    EXPECT_FLOAT_EQ(f.list->Opacity(), 1.0f);
  }
  ListFixture f;
  ui::Signal<std::string> empty{""};
  ui::Signal<bool> pending{true};
  f.rows.Set({});
  f.mount({.Empty = empty.Reader(), .Pending = pending.Reader()});
  // The list has no rows here, but an empty string counts as no text, so no element is made for
  // it.
  EXPECT_FALSE(f.h.Exists("list/empty"));
  EXPECT_EQ(f.h.AccessibleName("list"), "Actualizando mensajes");
  EXPECT_FLOAT_EQ(f.list->Opacity(), 1.0f) << "a refresh done at once is not dimmed";
  // Dimming waits for the grace period, while the accessible name changed at once. The harness
  // clock is moved by hand, so the test does not sleep.
  f.h.Advance(kDimGrace);
  EXPECT_FLOAT_EQ(f.list->Opacity(), 0.5f);
  empty.Set("No hay mensajes");
  pending.Set(false);
  f.h.Flush();
  EXPECT_EQ(f.h.Text("list/empty"), "No hay mensajes");
  EXPECT_EQ(f.h.Foreground("list/empty"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(f.h.AccessibleName("list"), "Mensajes");
  EXPECT_FLOAT_EQ(f.list->Opacity(), 1.0f);
  // A refresh that ends within the grace never dims.
  pending.Set(true);
  f.h.Advance(kDimGrace / 2);
  pending.Set(false);
  // By now one and a half grace periods have passed since the refresh began. A timer left running
  // would have fired at one, so full opacity shows that ending the refresh cancelled it.
  f.h.Advance(kDimGrace);
  EXPECT_FLOAT_EQ(f.list->Opacity(), 1.0f);
}

TEST(MailList, KeyboardSkipsHeadersAndSelectionSurvivesAReorder) {
  ListFixture f;
  ui::SignalSet<int> selection;
  // 0 matches no item, so the list starts without a lead row.
  ui::Signal<int> lead{0};
  f.mount({.Selection = selection, .Lead = lead, .RowLabel = [](const Item& i) { return "fila " + i.text; }});
  f.h.Click("list/text");  // the first row is a header: the click lands on no row
  lead.Set(10);
  selection.Assign({10});
  f.h.Flush();
  f.h.Press("list", 0, ui::kKeyDown);
  EXPECT_EQ(lead.Peek(), 11);  // past the header of 11
  EXPECT_EQ(selection.Items(), (std::set<int>{11}));
  // The order becomes 20 to 11, the header of 11, then 10 to 1. Lead and selection are held by
  // key, so both stay on 11 although its position changed. Down from there meets the header again
  // and has to skip it to reach 10.
  f.rows.Update([](std::vector<Item>& v) { std::reverse(v.begin(), v.end()); });
  f.h.Flush();
  EXPECT_EQ(lead.Peek(), 11);
  EXPECT_EQ(selection.Items(), (std::set<int>{11}));
  f.h.Press("list", 0, ui::kKeyDown);
  EXPECT_EQ(lead.Peek(), 10);  // down in the new order
}

TEST(MailList, EndReachedAfterTheUserScrollsNearTheEnd) {
  ListFixture f;
  f.rows.Set(items(200));
  std::vector<int> calls;
  f.mount({.EndReached = [&](int last) { calls.push_back(last); }});
  // Mounting alone must not report the end; it takes a scroll by the user.
  EXPECT_TRUE(calls.empty());
  const int n = static_cast<int>(f.rows.Peek().size());
  // The bound on the steps ends the loop if the callback never comes, and the assert after it then
  // fails the test.
  for (int i = 0; i < 400 && calls.empty(); ++i) f.h.Wheel("list", 1);
  ASSERT_EQ(calls.size(), 1u);
  // The callback gets an index into the entries. 200 rows and 20 headers make n 220, so the value
  // must lie between 169 and 219: near the end, but not necessarily at it.
  EXPECT_GE(calls[0], n - 51);
  EXPECT_LT(calls[0], n);
}

TEST(MailboxResults, ErrorCutAfterThreeLinesAndRetry) {
  ui::Harness h;
  ui::Calls calls;
  std::string long_(600, 'x');
  // Turns the text into groups of five letters with a space between them, so that it can wrap. One
  // unbroken word might not reach the third line at which the cut is tested.
  for (size_t i = 5; i < long_.size(); i += 6) long_[i] = ' ';
  h.Mount(
      [&] {
        MailboxResults(calls.Fn("retry"), [long_] {
          // The first function yields the key and the second the result for it, which here is
          // always the long error.
          auto page = ui::MakeAsync<int, int>([] { return 1; },
                                              [long_](const base::Context&, const int&) -> base::Result<int> {
                                                return base::Fail(base::Error(long_));
                                              });
          // The child only reads the value. The panel checked below comes from MailboxResults,
          // which shows it in place of a page that could not be read.
          ui::Text([page] { return std::to_string(page.Read()); }).Key("page");
        });
      },
      QSize(300, 400));
  EXPECT_EQ(h.Text("failed/title"), "No se pudo cargar el buzón");
  EXPECT_EQ(h.Foreground("failed/title"), resolve(Color(Role::Danger)));
  EXPECT_TRUE(h.Truncated("failed/error"));
  std::string shown = h.Shown("failed/error");
  // Two line breaks make three lines, and the ellipsis checked next shows that the rest was cut.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2);
  EXPECT_TRUE(shown.ends_with("…"));
  h.Click("failed/retry");
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"retry"});
}

}  // namespace
}  // namespace ostrel::render
