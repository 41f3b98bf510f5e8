// Message bodies in real web views over the demo account: remote content
// stays blocked until allowed, trackers stay blocked always, and the page
// is drawn for a person to look at.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/mail_fixture_reader.h"
#include "app/reader/bodies.h"
#include "app/reader/reader_features.h"
#include "app/settings/preferences.h"
#include "net/http_server.h"
#include "ui/core/content_rules.h"
#include "ui/theme.h"

namespace ostrel::app {
namespace {

using testing::ReaderMail;

// A loopback server that counts the requests for each path.
class Counter {
 public:
  Counter() {
    auto s = net::HTTPServer::Start([this](const net::HTTPServerRequest& r) {
      std::lock_guard l(mu_);
      paths_.push_back(r.path);
      // A 1x1 GIF.
      static const char kGIF[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00"
                                 "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
      return net::HTTPServerResponse{200, "image/gif", std::string(kGIF, sizeof kGIF - 1), {}};
    });
    EXPECT_TRUE(s);
    srv_ = std::move(*s);
  }
  std::string URL() const { return srv_->URL(); }
  int count(const std::string& path) {
    std::lock_guard l(mu_);
    return static_cast<int>(std::count(paths_.begin(), paths_.end(), path));
  }
  size_t total() {
    std::lock_guard l(mu_);
    return paths_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::unique_ptr<net::HTTPServer> srv_;
};

std::string mailFrom(const mime::Address& from, const std::string& subject, const std::string& html,
                     std::vector<mime::File> files = {}) {
  mime::Outgoing o;
  o.From = from;
  o.To = {{"Alex Rivera", "alex@ostrel.example"}};
  o.Subject = subject;
  o.Text = "Hola";
  o.HTML = html;
  o.Attachments = std::move(files);
  return testing::demoMail(o);
}

std::string remoteHTML(const std::string& base) {
  return "<p>Hola Alex:</p><p>Te mando la foto del local y el plano.</p>"
         "<img src='" + base + "/foto.png' width='40' height='40' alt='foto'>"
         "<img src='" + base + "/tracker/pixel.gif' width='1' height='1'>"
         "<div style=\"background:url('" + base + "/fondo.png');height:20px\"></div><p>Un saludo,<br>Ana</p>";
}

// Waits for the body's page to report its height: by then it has loaded,
// and asked for everything it was going to ask for.
bool measured(ReaderMail& r, const std::shared_ptr<MessageBody>& b) {
  return r.f.until([&] { return b->height.Peek() != 120.f && b->height.Peek() != 0.f; });
}

TEST(BodiesWeb, RemoteContentTrackersAndTheSender) {
  Counter server;
  const mime::Address ana{"Ana Ruiz", "ana@example.org"};
  const std::string html = remoteHTML(server.URL());
  ReaderMail r({mailFrom(ana, "Foto del local", html), mailFrom(ana, "Otra foto", html),
                mailFrom({"Luis", "luis@example.net"}, "De Luis", html)},
               {}, true, {{"blockTrackers", "on"}});
  App& a = *r.app;
  auto rules = ui::ContentRules::Compile("test", R"([{"trigger":{"url-filter":"/tracker/"},"action":{"type":"block"}}])");
  ASSERT_TRUE(rules);
  a.preferences->trackerRules.Set(*rules);

  store::Message m = r.message("Foto del local");
  auto b = r.open(m);
  ASSERT_TRUE(b);
  ASSERT_TRUE(measured(r, b));
  std::string card = std::to_string(m.ID);
  EXPECT_TRUE(r.f.h.Exists(card + "/blocked"));
  EXPECT_EQ(server.total(), 0u) << "nothing remote loads while blocked";

  r.f.h.Click(card + "/load");
  ASSERT_TRUE(r.f.until([&] { return server.count("/foto.png") == 1; }));
  ASSERT_TRUE(measured(r, b));
  EXPECT_FALSE(r.f.h.Exists(card + "/blocked"));
  EXPECT_EQ(server.count("/tracker/pixel.gif"), 0);

  // "Siempre de este remitente" on the other message of that sender.
  store::Message next = r.message("Otra foto");
  auto nb = r.open(next);
  ASSERT_TRUE(nb);
  ASSERT_TRUE(measured(r, nb));
  r.f.h.Click(std::to_string(next.ID) + "/always");
  ASSERT_TRUE(r.f.until([&] { return a.Store()->RemoteAllowed("ana@example.org"); }));
  a.reader.close();
  r.f.h.Flush();
  int before = server.count("/foto.png");
  auto again = r.open(m);
  ASSERT_TRUE(again);
  ASSERT_TRUE(measured(r, again));
  EXPECT_FALSE(r.f.h.Exists(card + "/blocked"));
  EXPECT_EQ(server.count("/foto.png"), before + 1) << "loaded at once";

  store::Message luis = r.message("De Luis");
  auto lb = r.open(luis);
  ASSERT_TRUE(lb);
  ASSERT_TRUE(measured(r, lb));
  EXPECT_TRUE(r.f.h.Exists(std::to_string(luis.ID) + "/blocked"));
  EXPECT_EQ(server.count("/tracker/pixel.gif"), 0);
}

// The answer of a script in the body's view ("" when none came).
std::string evaluate(ReaderMail& r, const std::shared_ptr<MessageBody>& b, const std::string& script) {
  std::optional<std::string> out;
  b->web.Peek()->Evaluate(script, [&](std::string v) { out = std::move(v); });
  r.f.until([&] { return out.has_value(); });
  return out.value_or("");
}

// The next conversation's page comes in a view made ahead for it, never in
// one that showed the earlier mail: nothing of that mail, its text, its
// look or the remote content allowed for it, shows with the next one.
TEST(BodiesWeb, TheNextMailShowsNothingOfTheOneBefore) {
  Counter server;
  const std::string ana = "<div style='background:#ff0000;height:80px'></div><p>Texto de Ana</p>"
                          "<img src='" + server.URL() + "/ana.png' width='20' height='20'>";
  const std::string luis = "<p>Texto de Luis</p><img src='" + server.URL() + "/luis.png' width='20' height='20'>";
  ReaderMail r({mailFrom({"Ana Ruiz", "ana@example.org"}, "De Ana", ana),
                mailFrom({"Luis", "luis@example.net"}, "De Luis", luis)},
               {}, true);
  store::Message a = r.message("De Ana"), l = r.message("De Luis");
  auto first = r.open(a);
  ASSERT_TRUE(first);
  ASSERT_TRUE(measured(r, first));
  std::vector<std::weak_ptr<ui::WebView>> shownA{first->web.Peek()};
  r.f.h.Click(std::to_string(a.ID) + "/load");
  ASSERT_TRUE(r.f.until([&] { return server.count("/ana.png") == 1; }));
  shownA.push_back(first->web.Peek());
  // The reader is quiet: views are made ahead for the next pages, one a
  // turn, up to the four the reader keeps; read once all are made, so that
  // none is made between the two counts.
  ui::WebViewPool& pool = r.app->bodies->views();
  ASSERT_TRUE(r.f.until([&] { return pool.Spares() == 4; }));
  size_t spares = pool.Spares();

  // Pixels of Ana's red in a body's view as it is drawn now.
  auto red = [](const std::shared_ptr<MessageBody>& b) {
    QImage img = b->web.Peek()->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) == qRgb(255, 0, 0)) ++n;
    return n;
  };
  auto next = r.open(l);
  ASSERT_TRUE(next);
  // Handed over and not painted yet: nothing of Ana's is drawn or held.
  EXPECT_EQ(red(next), 0);
  EXPECT_EQ(evaluate(r, next, "document.documentElement.outerHTML").find("Ana"), std::string::npos);
  EXPECT_EQ(pool.Spares(), spares - 1) << "the page took a view made ahead";
  for (const auto& w : shownA) EXPECT_NE(w.lock(), next->web.Peek());
  ASSERT_TRUE(measured(r, next));
  const std::string text = evaluate(r, next, "document.body.innerText");
  EXPECT_NE(text.find("Texto de Luis"), std::string::npos) << text;
  EXPECT_EQ(text.find("Texto de Ana"), std::string::npos) << text;
  EXPECT_EQ(evaluate(r, next, "document.querySelectorAll('div[style*=\"ff0000\"]').length"), "0");
  EXPECT_TRUE(r.f.h.Exists(std::to_string(l.ID) + "/blocked"));
  EXPECT_EQ(server.count("/luis.png"), 0) << "Ana's allowance stays with Ana's card";
  // Painted: none of Ana's red.
  EXPECT_EQ(red(next), 0);
}

// The page has painted when it shows ink and looks the same three polls in a row.
bool painted(ReaderMail& r) {
  QImage last;
  int stable = 0;
  return r.f.until([&] {
    QImage img = r.f.h.Grab();
    stable = img == last ? stable + 1 : 0;
    last = std::move(img);
    return stable >= 3;
  });
}

// The message opened again in the light or the dark theme, once its page
// reported its height; null when it did not.
std::shared_ptr<MessageBody> openInTheme(ReaderMail& r, const store::Message& m, bool dark) {
  r.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
  r.app->reader.close();
  r.f.h.Flush();
  auto b = r.open(m);
  EXPECT_TRUE(b);
  if (!b || !measured(r, b)) return nullptr;
  return b;
}

// A short plain body with an invitation: the page reports the height of its
// text, not that of the view it was first given, so no empty band follows it.
TEST(BodiesWeb, AShortBodyIsAsTallAsItsText) {
  const std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Northwind//Calendar//ES\r\nMETHOD:REQUEST\r\n"
      "BEGIN:VEVENT\r\nUID:plan-7@northwind.example\r\nSEQUENCE:0\r\nDTSTAMP:20260101T090000Z\r\n"
      "DTSTART:20260108T090000Z\r\nDTEND:20260108T100000Z\r\nSUMMARY:Revisión del plan\r\n"
      "ORGANIZER;CN=Maya Chen:mailto:maya.chen@northwind.example\r\n"
      "ATTENDEE;CN=Alex Rivera;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:alex@ostrel.example\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  mime::Outgoing o;
  o.From = {"Maya Chen", "maya.chen@northwind.example"};
  o.To = {{"Alex Rivera", "alex@ostrel.example"}};
  o.Subject = "Invitación: Revisión del plan";
  o.Text = "Maya Chen te invita a una reunión.";
  o.Attachments.push_back({"invite.ics", "text/calendar; method=REQUEST; charset=UTF-8", ics, ""});
  ReaderMail r({testing::demoMail(o)}, {}, true);
  store::Message m = r.message("Invitación: Revisión del plan");
  const std::string card = std::to_string(m.ID);
  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true}) {
    auto b = openInTheme(r, m, dark);
    ASSERT_TRUE(b);
    ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists(card + "/invite-0/answers"); }));
    ASSERT_TRUE(painted(r));
    // One line of text with the page's margins.
    EXPECT_LT(b->height.Peek(), 70.f);
    EXPECT_GT(b->height.Peek(), 10.f);
    EXPECT_TRUE(r.f.h.Screenshot(dir + (dark ? "/invitation-web-dark.png" : "/invitation-web-light.png")));
  }
}

