// A conversation drawn to PNG files in light and dark for a person to look
// at, with real web views showing sanitised bodies: the conversation header,
// a folded card, the folded run, an open card with its details and an active
// card with notices, an invitation, the quote toggle and attachments.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "app/accounts/views/avatar.h"
#include "app/common/views/mail_drawn_icons.h"
#include "app/mail/views/mail_views.h"
#include "mime/html_viewer.h"
#include "app/common/views/shots.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"
#include "ui/webview/qt.h"

#ifndef OSTREL_RENDER_SHOT_DIR
#define OSTREL_RENDER_SHOT_DIR "."
#endif

namespace ostrel::render {
namespace {

// Besides ordinary text it carries what sanitising has to deal with: a style block, a link, a
// remote 1x1 image and a script. It reaches a web view only through PrepareHTML.
const char* kHTML = R"(<html><head><style>p{margin:0 0 10px}</style></head><body>
<p>Hola Ana:</p>
<p>Te mando el presupuesto revisado. Los cambios principales están en la partida de <b>mobiliario</b>
y en la de <a href="https://example.org/plan">iluminación</a>, que baja un 12&nbsp;%.</p>
<ul><li>Mesas: 4.200&nbsp;€</li><li>Sillas: 2.950&nbsp;€</li></ul>
<p>¿Lo vemos el jueves?</p><img src="https://tracker.example.org/p.gif" width="1" height="1">
<script>alert(1)</script><p>Un saludo,<br>Luis</p></body></html>)";

const char* kPlain = R"(<html><body><p>Perfecto, lo reviso esta tarde y te digo algo.</p></body></html>)";

// A real web view loaded with a sanitised page, and the height it reports.
struct Page {
  // Stays null when the view could not be made, so the test checks it before anything else uses
  // the page.
  ui::WebViewPtr view;
  // Zero until the page reports its size. The test waits for a value above zero, and the card
  // reads the same signal for its height.
  ui::Signal<float> height{0};
  // Means that loading ended, not that it went well: the handler ignores the result it is given.
  bool loaded = false;
  // The handlers capture this, so a Page must stay where it was built and not be copied or moved.
  Page(const char* html, bool dark) {
    // The viewer page is light in both themes; behind it until it paints, the same white.
    auto v = ui::NewWebView({.background = "#ffffff"});
    // A fatal assertion can't be used in a constructor, so the failure is recorded here and the
    // early return leaves view null for the caller to assert on.
    EXPECT_TRUE(v) << (v ? "" : v.error().Text());
    if (!v) return;
    view = *v;
    // The page passes its height through its title. Titles that hold no height give an empty
    // result and leave the signal alone. Both handlers are set before LoadHTML, so no early report
    // is lost.
    view->OnTitle([this](const std::string& t) {
      if (auto h = ui::HeightFromTitle(t)) height.Set(static_cast<float>(*h));
    });
    view->OnLoadFinished([this](bool) { loaded = true; });
    view->LoadHTML(mime::PrepareHTML(html, {}, false, dark, true).Page);
  }

