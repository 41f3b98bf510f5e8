/*
 * Drives the composer view inside a UI harness and checks what it shows, enables, draws and
 * reports back. One fixture owns the signals the view works on and records its callbacks: sends go
 * to one list, window drops to another, and calls such as draft, pick or remove to a shared log. A
 * case sets signals or simulates input, then reads the widgets by key path, the signals or those
 * records. A signal set on a mounted view is followed by a flush before the widgets are read, and
 * a case that needs a fixed clock sets it before mounting. The last case saves pictures for
 * comparing the themes by eye.
 */
#include "app/composer/views/composer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/views/mail_drawn_icons.h"
#include "app/common/views/shots.h"
#include "app/composer/views/composer_editor.h"
#include "app/shell/views/keys.h"
#include "ui/controls/inputs.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// The cases build their clock values in this zone and stamp prints local time, so the expected
// strings read as wall-clock time.
const base::Zone* local() { return base::Zone::Local(); }

// Turns the time handed to Send into text that can be compared. A zero time means sending at once
// and gives "now"; another is converted to local time first, so 17:45 local on 10 June 2026 gives
// "2026-06-10 17:45:00" whatever zone the value carries.
std::string stamp(base::Time t) {
  if (t.IsZero()) return "now";
  const base::Time l = t.Local();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", l.Year(), l.Month(), l.Day(), l.Hour(), l.Minute(),
                     l.Second());
}

// The number becomes the attachment's first field as text. The cases number their files from 0 in
// list order, so it equals the position by which the chips are keyed.
model::Attachment file(int i, std::string name, std::string type = "application/pdf") {
  return {std::to_string(i), std::move(name), "12 kB", std::move(type)};
}

// The callbacks made by view() capture this fixture, so it has to stay where it is and outlive
// whatever is mounted from it.
struct ComposerFixture {
  ui::Harness h;
  ui::Calls calls;
  Mail m = testing::DrawnIcons();
  ComposerHeader header{
      .Subject = ui::Signal<std::string>(""),
      .ShowCc = ui::Signal<bool>(false),
      .Lists = {ui::Signal<std::vector<std::string>>(std::vector<std::string>{}), ui::Signal<std::vector<std::string>>(std::vector<std::string>{}),
                ui::Signal<std::vector<std::string>>(std::vector<std::string>{})},
      .Queries = {ui::Signal<std::string>(""), ui::Signal<std::string>(""), ui::Signal<std::string>("")},
      .Suggestions = {ui::Signal<std::vector<std::string>>(std::vector<std::string>{}), ui::Signal<std::vector<std::string>>(std::vector<std::string>{}),
                      ui::Signal<std::vector<std::string>>(std::vector<std::string>{})},
      .Sender = ui::Signal<std::string>("ana@example.com"),
      .Senders = Options<std::string>({"ana@example.com", "ana@trabajo.es"},
                                      {"Ana <ana@example.com>", "Ana <ana@trabajo.es>"}),
  };
  ui::Signal<std::string> error{""};
  ui::Signal<bool> disabled{false}, sendDisabled{false}, scheduleOpen{false};
  // Both start at the zero time; a case that schedules sets the two separately, and the dialog
  // joins them.
  ui::Signal<base::Time> sendDate{base::Time()}, sendTime{base::Time()};
  ui::Signal<std::vector<model::Attachment>> files{std::vector<model::Attachment>{}};
  std::vector<std::string> sent;  // each Send, with ScheduleOpen at that moment
  std::vector<std::vector<std::string>> dropped;