TEST(BodiesWeb, Screenshots) {
  const std::string html =
      "<p>Hola Alex:</p><p>Te mando el presupuesto revisado. Los cambios principales están en la partida de "
      "<b>mobiliario</b> y en la de <a href='https://example.org/plan'>iluminación</a>, que baja un 12&nbsp;%.</p>"
      "<ul><li>Mesas: 4.200&nbsp;€</li><li>Sillas: 2.950&nbsp;€</li></ul>"
      "<img src='https://img.example.org/logo.png' width='120' height='30' alt='logo'>"
      "<p>¿Lo vemos el jueves?</p><p>Un saludo,<br>Ana</p>";
  std::vector<mime::File> files = {{"presupuesto.pdf", "application/pdf", demo::FakePDF("Presupuesto"), ""},
                                   {"plano del local.png", "image/png", "PNGDATA", ""}};
  ReaderMail r({mailFrom({"Ana Ruiz", "ana@example.org"}, "Presupuesto revisado", html, files)}, {}, true);
  store::Message m = r.message("Presupuesto revisado");
  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true}) {
    ASSERT_TRUE(openInTheme(r, m, dark));
    EXPECT_TRUE(r.f.h.Exists(std::to_string(m.ID) + "/blocked"));
    EXPECT_TRUE(r.f.h.Exists(std::to_string(m.ID) + "/attachments"));
    ASSERT_TRUE(painted(r));
    EXPECT_TRUE(r.f.h.Screenshot(dir + (dark ? "/body-dark.png" : "/body-light.png")));
  }

  // Printing goes through the page's own print: here into a PDF file. The
  // test waits for the print's end, not for the file: the engine may still be
  // writing when the file appears, and the views must outlive it.
  std::string pdf = r.f.dir.file("presupuesto.pdf");
  std::optional<bool> printed;
  r.app->features->printMessage(m, pdf, [&](bool ok) { printed = ok; });
  ASSERT_TRUE(r.f.until([&] { return printed.has_value(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(*printed);
  ASSERT_GT(std::filesystem::file_size(pdf), 4u);
  std::ifstream in(pdf, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "%PDF");
}

}  // namespace
}  // namespace ostrel::app