  // True once the page shows ink and has looked the same for three polls in
  // a row: Chromium paints in tiles on its own time, after each resize too.
  bool painted() {
    QImage img = view->Widget()->grab().toImage();
    bool inked = false;
    // Looks at every second pixel of every second row and stops at the first that isn't white. The
    // mask drops alpha: 0xffffffff becomes 0xffffff and counts as blank.
    for (int y = 0; y < img.height() && !inked; y += 2)
      for (int x = 0; x < img.width() && !inked; x += 2) inked = (img.pixel(x, y) & 0xffffff) != 0xffffff;
    // A blank page or any changed pixel starts the count again. The first inked image differs from
    // the one before it and gives 0, so four equal grabs, counting 0, 1, 2, 3, are needed before
    // this returns true.
    stable = inked && img == last ? stable + 1 : 0;
    last = std::move(img);
    return stable >= 3;
  }
  QImage last;
  int stable = 0;
};

// Spreads one clock time over three fields: "08:02" gives "hoy, 08:02", "08:02" and "lunes, 5 de
// enero de 2026, 08:02". The recipients are the same for each message, and the flag and attachment
// marks are left for the caller.
model::MessageHeader head(int64_t id, std::string name, std::string address, std::string preview, std::string time) {
  model::MessageHeader h;
  h.ID = id;
  h.Name = std::move(name);
  h.Address = std::move(address);
  h.SeparateAddress = true;
  h.Preview = std::move(preview);
  h.Time = "hoy, " + time;
  h.ShortTime = time;
  h.FullTime = "lunes, 5 de enero de 2026, " + time;
  h.Recipients = "para mí, Luis";
  h.More = 3;
  // The second recipient has no name, so its address stands in as the display text.
  h.To = {{.Name = "Luis Martín", .Email = "luis@example.org", .Display = "Luis Martín"},
          {.Name = "", .Email = "compras@example.org", .Display = "compras@example.org"}};
  h.Cc = {{.Name = "Eva Sanz", .Email = "eva@example.org", .Display = "Eva Sanz"}};
  h.Many = true;
  return h;
}

// The initials are copied into the closure, but the colour is kept as a bare pointer, so pass a
// string literal or something that lives as long as the view.
void avatar(const std::string& initials, const char* color) {
  Avatar([initials, color] { return AvatarLook{.Initials = initials, .Color = ui::Hex(color)}; }, 32);
}

TEST(ReaderShots, ConversationInLightAndDark) {
  InBothThemes([&](ui::Harness& h, const std::string& dir, const std::string& mode) {
    SCOPED_TRACE(mode);
    Mail m = testing::DrawnIcons();
    const bool dark = mode == "dark";
    // The view closures below refer to these pages, so they are built before the view and stay in
    // place throughout.
    Page rich(kHTML, dark), plain(kPlain, dark);
    ASSERT_TRUE(rich.view && plain.view);
    // qWaitFor keeps the event loop running between checks. The load handlers need that; a plain
    // sleep would hold them back until the timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rich.loaded && plain.loaded; }, 60000));

    // The keys are message ids from Items. 11 and 12, the folded run, have no entry: if Message
    // were asked for one of them, heads[id] would quietly create an empty header.
    std::map<int64_t, model::MessageHeader> heads = {
        {10, head(10, "Ana Pérez", "ana@example.org", "Os paso la primera versión del presupuesto", "08:02")},
        {13, head(13, "Luis Martín", "luis@example.org", "Recibido, lo miro", "09:30")},
        {14, head(14, "Ana Pérez", "ana@example.org", "Perfecto, lo reviso esta tarde", "10:05")},
        {15, head(15, "Luis Martín", "luis@example.org", "Te mando el presupuesto revisado", "10:42")},
    };
    heads[13].Attachments = true;
    heads[15].Flagged = true;
    heads[15].Attachments = true;
    const std::vector<model::Attachment> files = {
        {.ID = "2",
         .Name = "presupuesto-revisado-enero-2026-version-final.pdf",
         .Size = "184 kB",
         .ContentType = "application/pdf"},
        {.ID = "3", .Name = "plano.png", .Size = "1,2 MB", .ContentType = "image/png"},
        {.ID = "4", .Name = "fotos.zip", .Size = "8,4 MB", .ContentType = "application/zip"},
    };
    // The times are finished text, shown without any date arithmetic. With an answer and its date
    // filled in, the picture shows an invitation already replied to.
    model::Invitation invite{.Title = "Revisión del presupuesto",
                             .Time = "08/01/2026 10:00 CET – 08/01/2026 11:00 CET",
                             .Location = "Sala 2",
                             .Organizer = "luis@example.org",
                             .Answer = "TENTATIVE",
                             .AnswerDate = "05/01/2026"};

    ReaderView v{
        .Thread = 7,
        .Items =
            [] {
              std::vector<ReaderItem> items;
              // Pairs each id with its position, from {10, 0} to {15, 5}.
              for (int i = 0; i < 6; ++i) items.push_back({10 + i, i});
              return items;
            },
        .Fold = [] { return std::pair<int, int>(1, 3); },
        .Load = [] {},
        .Header =
            [&m] {
              m.ConversationHeader(
                  [] {
                    return model::ConversationHeader{.AccountID = 1,
                                                     .Subject = "Presupuesto de la oficina",
                                                     .Tags = {{"Trabajo", "#2f855a"}, {"Urgente", "#c53030"}}};
                  },
                  [] { return std::string("ana@example.org"); }, [] { return true; },
                  [] { Avatar([] { return AvatarLook{.Initials = "A", .Color = ui::Hex("#0f766e")}; }, 16); });
            },
        .Summary = [] {},
        .ShowAll = [] {},
        .Message =
            [&](int64_t id) {
              // The id alone decides the state: 10 and 13 are folded, 14 is open but not active,
              // 15 is both open and active.
              const bool last = id == 15, open = id >= 14;
              // These closures copy id, open, last and the header because those end with this
              // call. The Content closures below may capture by reference, as they reach only
              // objects of the test body.
              MessageCardView c{
                  .Header = [h = heads[id]] { return h; },
                  .Open = [open] { return open; },
                  .Active = [last] { return last; },
                  .Details = [id] { return id == 14; },
                  .Avatar = [id] { avatar(id % 2 ? "LM" : "AP", id % 2 ? "#b45309" : "#3b82f6"); },
                  .HeaderMenu = [](ui::Menu&) {},
              };
              if (id == 14) {
                c.Content = [&] {
                  m.Body({.Load = [] {},
                          .HasQuote = [] { return true; },
                          .WebView = [&] { return plain.view; },
                          .Height = [&] { return plain.height.Get(); },
                          .Invitations = [] {}});
                };
              } else if (last) {
                // Turns the notices on together, with the quote present but hidden, so one picture
                // covers them and their order.
                c.Content = [&] {
                  m.Body({.Load = [] {},
                          .CanUnsubscribe = [] { return true; },
                          .Encrypted = [] { return true; },
                          .Blocked = [] { return true; },
                          .HasQuote = [] { return true; },
                          .ShowQuote = [] { return false; },
                          .HTML = [] { return true; },
                          .WebView = [&] { return rich.view; },
                          .Height = [&] { return rich.height.Get(); },
                          .Attachments = [files] { return files; },
                          .Invitations = [&] { Invitation(0, [invite] { return invite; }, {}); }});
                };
              }
              // Folded cards get here with Content unset, since only 14 and 15 were given a body.
              m.MessageCard(id, c);
            },
    };
    h.Mount(
        [&] { ui::Column(ui::Style().FullSize().Background(ui::Color(ui::Role::Background)), [&] { m.Reader(v); }); },
        QSize(820, 1500));
    // Heights arrive from the pages after mounting. The flush that follows lets the cards take
    // them, and as that can resize the views, the wait for paint has to come later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rich.height.Peek() > 0 && plain.height.Peek() > 0; }, 60000));
    h.Flush();
    // Chromium paints on its own time: wait until both pages show their text.
    // "&": both pages are polled each time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rich.painted() & plain.painted(); }, 30000));
    h.Flush();
    EXPECT_TRUE(h.Exists("15/web"));
    // The mode is part of the name, so the second theme does not overwrite the first one's
    // picture.
    EXPECT_TRUE(h.Screenshot(dir + "/conversation-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