  // Wires the header's callbacks and returns a view bound to the fixture's signals. Callbacks made
  // with Fn log just their name, those made with Arg log name and argument, as in "remove:1". The
  // callbacks only record: pressing remove, for instance, leaves the file list alone until the
  // test sets it. Now comes from the harness when this runs, hence SetNow before mounting.
  ComposerView view() {
    header.ChangeSender = calls.Arg<std::string>("sender");
    header.ChangeSubject = calls.Fn("subject");
    return {.Header = header,
            .Height = 52,
            .Error = error,
            .Disabled = disabled.Reader(),
            .SendDisabled = sendDisabled.Reader(),
            .ScheduleOpen = scheduleOpen,
            .SendDate = sendDate,
            .SendTime = sendTime,
            .Files = files.Reader(),
            .Alert = m.Junk,
            .Clip = m.Clip,
            .Draft = m.FileText,
            .Trash = m.Trash,
            .Close = testing::lineIcon(R"(<path d="M6 6l12 12M18 6L6 18"/>)"),
            .Send =
                [this](base::Time t) {
                  // Peek reads the dialog's state at the very moment of the call. Had the view
                  // sent first and closed afterwards, the entry would end in " open" and the exact
                  // comparisons in the scheduling cases would fail.
                  sent.push_back(stamp(t) + (scheduleOpen.Peek() ? " open" : ""));
                },
            .SaveDraft = calls.Fn("draft"),
            .PickFiles = calls.Fn("pick"),
            .Discard = calls.Fn("discard"),
            .Body = [] { ui::Box(ui::Style().Grow(1).MinHeight(120)).Key("body"); },
            .Drop = [this](const std::vector<std::string>& p) { dropped.push_back(p); },
            .OpenFile = calls.Arg<int>("open"),
            .RemoveFile = calls.Arg<int>("remove"),
            .FileIcon = [this](std::string_view t) -> const ui::Svg& { return m.FileIcon(t); },
            .Now = h.Now()};
  }
  // Calls view() inside the build callback, so the view is put together when the harness builds.
  // Cases that replace a slot such as Body mount their own copy of the view instead.
  void mount() {
    h.Mount([this] { view().Build(); }, QSize(820, 560));
  }
};

TEST(Composer, TitleFallsBackOnlyForTheEmptySubject) {
  ComposerFixture f;
  f.mount();
  EXPECT_EQ(f.h.Text("toolbar/title"), "Nuevo mensaje");
  // Three blanks are a subject like another: only the empty string brings the fallback, with no
  // trimming.
  f.header.Subject.Set("   ");
  f.h.Flush();
  EXPECT_EQ(f.h.Text("toolbar/title"), "   ");
  // Markup characters have to reach the title as typed, neither interpreted nor escaped.
  f.header.Subject.Set("Re: <b>Hola</b> & más");
  f.h.Flush();
  EXPECT_EQ(f.h.Text("toolbar/title"), "Re: <b>Hola</b> & más");
}

TEST(Composer, ToolbarButtonsTooltipsAndClicks) {
  ComposerFixture f;
  f.mount();
  EXPECT_EQ(f.h.Tooltip("attach"), "Adjuntar archivos…");
  EXPECT_EQ(f.h.Tooltip("draft"), "Guardar borrador (Ctrl+S)");
  EXPECT_EQ(f.h.Tooltip("discard"), "Descartar");
  EXPECT_EQ(f.h.Tooltip("send/main"), "Enviar (Ctrl+Intro)");
  f.h.Click("attach");
  f.h.Click("draft");
  f.h.Click("discard");
  f.h.Click("send/main");
  // Sending is absent from this log because the fixture records it apart, where the main button
  // leaves "now": it passes a zero time.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"pick", "draft", "discard"}));
  EXPECT_EQ(f.sent, std::vector<std::string>{"now"});
  // Disabled governs discard but not sending, which has its own SendDisabled signal.
  f.disabled.Set(true);
  f.h.Flush();
  EXPECT_FALSE(f.h.Enabled("discard"));
  EXPECT_TRUE(f.h.Enabled("send/main"));
}

