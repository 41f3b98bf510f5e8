// Message bodies in the application with stand-in web views: the page and
// its rebuilds, heights, links, remote content, printing and zoom.
#include "app/reader/bodies.h"

#include <gtest/gtest.h>

#include "app/mail_fixture_reader.h"
#include "app/reader/reader_features.h"
#include "ui/theme.h"

namespace ostrel::app {
namespace {

using testing::DesktopRecorder;
using testing::ReaderMail;

const mime::Address kAna{"Ana Ruiz", "ana@example.org"};
const mime::Address kMe{"Alex Rivera", "alex@ostrel.example"};

// Gives the mail a plain text alternative beside the HTML. The text is a fixed word, so content
// found in a page must come from the HTML part.
std::string htmlMail(const std::string& subject, const std::string& html, const mime::Address& from = kAna) {
  mime::Outgoing o;
  o.From = from;
  o.To = {kMe};
  o.Subject = subject;
  o.Text = "texto";
  o.HTML = html;
  return testing::demoMail(o);
}

// HTML stays empty, which makes the message a plain one: its page takes the theme's surface
// colour, where an HTML page is white.
std::string textMail(const std::string& subject, const std::string& text) {
  mime::Outgoing o;
  o.From = kAna;
  o.To = {kMe};
  o.Subject = subject;
  o.Text = text;
  return testing::demoMail(o);
}

// Bodies are compared by identity, so a new object counts as a new page even with equal content.
// The other cases change one field each, to show that none of them can be left out of the
// comparison without keeping an outdated page on screen.
TEST(SamePage, ComparesWhatThePageDependsOn) {
  auto body = std::make_shared<const data::Body>();
  PageKey a;
  a.Body = body;
  a.Message = 7;
  a.Surface = {1, 2, 3, 255};
  PageKey b = a;
  b.Previous = std::make_shared<const data::BodyDocument>();
  b.Source.Subject = "otro";
  EXPECT_TRUE(samePage(a, b)) << "the previous document and the message record do not count";
  struct Case {
    const char* what;
    std::function<void(PageKey&)> change;
  } cases[] = {
      {"another body object with the same content", [](PageKey& k) { k.Body = std::make_shared<const data::Body>(); }},
      {"message", [](PageKey& k) { k.Message = 8; }},
      {"zoom", [](PageKey& k) { k.Options.Style.Zoom = 110; }},
      {"font", [](PageKey& k) { k.Options.Style.Font = "Georgia"; }},
      {"size", [](PageKey& k) { k.Options.Style.Size = 16; }},
      {"dark", [](PageKey& k) { k.Options.Dark = true; }},
      {"blocking", [](PageKey& k) { k.Options.Blocking = true; }},
      {"quote", [](PageKey& k) { k.Options.ShowQuote = true; }},
      {"remote", [](PageKey& k) { k.Options.Remote = true; }},
      {"rules", [](PageKey& k) { k.Rules = *ui::ContentRules::Compile("t", "[]"); }},
      {"surface", [](PageKey& k) { k.Surface = {1, 2, 4, 255}; }},
  };
  for (const Case& c : cases) {
    // Starts from a fresh copy of the base key, so a case can't pass because of a change made by
    // an earlier one.
    PageKey k = a;
    c.change(k);
    EXPECT_FALSE(samePage(a, k)) << c.what;
  }
  // The flag picks white whatever the surface is. Without it the surface is written as two
  // lower-case hex digits per channel with alpha left out: 0x10, 0x2a, 0xff gives "#102aff".
  EXPECT_EQ(pageBackground(true, {0x10, 0x20, 0x30, 255}), "#ffffff");
  EXPECT_EQ(pageBackground(false, {0x10, 0x2a, 0xff, 255}), "#102aff");
}

// Zero, negative numbers, letters and a space after the colon give no height, and neither does a
// title without the prefix. Large values have two outcomes: 150000 is cut to 100000, but 1000001
// is refused outright.
TEST(ReportedHeight, TitlesOfThePage) {
  struct Case {
    std::string title;
    std::optional<float> want;
  } cases[] = {
      {"ostrel-height:640", 640.f},     {"ostrel-height:0", std::nullopt},
      {"ostrel-height:abc", std::nullopt}, {"ostrel-height:150000", 100000.f},
      {"ostrel-height:1000001", std::nullopt}, {"Factura", std::nullopt},
      {"ostrel-height:-5", std::nullopt}, {"ostrel-height: 640", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reportedHeight(c.title), c.want) << c.title;
}

// A web address needs a user action to reach the browser, while mailto opens the composer either
// way. Schemes are matched by exact case, so "HTTPS:" and "MAILTO:" lead nowhere, as do the other
// schemes in the table.
TEST(LinkAction, EveryAddressAndWhoStartedIt) {
  struct Case {
    std::string url;
    bool user;
    LinkAction want;
  } cases[] = {
      {"https://example.org/a", true, LinkAction::Browser},
      {"http://example.org/a", true, LinkAction::Browser},
      {"https://example.org/a", false, LinkAction::None},
      {"mailto:ana@example.org", true, LinkAction::Composer},
      {"mailto:ana@example.org", false, LinkAction::Composer},
      {"MAILTO:ana@example.org", true, LinkAction::None},
      {"HTTPS://example.org", true, LinkAction::None},
      {"data:text/html,<b>x</b>", true, LinkAction::None},
      {"about:blank", true, LinkAction::None},
      {"javascript:alert(1)", true, LinkAction::None},
      {"file:///etc/passwd", true, LinkAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(linkAction(c.url, c.user), c.want) << c.url << " " << c.user;
}

TEST(Bodies, PagesHeightsAndRebuilds) {
  ReaderMail r({htmlMail("Presupuesto", "<p>Hola <b>Alex</b></p>"), textMail("Texto plano", "Hola, Alex.")});
  App& a = *r.app;

  auto plain = r.open(r.message("Texto plano"));
  ASSERT_TRUE(plain);
  ui::WebViewStandIn* v = r.shown(plain);
  ASSERT_TRUE(v);
  // Resolved from the theme in force, so the expected background follows the theme's own colour
  // and not a value fixed in the test.
  ui::Rgba surface = ui::CurrentTheme().Resolve(ui::Color(ui::Role::Surface));
  EXPECT_EQ(v->Options().background, pageBackground(false, surface));
  EXPECT_TRUE(v->Options().reportHeight);
  ASSERT_EQ(v->Loads().size(), 1u);
  EXPECT_NE(v->Loads()[0].find("Hola, Alex."), std::string::npos);
  EXPECT_EQ(plain->height.Peek(), 120.f) << "a new page starts at 120 until it reports";

  // Heights: valid reports only, the tallest cut to 100,000.
  v->SetTitle("ostrel-height:640");
  r.f.h.Flush();
  EXPECT_EQ(plain->height.Peek(), 640.f);
  // A zero, a word and an ordinary title each leave the last valid height, 640, in place.
  for (std::string bad : {"ostrel-height:0", "ostrel-height:letras", "Hola"}) {
    v->SetTitle(bad);
    r.f.h.Flush();
    EXPECT_EQ(plain->height.Peek(), 640.f) << bad;
  }
  v->SetTitle("ostrel-height:150000");
  r.f.h.Flush();
  EXPECT_EQ(plain->height.Peek(), 100000.f);

  // A zoom step builds a new page in a new view; the old view's reports
  // are dropped, the height stays until the new page reports.
  size_t made = r.views.size();
  // Holds the old view after the reader has dropped it, so that it can still send a late report
  // below, and so that the new view can't be given the same address.
  auto old = r.views.back();
  a.features->zoomMessage(10);
  ASSERT_TRUE(r.f.until([&] { return r.views.size() > made; }));
  ui::WebViewStandIn* nv = r.shown(plain);
  ASSERT_NE(nv, old.get());
  // The zoom goes from 100 to 110 percent, which the page's style writes as a factor of 1.1.
  EXPECT_NE(nv->Loads()[0].find("html{zoom:1.1}"), std::string::npos);
  EXPECT_EQ(plain->height.Peek(), 100000.f);
  old->SetTitle("ostrel-height:300");
  r.f.h.Flush();
  EXPECT_EQ(plain->height.Peek(), 100000.f);

  // The theme rebuilds too.
  made = r.views.size();
  r.f.h.SetTheme(ui::Theme::Dark());
  ASSERT_TRUE(r.f.until([&] { return r.views.size() > made; }));
  // Read again after the switch, since the value resolved earlier belongs to the previous theme.
  ui::Rgba dark = ui::CurrentTheme().Resolve(ui::Color(ui::Role::Surface));
  EXPECT_EQ(r.shown(plain)->Options().background, pageBackground(false, dark));

  // An HTML message is on white in either theme.
  auto html = r.open(r.message("Presupuesto"));
  ASSERT_TRUE(html);
  EXPECT_EQ(r.shown(html)->Options().background, "#ffffff");
  EXPECT_FALSE(a.reader.bodies.Peek().count(plain->message)) << "the other conversation's body is gone";
}

// The heights of a conversation's pages are given together, once every page
// has reported, so the reader is laid out once for them; a page that does
// not report holds the others only a moment; later reports go at once.
TEST(Bodies, AConversationsHeightsAreGivenTogether) {
  // Builds a chain of replies: plan2 answers plan1 and plan3 answers plan2. The reply headers are
  // what join the three mails into one conversation, which is then opened by its thread ID.
  auto mail = [](const std::string& id, const std::string& parent, const std::string& text) {
    mime::Outgoing o;
    o.From = kAna;
    o.To = {kMe};
    o.Subject = parent.empty() ? "Plan" : "Re: Plan";
    o.MessageID = id;
    o.InReplyTo = parent;
    if (!parent.empty()) o.References = {parent};
    o.HTML = "<p>" + text + "</p>";
    return testing::demoMail(o);
  };
  ReaderMail r({mail("plan1@example.org", "", "Uno"), mail("plan2@example.org", "plan1@example.org", "Dos"),
                mail("plan3@example.org", "plan2@example.org", "Tres")});
  App& a = *r.app;
  store::Message first = r.message("Plan");
  a.reader.open(first.ThreadID);
  std::vector<std::shared_ptr<MessageBody>> bodies;
  // Runs until three messages each have a body with a web view. Messages may arrive between
  // rounds, so the cards are expanded again each time, and the list is cleared first so that a
  // body isn't collected twice.
  ASSERT_TRUE(r.f.until([&] {
    for (const auto& m : a.reader.messages.Peek()) a.reader.expanded.Add(m.ID);
    bodies.clear();
    for (const auto& [id, b] : a.reader.bodies.Peek())
      if (b && b->web.Peek()) bodies.push_back(b);
    return a.reader.messages.Peek().size() == 3 && bodies.size() == 3;
  }));
  auto heights = [&] {
    std::vector<float> out;
    for (const auto& b : bodies) out.push_back(b->height.Peek());
    return out;
  };
  r.shown(bodies[0])->SetTitle("ostrel-height:300");
  r.shown(bodies[1])->SetTitle("ostrel-height:400");
  r.f.h.Flush();
  // Two of three pages have reported, yet the cards still have the starting height of 120.
  // Applying 300 and 400 now would lay the reader out once more when the third arrives.
  EXPECT_EQ(heights(), (std::vector<float>{120, 120, 120})) << "the third page has not reported";
  r.shown(bodies[2])->SetTitle("ostrel-height:500");
  r.f.h.Flush();
  EXPECT_EQ(heights(), (std::vector<float>{300, 400, 500}));
  // The first round is complete by now, so 400 becomes 450 without waiting for the other two
  // pages.
  r.shown(bodies[1])->SetTitle("ostrel-height:450");
  r.f.h.Flush();
  EXPECT_EQ(heights(), (std::vector<float>{300, 450, 500})) << "every page reported: at once";

  // A zoom step gives every card a new page; the two that report wait for
  // the silent one only a moment.
  size_t made = r.views.size();
  a.features->zoomMessage(10);
  // Waits for one new view per card, three in all. Sending titles earlier could reach a view that
  // is about to be replaced, whose reports are dropped.
  ASSERT_TRUE(r.f.until([&] { return r.views.size() == made + 3; }));
  r.shown(bodies[0])->SetTitle("ostrel-height:330");
  r.shown(bodies[2])->SetTitle("ostrel-height:550");
  r.f.h.Flush();
  EXPECT_EQ(heights(), (std::vector<float>{300, 450, 500}));
  // Once 60 ms have passed the wait is over and the reported heights, 330 and 550, are applied.
  // The silent card keeps 450 from its previous page.
  r.f.advance(std::chrono::milliseconds(60));
  EXPECT_EQ(heights(), (std::vector<float>{330, 450, 550}));
}

TEST(Bodies, LinksNeverLoadAndGoWhereTheyShould) {
  DesktopRecorder desktop;
  ReaderMail r({htmlMail("Enlaces", "<p><a href='https://example.org/plan'>plan</a></p>")});
  auto b = r.open(r.message("Enlaces"));
  ASSERT_TRUE(b);
  ui::WebViewStandIn* v = r.shown(b);
  struct Case {
    std::string url;
    bool user;
  } cases[] = {
      {"https://example.org/plan", true}, {"https://example.org/script", false},
      {"mailto:ana@example.org?subject=Hola", true}, {"MAILTO:ana@example.org", true},
      {"data:text/html,<b>x</b>", true}, {"about:blank#x", true},
      {"javascript:alert(1)", true}, {"file:///etc/passwd", true},
  };
  // Navigation is refused for each address, including those that are acted on: the page stays and
  // the address is handed to the browser or the composer instead. Of these eight, the https link
  // the user clicked and the lower-case mailto have an effect.
  for (const Case& c : cases) EXPECT_FALSE(v->Navigate(c.url, c.user)) << c.url;
  // A request for a new window follows the same rule on schemes: https goes to the browser, file
  // is ignored.
  v->RequestWindow("https://example.org/ventana");
  v->RequestWindow("file:///etc/passwd");
  r.f.h.Flush();
  // Two opens are expected, the clicked link and the requested window. Comparing the full list
  // afterwards shows that none of the other addresses got through.
  ASSERT_TRUE(r.f.until([&] { return desktop.opened().size() == 2; }));
  EXPECT_EQ(desktop.opened(), (std::vector<std::string>{"https://example.org/plan", "https://example.org/ventana"}));
  EXPECT_EQ(r.f.composed, std::vector<std::string>{"mailto:ana@example.org?subject=Hola"});
  EXPECT_EQ(v->Loads().size(), 1u) << "the page stays as it was";
}

TEST(Bodies, RemoteContentForThisCardOrTheSender) {
  const std::string remote = "<p>Hola</p><img src='https://img.example.org/foto.png' width='20' height='20'>";
  ReaderMail r({htmlMail("Con imagen", remote), htmlMail("Otra de Ana", remote),
                htmlMail("De Luis", remote, {"Luis", "luis@example.net"})});
  App& a = *r.app;
  store::Message m = r.message("Con imagen");
  auto b = r.open(m);
  ASSERT_TRUE(b);
  // The controls of a card are found under its message ID, as in "<ID>/blocked".
  std::string card = std::to_string(m.ID);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists(card + "/blocked"); }));
  EXPECT_TRUE(ui::Untrack([&] { return b->page.Value()->Page.Document.HasRemote; }));

  // Loading for one card sets a flag on its body and builds a new page, hence the wait for another
  // view.
  size_t made = r.views.size();
  r.f.h.Click(card + "/load");
  ASSERT_TRUE(r.f.until([&] { return r.views.size() > made; }));
  EXPECT_FALSE(r.f.h.Exists(card + "/blocked"));
  EXPECT_TRUE(b->loadRemote.Peek());

  // "Siempre de este remitente": that sender's next message loads at once;
  // another sender's stays blocked.
  store::Message next = r.message("Otra de Ana");
  auto nb = r.open(next);
  ASSERT_TRUE(nb);
  std::string nextCard = std::to_string(next.ID);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists(nextCard + "/always"); }));
  r.f.h.Click(nextCard + "/always");
  // The permission is stored by sender address, so it outlives the open conversation. Waiting for
  // it here keeps the next open from running before it is saved.
  ASSERT_TRUE(r.f.until([&] { return a.Store()->RemoteAllowed("ana@example.org"); }));
  // Closing drops the bodies, so the message opened next gets a new one. Its own load flag is off
  // again, and remote() is true purely through the sender's permission.
  a.reader.close();
  r.f.h.Flush();
  auto again = r.open(r.message("Con imagen"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->loadRemote.Peek());
  EXPECT_TRUE(again->remote());
  EXPECT_FALSE(r.f.h.Exists(card + "/blocked"));
  // Luis writes from another address, so the permission given to Ana doesn't apply and the notice
  // is shown again.
  store::Message luis = r.message("De Luis");
  auto lb = r.open(luis);
  ASSERT_TRUE(lb);
  EXPECT_FALSE(lb->remote());
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists(std::to_string(luis.ID) + "/blocked"); }));
}

