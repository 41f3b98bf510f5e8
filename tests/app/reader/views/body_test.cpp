/*
 * Mounts the message body, its attachment chips and its invitation cards in a test harness and
 * checks what they draw and which callbacks they fire. BodyFixture holds a signal for most inputs
 * of BodyView and hands out readers of them, so a test changes a signal, flushes, and looks at the
 * element tree again. Callbacks write their name and argument to a shared log, which is compared
 * in order. Elements are found by key paths that may leave out levels: "body/2/open" reaches a
 * chip that sits under "attachments".
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/views/mail_fixture.h"
#include "app/mail/views/mail_views.h"
#include "ui/controls/access.h"
#include "ui/core/async.h"
#include "ui/testing/harness.h"
#include "ui/testing/webview_standin.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

// The match is exact about case and spaces: "IMAGE/PNG" and " image/png" both get the general file
// icon, as do an empty and an unlisted type. Icons are told apart by their renderer, and the table
// points into m, so m has to outlive it.
TEST(FileIcon, ChosenFromTheMediaType) {
  Mail m = testing::Icons();
  struct Case {
    const char* type;
    const ui::Svg* icon;
  };
  for (const Case& c :
       {Case{"image/png", &m.FileImage}, Case{"text/calendar", &m.FileText}, Case{"application/pdf", &m.FileText},
        Case{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", &m.FileText},
        Case{"application/x-tar", &m.FileArchive}, Case{"application/zip", &m.FileArchive},
        Case{"application/x-7z-compressed", &m.FileArchive}, Case{"application/octet-stream", &m.File},
        Case{"", &m.File}, Case{"IMAGE/PNG", &m.File}, Case{" image/png", &m.File}}) {
    EXPECT_EQ(m.FileIcon(c.type).renderer(), c.icon->renderer()) << c.type;
  }
}

// The ID is also the chip's key in the tree, while the callbacks receive the position in the list;
// the tests use IDs that differ from positions to keep the two apart.
model::Attachment file(const std::string& id, const std::string& name) {
  return {.ID = id, .Name = name, .Size = "12 kB", .ContentType = "application/pdf"};
}

// The state behind one mounted Body. The view's callbacks capture this object, so it must stay in
// place for as long as the view is mounted.
struct BodyFixture {
  ui::Harness h;
  ui::Calls calls;
  Mail m = testing::Icons();
  ui::Signal<bool> list{false}, encrypted{false}, blocked{false}, hasQuote{false}, showQuote{false}, html{true},
      translated{false};
  ui::Signal<float> height{120};
  ui::Signal<ui::WebViewPtr> web{nullptr, nullptr};
  ui::Signal<std::vector<model::Attachment>> files{std::vector<model::Attachment>{}};
  // A plain int, not a signal: set it before mounting, since a later change does not cause a
  // rebuild by itself.
  int invitations = 0;
  // Builds a BodyView wired to the signals and the log. Fn logs just its name, while Arg adds the
  // value, as in "remote:false" or "open:2".
  BodyView view() {
    return {.Load = calls.Fn("load"),
            .CanUnsubscribe = list.Reader(),
            .Encrypted = encrypted.Reader(),
            .Blocked = blocked.Reader(),
            .HasQuote = hasQuote.Reader(),
            .ShowQuote = showQuote.Reader(),
            .HTML = html.Reader(),
            .Translated = translated.Reader(),
            .Translation = [] { ui::Text("Traducción").Key("translation"); },
            .WebView = web.Reader(),
            .Height = height.Reader(),
            .Attachments = files.Reader(),
            .Invitations =
                [this] {
                  // The index gives each card its key, "invite-0", "invite-1" and so on. The
                  // answer callback is left empty because these tests do not answer from inside a
                  // body.
                  for (int i = 0; i < invitations; ++i)
                    Invitation(i, [] { return model::Invitation{.Title = "Reunión"}; }, {});
                },
            .Unsubscribe = calls.Fn("unsubscribe"),
            .ToggleQuote = calls.Fn("quote"),
            .LoadRemote = calls.Arg<bool>("remote"),
            .OpenAttachment = calls.Arg<int>("open"),
            .SaveAttachment = calls.Arg<int>("save"),
            .SaveAll = calls.Fn("saveall"),
            .AttachmentMenu =
                [this](ui::Menu& menu, int i) {
                  // Logged before the item is added, so a test can see both that the filler ran
                  // and for which position.
                  calls.Arg<int>("menu")(i);
                  menu.Item("Abrir con…", {});
                }};
  }
  void mount() {
    h.Mount([this] { m.Body(view()).Key("body"); }, QSize(700, 500));
  }
};

// With everything switched on, the order is mailing list, invitations, encryption, blocked
// content. Removing some of the notices must leave the rest in the same order.
TEST(Body, NoticesInOrder) {
  BodyFixture f;
  f.list.Set(true);
  f.encrypted.Set(true);
  f.blocked.Set(true);
  f.invitations = 2;
  f.mount();
  EXPECT_EQ(f.h.ChildKeys("body/content"),
            (std::vector<std::string>{"list", "invite-0", "invite-1", "encrypted", "blocked"}));
  EXPECT_EQ(f.h.Text("body/list/text"), "Este mensaje es de una lista de correo.");
  EXPECT_EQ(f.h.Text("body/encrypted/text"), "Este mensaje está cifrado con OpenPGP.");
  EXPECT_FALSE(f.h.Exists("body/encrypted/actions"));
  EXPECT_EQ(f.h.Text("body/blocked/text"), "Se ha bloqueado el contenido remoto para proteger tu privacidad.");
  f.h.Click("body/unsubscribe");
  f.h.Click("body/blocked/load");
  f.h.Click("body/blocked/always");
  // "load" comes from the mount itself. The two buttons of the blocked notice share one callback:
  // loading once passes false and loading always passes true.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"load", "unsubscribe", "remote:false", "remote:true"}));
  f.encrypted.Set(false);
  f.list.Set(false);
  f.h.Flush();
  EXPECT_EQ(f.h.ChildKeys("body/content"), (std::vector<std::string>{"invite-0", "invite-1", "blocked"}));
}

// The web view element exists only while the handle is not null. A new height or corner radius
// changes the element in place, and a new handle must show up in the element found afterwards.
TEST(Body, WebViewAtItsHeightFollowedAndReplaced) {
  BodyFixture f;
  f.mount();
  EXPECT_FALSE(f.h.Exists("body/web"));
  auto first = std::make_shared<ui::WebViewStandIn>();
  f.web.Set(first);
  f.h.Flush();
  ASSERT_TRUE(f.h.Exists("body/web"));
  // The cast is unchecked and relies on the key "web" belonging to a WebViewElement.
  auto* el = static_cast<ui::WebViewElement*>(f.h.Find("body/web"));
  EXPECT_EQ(el->View(), first);
  EXPECT_EQ(f.h.Rect("body/web").h, 120);
  // The body takes 32 px of the 700 px window as horizontal space around the content, which leaves
  // 668.
  EXPECT_EQ(f.h.Rect("body/web").w, 700 - 32);
  // HTML content gets corners of 8; plain text, after the html signal turns false, gets square
  // ones.
  EXPECT_EQ(f.h.Style("body/web").radius->at(0), 8);
  f.height.Set(340);
  f.html.Set(false);
  f.h.Flush();
  EXPECT_EQ(f.h.Rect("body/web").h, 340);
  EXPECT_EQ(f.h.Style("body/web").radius->at(0), 0);
  EXPECT_EQ(f.h.Find("body/web"), el);  // the same element while the handle stays

  auto second = std::make_shared<ui::WebViewStandIn>();
  f.web.Set(second);
  f.h.Flush();
  EXPECT_EQ(static_cast<ui::WebViewElement*>(f.h.Find("body/web"))->View(), second);
  // The height comes from its own signal, so the replacement view starts at 340 and not at the
  // initial 120.
  EXPECT_EQ(f.h.Rect("body/web").h, 340);
  f.web.Set(nullptr);
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("body/web"));
}

// The quote button is drawn only when there is a quote. Its label names the action a click would
// perform, so it changes with ShowQuote.
TEST(Body, QuoteToggleAndTranslation) {
  BodyFixture f;
  f.web.Set(std::make_shared<ui::WebViewStandIn>());
  f.files.Set({file("2", "a.pdf")});
  f.mount();
  EXPECT_FALSE(f.h.Exists("body/quote"));
  f.hasQuote.Set(true);
  f.h.Flush();
  EXPECT_FALSE(f.h.Checked("body/quote"));
  EXPECT_EQ(f.h.AccessibleName("body/quote"), "Mostrar el texto citado");
  EXPECT_EQ(f.h.Tooltip("body/quote"), "Mostrar el texto citado");
  // It is exposed as a button with a pressed state, which is why both the role and the state are
  // checked.
  EXPECT_EQ(ui::AccessibleRole(f.h.Find("body/quote")), QAccessible::Button);
  f.showQuote.Set(true);
  f.h.Flush();
  EXPECT_TRUE(f.h.Checked("body/quote"));
  EXPECT_TRUE(ui::AccessibleState(f.h.Find("body/quote")).pressed);
  EXPECT_EQ(f.h.AccessibleName("body/quote"), "Ocultar el texto citado");
  f.h.Click("body/quote");
  // The click only reports; nothing here flips showQuote, as that is left to the owner of the
  // signal.
  EXPECT_EQ(f.calls.Log().back(), "quote");

  f.translated.Set(true);
  f.h.Flush();
  // The translation takes the place of both the web view and the quote button, although web and
  // hasQuote are still set. The attachments stay.
  EXPECT_EQ(f.h.ChildKeys("body/content"), (std::vector<std::string>{"translation", "attachments"}));
}

TEST(Body, AttachmentChipsAndSaveAll) {
  BodyFixture f;
  f.files.Set({file("2", "informe.pdf")});
  f.mount();
  // A single file has no "save all" button; it appears with the list of three.
  EXPECT_EQ(f.h.ChildKeys("body/attachments"), std::vector<std::string>{"2"});
  EXPECT_EQ(f.h.AccessibleName("body/2/open"), "Abrir informe.pdf");
  EXPECT_EQ(f.h.Tooltip("body/2/open"), "Abrir");
  EXPECT_EQ(f.h.Text("body/2/size"), "12 kB");
  EXPECT_EQ(f.h.Tooltip("body/2/save"), "Guardar…");
  EXPECT_EQ(f.h.Foreground("body/2/icon"), ui::CurrentTheme().Resolve(Color(Role::Accent)));

  f.files.Set({file("2", "informe.pdf"), file("3", "<b>foto</b>.png"), file("5", "datos.zip")});
  f.h.Flush();
  EXPECT_EQ(f.h.ChildKeys("body/attachments"), (std::vector<std::string>{"2", "3", "5", "save-all"}));
  EXPECT_EQ(f.h.Text("body/save-all"), "Guardar los 3");
  EXPECT_EQ(f.h.Tooltip("body/save-all"), "Guardar todos los adjuntos en una carpeta…");
  // Names come from the sender, so tags in them have to be drawn as plain characters.
  EXPECT_EQ(f.h.Shown("body/3/name"), "<b>foto</b>.png");
  f.h.Click("body/5/open");
  f.h.Click("body/3/save");
  f.h.Click("body/save-all");
  EXPECT_EQ(f.h.ContextMenu("body/3").Outline(), "Abrir con…\n");
  // The callbacks get positions, not IDs: the chip with ID 5 is third in the list, so it logs
  // "open:2", and ID 3 logs 1 for both its save and its menu. "load" appears once, so changing the
  // attachments did not run Load again.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"load", "open:2", "save:1", "saveall", "menu:1"}));

  f.files.Set({});
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("body/attachments"));
}

// A chip looks up the current position of its attachment when it is used, instead of keeping the
// position it was built with. If the attachment is gone, its buttons and menu do nothing.
TEST(Body, ChipOfAnAttachmentNoLongerListedCallsNothing) {
  BodyFixture f;
  f.files.Set({file("2", "a.pdf"), file("3", "b.pdf")});
  f.mount();
  // These pointers are used only before the next Flush, while the old chip is still in the tree;
  // the rebuild may destroy the elements.
  ui::Element* open = f.h.Find("body/3/open");
  ui::Element* save = f.h.Find("body/3/save");
  ASSERT_TRUE(open && save);
  auto menu = f.h.Find("body/3")->MenuFiller();
  // The list changes under the chip before its row is rebuilt.
  f.files.Update([](std::vector<model::Attachment>& v) { v.erase(v.begin() + 1); });
  f.calls.Clear();
  open->Click();
  save->Click();
  ui::Menu m;
  menu(m);
  EXPECT_TRUE(m.Empty());
  EXPECT_TRUE(f.calls.Log().empty());
  f.h.Flush();
  // And an earlier chip follows its attachment's new position.
  f.files.Update([](std::vector<model::Attachment>& v) { v.insert(v.begin(), file("9", "c.pdf")); });
  f.h.Flush();
  f.h.Click("body/2/open");
  // With "9" put in front, the attachment with ID 2 moves from position 0 to 1. A position fixed
  // when the chip was built would have logged "open:0".
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"open:1"});
}

// A failed read inside Load replaces the whole content with the error and a retry button.
TEST(Body, LoadFailureShowsTheErrorAndBuildsAgain) {
  BodyFixture f;
  ui::Signal<bool> fail{true};
  BodyView v = f.view();
  // Reading the async value inside Load is what brings its failure to the body. The task takes the
  // signal as its input, so it succeeds once fail is false.
  v.Load = [&fail] {
    auto body = ui::MakeAsync<bool, int>(fail.Reader(), [](const base::Context&, const bool& bad) -> base::Result<int> {
      if (bad) return base::Fail(base::Error("parte dañada"));
      return 1;
    });
    body.Read();
  };
  f.files.Set({file("2", "a.pdf")});
  f.h.Mount([&] { f.m.Body(v).Key("body"); });
  EXPECT_EQ(f.h.Text("body/failed/error"), "No se pudo cargar el mensaje: parte dañada");
  // The attachment is already in the list, but it is not drawn while the error is up.
  EXPECT_FALSE(f.h.Exists("body/attachments"));
  // Cleared before the retry, so that building again finds a load that works.
  fail.Set(false);
  f.h.Click("body/failed/retry");
  EXPECT_FALSE(f.h.Exists("body/failed"));
  EXPECT_TRUE(f.h.Exists("body/2"));
}

TEST(Invitation, LinesAnswersAndKeys) {
  struct Case {
    model::Invitation inv;
    // The expected keys of the card's lines, from top to bottom.
    std::vector<std::string> lines;
    const char* selected;  // status of the selected answer, "" for none
  };
  // The place line appears only with a location, but the time line is there even when Time is
  // empty, as in the last two cases. NEEDS-ACTION counts as no answer: it adds no answer line and
  // selects no button.
  const std::vector<Case> cases = {
      {{.Title = "Revisión", .Time = "05/01/2026 10:00 CET", .Organizer = "ana@example.org"},
       {"title", "time", "organizer", "answers"},
       ""},
      {{.Title = "Revisión",
        .Time = "05/01/2026 10:00 CET",
        .Location = "Sala 2",
        .Organizer = "ana@example.org",
        .Answer = "TENTATIVE",
        .AnswerDate = "02/01/2026"},
       {"title", "time", "place", "organizer", "answer", "answers"},
       "TENTATIVE"},
      {{.Title = "Revisión", .Organizer = "ana", .Answer = "ACCEPTED"},
       {"title", "time", "organizer", "answer", "answers"},
       "ACCEPTED"},
      {{.Title = "Revisión", .Organizer = "ana", .Answer = "NEEDS-ACTION"},
       {"title", "time", "organizer", "answers"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inv.Answer);
    ui::Harness h;
    ui::Calls calls;
    ui::Signal<model::Invitation> inv{c.inv};
    h.Mount([&] {
      // Joins the status and the button's label in one log entry, so "DECLINED/Rechazar" checks
      // both arguments at once.
      Invitation(1, inv.Reader(), [&](const std::string& s, const std::string& l) { calls.Fn(s + "/" + l)(); });
    });
    ASSERT_TRUE(h.Exists("invite-1"));
    std::vector<std::string> keys;
    // Goes up from the title to its column, because the check needs all the lines in their layout
    // order and not just whether each one exists.
    ui::Element* column = h.Find("invite-1/title")->LayoutParent();
    for (ui::Element* e : column->Children()) keys.push_back(e->KeyName());
    EXPECT_EQ(keys, c.lines);
    if (c.inv.Location.size()) {
      EXPECT_EQ(h.Text("invite-1/place"), "Lugar: Sala 2");
    }
    EXPECT_EQ(h.Text("invite-1/organizer"), "Organiza: " + c.inv.Organizer);
    for (const char* s : {"ACCEPTED", "TENTATIVE", "DECLINED"})
      EXPECT_EQ(ui::AccessibleState(h.Find(std::string("invite-1/") + s)).selected, std::string(s) == c.selected) << s;
    if (c.inv.Answer == "TENTATIVE") {
      // The date is added only when the invitation has one; the accepted case below has none and
      // its sentence ends without it.
      EXPECT_EQ(h.Text("invite-1/answer"), "Has respondido «quizás» a esta invitación el 02/01/2026.");
      EXPECT_EQ(h.Foreground("invite-1/answer"), ui::CurrentTheme().Resolve(Color(Role::Success)));
    }
    if (c.inv.Answer == "ACCEPTED") {
      EXPECT_EQ(h.Text("invite-1/answer"), "Has aceptado esta invitación.");
    }
    h.Click("invite-1/DECLINED");
    EXPECT_EQ(calls.Log(), std::vector<std::string>{"DECLINED/Rechazar"});
  }
}

// The card is mounted without an answer and must gain both the line and the selected button when
// the signal changes. The title shows its tags as plain text.
TEST(Invitation, FollowsTheRecordedAnswer) {
  ui::Harness h;
  ui::Signal<model::Invitation> inv{model::Invitation{.Title = "<b>Reunión</b>", .Organizer = "ana"}};
  h.Mount([&] { Invitation(0, inv.Reader(), {}); });
  EXPECT_EQ(h.Shown("invite-0/title"), "<b>Reunión</b>");
  EXPECT_FALSE(h.Exists("invite-0/answer"));
  inv.Update([](model::Invitation& i) { i.Answer = "DECLINED"; });
  h.Flush();
  EXPECT_EQ(h.Text("invite-0/answer"), "Has rechazado esta invitación.");
  EXPECT_TRUE(ui::AccessibleState(h.Find("invite-0/DECLINED")).selected);
}

TEST(Invitation, ANarrowCardWrapsItsAnswersWholeInsteadOfCuttingThem) {
  // Mounts the card in a column of the given width, in a window that stays at 700, and returns the
  // three button rectangles in a fixed order, so that index i means the same answer in both runs.
  auto widths = [](int width, std::vector<ui::RectF>& rects) {
    ui::Harness h;
    ui::Signal<model::Invitation> inv{model::Invitation{.Title = "Revisión del plan", .Organizer = "ana"}};
    h.Mount([&] { ui::Column(ui::Style().Width(static_cast<float>(width)), [&] { Invitation(0, inv.Reader(), {}); }); },
            QSize(700, 400));
    rects.clear();
    for (const char* s : {"ACCEPTED", "TENTATIVE", "DECLINED"}) rects.push_back(h.Rect(std::string("invite-0/") + s));
  };
  std::vector<ui::RectF> wide, narrow;
  widths(600, wide);
  widths(230, narrow);
  ASSERT_EQ(narrow.size(), 3u);
  // Equal widths mean that no button was squeezed to fit. The row wraps instead: at 600 the first
  // and last share one y, and at 230 the last is lower.
  for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(narrow[i].w, wide[i].w) << i;
  EXPECT_EQ(wide[2].y, wide[0].y);
  EXPECT_GT(narrow[2].y, narrow[0].y) << "the last answer goes below";
}

}  // namespace
}  // namespace ostrel::render