// SendDisabled affects one segment of the split button. The arrow stays usable, and the click on
// the greyed segment must leave no trace in sent.
TEST(Composer, SendDisabledGreysOnlyTheMainSegment) {
  ComposerFixture f;
  f.sendDisabled.Set(true);
  f.mount();
  EXPECT_FALSE(f.h.Enabled("send/main"));
  EXPECT_TRUE(f.h.Enabled("send/arrow"));
  f.h.Click("send/main");
  EXPECT_TRUE(f.sent.empty());
  // The refusal is the callback's: the shortcut and the menu still reach Send.
  f.h.Press("subject", KeySend.Mods, KeySend.Key);
  EXPECT_EQ(f.sent, std::vector<std::string>{"now"});
  ui::Menu menu = f.h.ContextMenu("send/arrow");
  // Outline gives one line per entry, so this fixes the entries, their order and their wording
  // together.
  EXPECT_EQ(menu.Outline(), "Programar envío…\nEnviar mañana a las 8:00\n");
  EXPECT_TRUE(menu.Activate("Enviar mañana a las 8:00"));
  // One entry from the shortcut and one from the menu; the click on the disabled segment added
  // none.
  EXPECT_EQ(f.sent.size(), 2u);
}

// Adding 24 hours to now, or one to the day number, would go wrong here: 31 January has to roll
// into February and 31 December into the next year. From 21:30 on 28 March to 08:00 is 10.5 hours
// on the clock but 9.5 elapsed, and from 22:00 on 24 October 10 on the clock but 11 elapsed. In
// the last check, 23:30 UTC on 31 January is already 00:30 on 1 February in Madrid, so tomorrow is
// the 2nd.
TEST(Composer, TomorrowAtEightAcrossMonthYearAndClockChanges) {
  struct Case {
    base::Time now;
    std::string want;
  };
  // 29 March 2026 is the spring change in Madrid.
  for (const Case& c : std::vector<Case>{
           {base::Time::Date(2026, 1, 31, 23, 50, 0, 0, local()), "2026-02-01 08:00:00"},
           {base::Time::Date(2026, 12, 31, 12, 0, 0, 0, local()), "2027-01-01 08:00:00"},
           {base::Time::Date(2026, 3, 28, 21, 30, 0, 0, local()), "2026-03-29 08:00:00"},
           {base::Time::Date(2026, 10, 24, 22, 0, 0, 0, local()), "2026-10-25 08:00:00"},
       }) {
    // A new fixture for each case keeps sent down to one entry, and the clock is set before the
    // view takes Now from it.
    ComposerFixture f;
    f.h.SetNow(c.now);
    f.mount();
    ASSERT_TRUE(f.h.ContextMenu("send/arrow").Activate("Enviar mañana a las 8:00"));
    EXPECT_EQ(f.sent, std::vector<std::string>{c.want}) << stamp(c.now);
  }
  // A UTC "now" still takes tomorrow of the local date.
  EXPECT_EQ(stamp(TomorrowAtEight(base::Time::Date(2026, 1, 31, 23, 30, 0, 0, base::Zone::UTC()))),
            "2026-02-02 08:00:00");
}

TEST(Composer, ScheduleDialogJoinsDateAndTimeAndClosesBeforeSend) {
  ComposerFixture f;
  f.h.SetNow(base::Time::Date(2026, 6, 1, 9, 0, 0, 0, local()));
  f.mount();
  EXPECT_FALSE(f.h.Exists("schedule-dialog"));
  ASSERT_TRUE(f.h.ContextMenu("send/arrow").Activate("Programar envío…"));
  f.h.Flush();
  ASSERT_TRUE(f.h.Exists("schedule-dialog"));
  EXPECT_NE(f.h.Text("schedule-dialog"), "");
  // Only the day is used from this signal; its midnight does not reach the result.
  f.sendDate.Set(base::Time::Date(2026, 6, 10, 0, 0, 0, 0, local()));
  // Only hour and minute are used from this one. Its own date, 1 June, and its 30 seconds are
  // dropped, so the two signals give 10 June at 17:45:00.
  f.sendTime.Set(base::Time::Date(2026, 6, 1, 17, 45, 30, 0, local()));
  f.h.Flush();
  f.h.Click("schedule-dialog/schedule");
  // The missing " open" suffix is what proves that the dialog was closed before Send ran.
  EXPECT_EQ(f.sent, std::vector<std::string>{"2026-06-10 17:45:00"});
  EXPECT_FALSE(f.scheduleOpen.Peek());
  EXPECT_FALSE(f.h.Exists("schedule-dialog"));

  // Opened through the signal this time, not the menu, to check that cancelling closes the dialog
  // and leaves sent at the one earlier entry.
  f.scheduleOpen.Set(true);
  f.h.Flush();
  f.h.Click("schedule-dialog/cancel");
  EXPECT_FALSE(f.scheduleOpen.Peek());
  EXPECT_EQ(f.sent.size(), 1u);
}