TEST(Bodies, PrintingAndZoomSteps) {
  ReaderMail r({textMail("Imprimir", "Para imprimir.")});
  App& a = *r.app;
  store::Message m = r.message("Imprimir");
  a.features->printMessage(m, "/tmp/nothing.pdf");  // not open: nothing
  auto b = r.open(m);
  ASSERT_TRUE(b);
  a.features->printMessage(m, r.f.dir.file("m.pdf"));
  // A single entry shows that the call made before the message was open left no print behind.
  EXPECT_EQ(r.shown(b)->Prints(), std::vector<std::string>{r.f.dir.file("m.pdf")});

  struct Step {
    // Traced from 100: 110, 120, back to 110, and then a step of 0 returns to 100.
    int step, want;
  } steps[] = {{10, 110}, {10, 120}, {-10, 110}, {0, 100}};
  for (const Step& s : steps) {
    a.features->zoomMessage(s.step);
    EXPECT_EQ(a.reader.zoom.Peek(), s.want) << s.step;
  }
  // Twelve steps of 10 from 100 would be 220; the zoom stops at 200.
  for (int i = 0; i < 12; ++i) a.features->zoomMessage(10);
  EXPECT_EQ(a.reader.zoom.Peek(), 200);
  // The lower limit is 50: 55 minus 10 would be 45 and is raised to it, and at 50 a further step
  // down changes nothing. A step of 0 gives 100 from wherever it starts.
  EXPECT_EQ(nextZoom(55, -10), 50);
  EXPECT_EQ(nextZoom(50, -10), 50);
  EXPECT_EQ(nextZoom(120, 0), 100);
  // A new default zoom in the settings drops the reader's own.
  a.features->saveReadingSetting(std::string(data::kReadingZoom), "120");
  // Zero means that the reader has no zoom of its own, so the next step starts from the setting:
  // 120 plus 10 is 130.
  a.reader.zoom.Set(0);
  EXPECT_EQ(a.prefs.Peek().reading.Zoom, 120);
  a.features->zoomMessage(10);
  EXPECT_EQ(a.reader.zoom.Peek(), 130);
}

}  // namespace
}  // namespace ostrel::app