// Checks the boundary: a time equal to now is refused, and one minute later is accepted.
TEST(Composer, PastScheduledTimeIsRefusedUntilTheTimeChanges) {
  ComposerFixture f;
  f.h.SetNow(base::Time::Date(2026, 6, 10, 18, 0, 0, 0, local()));
  f.sendDate.Set(base::Time::Date(2026, 6, 10, 0, 0, 0, 0, local()));
  f.sendTime.Set(base::Time::Date(2026, 6, 10, 18, 0, 0, 0, local()));  // exactly now: not later
  f.scheduleOpen.Set(true);
  f.mount();
  f.h.Click("schedule-dialog/schedule");
  EXPECT_TRUE(f.sent.empty());
  // A refusal keeps the dialog open, so the user can correct the time in place.
  EXPECT_TRUE(f.scheduleOpen.Peek());
  EXPECT_EQ(f.h.Text("schedule-dialog/error"), "La hora elegida ya ha pasado. Elige una hora futura.");
  // Changing the time is enough to remove the message; no second press of the button is needed.
  f.sendTime.Set(base::Time::Date(2026, 6, 10, 18, 1, 0, 0, local()));
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("schedule-dialog/error"));
  f.h.Click("schedule-dialog/schedule");
  EXPECT_EQ(f.sent, std::vector<std::string>{"2026-06-10 18:01:00"});
}

TEST(Composer, CcRowsAppearOnceAndTheButtonGoes) {
  ComposerFixture f;
  f.mount();
  // Each keyed row is followed by a child without a key, so three rows give six entries. Showing
  // Cc adds two rows between "Para" and "Asunto", making ten.
  EXPECT_EQ(f.h.ChildKeys("address"), (std::vector<std::string>{"De", "", "Para", "", "Asunto", ""}));
  EXPECT_EQ(f.h.Text("Asunto/cc"), "Cc/Cco");
  f.h.Click("Asunto/cc");
  EXPECT_TRUE(f.header.ShowCc.Peek());
  EXPECT_EQ(f.h.ChildKeys("address"),
            (std::vector<std::string>{"De", "", "Para", "", "Cc", "", "Cco", "", "Asunto", ""}));
  // The button lives in the subject row and goes once the rows are shown, so they cannot be added
  // twice.
  EXPECT_FALSE(f.h.Exists("Asunto/cc"));
  EXPECT_EQ(f.h.AccessibleName("Cco/tokens/input"), "Cco");
}

TEST(Composer, AddressRowsAndSubjectFeedTheirSignals) {
  ComposerFixture f;
  f.mount();
  f.h.Type("Para/tokens/input", "bea@example.com");
  // Typing only fills the input; Enter turns the text into an entry of the first list, which
  // belongs to "Para".
  f.h.Press("Para/tokens/input", 0, ui::kKeyEnter);
  EXPECT_EQ(f.header.Lists[0].Peek(), std::vector<std::string>{"bea@example.com"});
  f.h.Type("subject", "Hola");
  EXPECT_EQ(f.header.Subject.Peek(), "Hola");
  EXPECT_EQ(f.h.Text("toolbar/title"), "Hola");
  EXPECT_FALSE(f.calls.Log().empty());
  // Looks at the last entry alone, so the case does not depend on how many times typing one word
  // reports a change.
  EXPECT_EQ(f.calls.Log().back(), "subject");
}

TEST(Composer, ErrorBannerFollowsTheError) {
  ComposerFixture f;
  f.mount();
  EXPECT_FALSE(f.h.Exists("error"));
  // The angle brackets check that the error is shown as plain text. An empty error means no banner
  // at all, not a blank one.
  f.error.Set("No se pudo enviar: <tiempo agotado>");
  f.h.Flush();
  EXPECT_EQ(f.h.Text("error/text"), "No se pudo enviar: <tiempo agotado>");
  f.error.Set("");
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("error"));
}

TEST(Composer, AttachmentChipsKeyedByPosition) {
  ComposerFixture f;
  f.mount();
  EXPECT_FALSE(f.h.Exists("files-divider"));
  EXPECT_FALSE(f.h.Exists("files"));
  f.files.Set({file(0, "informe.pdf")});
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("files-divider"));
  EXPECT_EQ(f.h.ChildKeys("files"), std::vector<std::string>{"0"});
  f.files.Set({file(0, "informe.pdf"), file(1, "foto.jpg", "image/jpeg"), file(2, "notas.txt", "text/plain")});
  f.h.Flush();
  // The chip reports its position, here 1 for the second of three files.
  f.h.Click("files/1/remove");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"remove:1"});
  // The fixture does not remove anything itself, so the test publishes the shortened list. Key "1"
  // now stands for another file, and its chip has to show "notas.txt" instead of keeping
  // "foto.jpg".
  f.files.Set({file(0, "informe.pdf"), file(1, "notas.txt", "text/plain")});
  f.h.Flush();
  EXPECT_EQ(f.h.ChildKeys("files"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(f.h.Text("files/1/name"), "notas.txt");

  // Drops the earlier "remove:1", which would otherwise be mixed with the one the menu produces.
  f.calls.Clear();
  ui::Menu menu = f.h.ContextMenu("files/1/name");
  EXPECT_EQ(menu.Outline(), "Abrir\nCopiar nombre\n-\nQuitar\n");
  menu.Activate("Abrir");
  menu.Activate("Quitar");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"open:1", "remove:1"}));
}

TEST(Composer, DropsOnTheWindowAndOnTheBody) {
  ComposerFixture f;
  std::vector<std::string> onBody;
  // Takes one view and replaces its Body before mounting, because mount() would build a view with
  // the fixture's plain body.
  ComposerView v = f.view();
  v.Body = [&] {
    ui::Box(ui::Style().Grow(1).MinHeight(120))
        .Key("body")
        .OnDropFiles([&](const std::vector<std::string>& p) { onBody = p; });
  };
  f.h.Mount([&] { v.Build(); }, QSize(820, 560));
  // The highlight covers the window only while files are over it.
  const QPoint inside(410, 300);
  // Grabbed before any drag as the reference: the same pixel must change while files hover and
  // return to exactly this colour when they leave.
  const QRgb plain = f.h.Grab().pixel(inside);
  f.h.DragFiles("composer", {"/tmp/a.pdf"});
  EXPECT_NE(f.h.Grab().pixel(inside), plain);
  f.h.DragLeave("composer");
  EXPECT_EQ(f.h.Grab().pixel(inside), plain);
  // The title does not take files itself, so the drop reaches the window's handler, with the paths
  // in the order given.
  f.h.DropFiles("toolbar/title", {"/tmp/b.pdf", "/tmp/a.pdf"});
  EXPECT_EQ(f.dropped, (std::vector<std::vector<std::string>>{{"/tmp/b.pdf", "/tmp/a.pdf"}}));
  f.h.DropFiles("body", {"/tmp/c.png"});
  EXPECT_EQ(onBody, std::vector<std::string>{"/tmp/c.png"});
  // The body's own handler keeps its drop: the window's count stays at one, so no file is attached
  // twice.
  EXPECT_EQ(f.dropped.size(), 1u);
}

TEST(Composer, ShortcutsGoWithTheView) {
  ComposerFixture f;
  ui::Signal<bool> shown{true};
  ComposerView v = f.view();
  f.h.Mount(
      [&] {
        ui::Column(ui::Style().FullSize(), [&] {
          // Stays mounted when the composer goes, giving the later key presses somewhere to land.
          ui::TextInput(ui::Signal<std::string>("")).Key("outside");
          ui::Show(shown.Reader(), [&] { v.Build(); });
        });
      },
      QSize(820, 560));
  f.h.Press("subject", KeySaveDraft.Mods, KeySaveDraft.Key);
  f.h.Press("subject", KeySend.Mods, KeySend.Key);
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"draft"});
  EXPECT_EQ(f.sent, std::vector<std::string>{"now"});
  // Hiding the view must take its shortcuts along. The same two presses then add nothing, and both
  // records stay at one entry.
  shown.Set(false);
  f.h.Flush();
  f.h.Press("outside", KeySaveDraft.Mods, KeySaveDraft.Key);
  f.h.Press("outside", KeySend.Mods, KeySend.Key);
  EXPECT_EQ(f.calls.Log().size(), 1u);
  EXPECT_EQ(f.sent.size(), 1u);
}

TEST(ComposerShots, LightAndDark) {
  // The harness passed in is left unnamed because each shot has a fixture with its own, on which
  // the theme must be set by hand.
  InBothThemes([](ui::Harness&, const std::string& dir, const std::string& mode) {
    // The index picks the state and the file name: shot 1 in dark mode is saved as
    // composer-full-dark.png.
    const char* names[] = {"empty", "full", "schedule", "markdown"};
    for (int shot = 0; shot < 4; ++shot) {
      ComposerFixture f;
      f.h.SetTheme(mode == "dark" ? ui::Theme::Dark() : ui::Theme::Light());
      // The schedule shot builds on the full one, so the dialog is drawn over a filled composer.
      if (shot == 1 || shot == 2) {
        f.header.ShowCc.Set(true);
        f.header.Subject.Set("Informe trimestral de ventas");
        f.header.Lists[0].Set({"bea@example.com", "carlos@example.com"});
        f.error.Set("No se pudo guardar el borrador: el servidor no responde.");
        f.files.Set({file(0, "informe-trimestral-de-ventas-2026.pdf"), file(1, "foto.jpg", "image/jpeg"),
                     file(2, "notas.txt", "text/plain")});
      }
      if (shot == 2) {
        f.sendDate.Set(base::Time::Date(2026, 1, 6, 0, 0, 0, 0, local()));
        f.sendTime.Set(base::Time::Date(2026, 1, 6, 9, 30, 0, 0, local()));
        f.scheduleOpen.Set(true);
      }
      // The slots filled as the application does, in Markdown mode.
      ui::RichDocument doc;
      ui::Signal<bool> markdown{true}, templatesOpen{false}, linkOpen{false};
      ui::Signal<std::string> text{"Hola **Bea**,\n\nte adjunto el informe.\n"}, name{""}, url{""};
      ui::Signal<int64_t> signature{int64_t(1)};
      ComposerView v = f.view();
      if (shot == 3) {
        f.header.Subject.Set("Resumen semanal");
        v.FormatBar = [&] {
          ComposerOptions([&] {
            return ComposerOptionsView{.Markdown = markdown,
                                       .Signature = signature,
                                       .Signatures = Options<int64_t>({1}, {"Trabajo"}),
                                       .Templates = [] { return std::vector<std::string>{}; },
                                       .TemplatesOpen = templatesOpen,
                                       .TemplateName = name};
          });
          // The formatting bar shows only while Markdown is off. The signal is true here, so this
          // picture has the options without that bar.
          ui::Show([markdown] { return !markdown(); }, [&] { ComposerFormatting(doc, linkOpen, url); });
        };
        v.Body = [&] { ComposerBody(doc, markdown, text, {}, {}); };
      }
      f.h.Mount([&] { v.Build(); }, QSize(820, 560));
      EXPECT_TRUE(f.h.Screenshot(dir + "/composer-" + names[shot] + "-" + mode + ".png"));
    }
  });
}

}  // namespace
}  // namespace ostrel::render
