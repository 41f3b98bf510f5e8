#include "ui/webview/webview.h"

#include <QApplication>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "mime/html_sanitize.h"
#include "mime/html_viewer.h"
#include "net/http_server.h"
#include "ui/testing/webview_standin.h"
#include "ui/webview/desktop_opens.h"
#include "ui/webview/pool.h"
#include "ui/webview/qt.h"
#include "ui/controls/shortcuts.h"
#include "ui/window.h"

namespace ostrel::ui {
namespace {

TEST(WebViewHeight, FromTitle) {
  struct Case {
    const char* title;
    std::optional<int> want;
  } cases[] = {
      {"ostrel-height:640", 640}, {"ostrel-height:1", 1},       {"ostrel-height:1000000", 1000000},
      {"ostrel-height:0", {}},    {"ostrel-height:1000001", {}}, {"ostrel-height:abc", {}},
      {"ostrel-height:", {}},     {"ostrel-height:-5", {}},      {"ostrel-height: 5", {}},
      {"ostrel-height:5px", {}},  {"OSTREL-HEIGHT:5", {}},       {"Hola", {}},
      {"ostrel-height:99999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HeightFromTitle(c.title), c.want) << c.title;
}

TEST(WebViewElement, HostsTheViewItIsGiven) {
  auto first = std::make_shared<WebViewStandIn>();
  auto second = std::make_shared<WebViewStandIn>();
  Signal<WebViewPtr> current(first);
  Signal<float> height(120);
  QPointer<QWidget> firstWidget = first->Widget();
  {
    Mount m(
        [&] {
          Column(Style().Padding(10), [&] {
            Dynamic<WebViewPtr>(current.Reader(), [&](const WebViewPtr& v) {
              Web(v, Style().FullWidth().Radius(8)).StyleFrom([&] { return Style().Height(height()); });
            });
          });
        },
        QSize(400, 300));
    m.Root().LayoutNow();
    EXPECT_EQ(first->Widget()->geometry(), QRect(0, 0, 380, 120));
    EXPECT_FALSE(first->Widget()->mask().isEmpty());  // the corners are cut

    height.Set(250);
    m.Root().LayoutNow();
    EXPECT_EQ(first->Widget()->height(), 250);

    current.Set(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m.Root().LayoutNow();
    EXPECT_EQ(second->Widget()->geometry(), QRect(0, 0, 380, 250));
    // The old element is gone, but the handle still owns its widget.
    QWidget* fw = firstWidget.data();
    ASSERT_NE(fw, nullptr);
    EXPECT_TRUE(fw->parent() == nullptr);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(firstWidget);
  first.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(firstWidget);
}

// A loopback server that records the path of every request it gets.
class Counter {
 public:
  Counter() {
    auto s = net::HTTPServer::Start([this](const net::HTTPServerRequest& r) {
      {
        std::lock_guard<std::mutex> g(mu_);
        paths_.push_back(r.path);
      }
      net::HTTPServerResponse resp;
      resp.contentType = "image/png";
      resp.body = png();
      return resp;
    });
    EXPECT_TRUE(s) << (s ? "" : s.error().Text());
    if (s) server_ = std::move(*s);
  }
  std::string URL() const { return server_ ? server_->URL() : ""; }
  int Port() const { return server_ ? server_->Port() : 0; }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> g(mu_);
    return paths_;
  }
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(std::count(paths_.begin(), paths_.end(), path));
  }

 private:
  static std::string png() {
    // 1x1 transparent PNG.
    static const unsigned char kPNG[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
        0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
        0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(kPNG), sizeof kPNG);
  }
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::unique_ptr<net::HTTPServer> server_;
};

// A real view in a window, with what it reports.
struct Shown {
  WebViewPtr view;
  std::unique_ptr<QWidget> window;
  std::vector<std::string> titles;
  std::vector<std::pair<std::string, bool>> navigations;
  std::vector<std::string> windows;
  int loads = 0;
  bool lastOK = false;

  explicit Shown(WebViewOptions opts) : Shown(NewWebView(opts)) {}
  explicit Shown(base::Result<WebViewPtr> v) {
    EXPECT_TRUE(v) << (v ? "" : v.error().Text());
    if (!v) return;
    view = *v;
    window = std::make_unique<QWidget>();
    window->resize(600, 800);
    view->Widget()->setParent(window.get());
    view->Widget()->setGeometry(0, 0, 600, 800);
    window->show();
    view->OnTitle([this](const std::string& t) { titles.push_back(t); });
    view->OnLoadFinished([this](bool ok) {
      ++loads;
      lastOK = ok;
    });
    view->OnNavigate([this](const std::string& url, bool user) {
      navigations.emplace_back(url, user);
      return false;
    });
    view->OnNewWindow([this](const std::string& url) { windows.push_back(url); });
  }
  ~Shown() {
    if (view) view->Widget()->setParent(nullptr);
    view.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::optional<int> height() const {
    for (auto it = titles.rbegin(); it != titles.rend(); ++it)
      if (auto h = HeightFromTitle(*it)) return h;
    return std::nullopt;
  }
  bool load(const std::string& html) {
    int before = loads;
    view->LoadHTML(html);
    return QTest::qWaitFor([&] { return loads > before; }, 60000) && lastOK;
  }
  std::string eval(const std::string& script) {
    std::optional<std::string> out;
    view->Evaluate(script, [&](std::string v) { out = std::move(v); });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 30000)) return "<no answer>";
    return *out;
  }
};

// Loads a page whose one image marks the end: loads that earlier pages
// would still make have reached the server before its image does.
bool loadLastPage(Shown& s, Counter& server) {
  return s.load(base::Sprintf(
             R"(<!doctype html><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src http:">)"
             R"(<img src="%s/last.png">)",
             server.URL())) &&
         QTest::qWaitFor([&] { return server.Count("/last.png") > 0; }, 30000);
}

constexpr const char* kRules = R"([
  {"trigger":{"url-filter":"/tracker/"},"action":{"type":"block"}},
  {"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":".promo"}}
])";

// The page allows remote images and styles, and inline scripts, which must
// still never run.
std::string allowingPage(const std::string& base, int port) {
  return base::Sprintf(
      R"(<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data: http:; style-src 'unsafe-inline' http:; script-src 'unsafe-inline'">
<title>Hola</title>
<link rel="prefetch" href="%s/prefetch">
<link rel="dns-prefetch" href="//dns-prefetch.invalid">
<style>body{margin:0;padding:0}</style></head>
<body><div style="height:700px">texto</div>
<img src="%s/allowed.png">
<img src="%s/tracker/pixel.gif">
<img src="//127.0.0.1:%d/scheme-relative.png">
<img src="\\127.0.0.1:%d\backslash.png">
<img src="/root-relative.png"><img src="relative.png">
<iframe src="%s/frame"></iframe>
<a href="%s/ping-target" ping="%s/ping">enlace</a>
<div class="promo" id="promo">oferta</div>
<script>document.title = 'js-ran'; new Image().src = '%s/from-script';</script>
</body></html>)",
      base, base, base, port, port, base, base, base, base);
}

// The page's policy allows no remote content at all.
std::string blockingPage(const std::string& base) {
  return base::Sprintf(
      R"(<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">
<style>.bg{background-image:url(%s/css-sheet.png);height:20px}</style></head>
<body><img src="%s/csp-blocked.png">
<div class="bg"></div><div style="background:url('%s/css-inline.png');height:20px"></div>
<a id="link" href="https://example.invalid/page" ping="%s/ping" style="display:block;height:200px">enlace</a>
<a id="blank" target="_blank" href="https://example.invalid/new" style="display:block;height:100px">ventana</a>
<a id="mail" href="mailto:ana@example.com?subject=Hola" style="display:block;height:100px">correo</a>
</body></html>)",
      base, base, base, base);
}

TEST(WebViewPage, LoadsOnlyWhatThePageAndTheRulesAllow) {
  Counter server;
  ASSERT_FALSE(server.URL().empty());
  auto rules = ContentRules::Compile("test", kRules);
  ASSERT_TRUE(rules);
  WebViewOptions opts;
  opts.rules = *rules;
  opts.background = "#ffffff";
  Shown s(opts);
  ASSERT_TRUE(s.view);

  ASSERT_TRUE(s.load(allowingPage(server.URL(), server.Port())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.height().has_value() && server.Count("/allowed.png") > 0; }, 30000));
  EXPECT_NE(std::find(s.titles.begin(), s.titles.end(), "Hola"), s.titles.end());
  EXPECT_EQ(std::find(s.titles.begin(), s.titles.end(), "js-ran"), s.titles.end());
  EXPECT_GE(*s.height(), 700);
  EXPECT_LT(*s.height(), 2000);

  // Our scripts run in their own world and see the page.
  EXPECT_EQ(s.eval("1 + 2"), "3");
  EXPECT_EQ(s.eval("document.querySelectorAll('img').length"), "6");
  EXPECT_EQ(s.eval("getComputedStyle(document.getElementById('promo')).display"), "\"none\"");
  EXPECT_EQ(s.eval("undefined"), "null");
  EXPECT_EQ(s.eval("({a: [1, 'x']})"), R"({"a":[1,"x"]})");

  // A second page, whose policy blocks every remote load.
  ASSERT_TRUE(s.load(blockingPage(server.URL())));
  EXPECT_EQ(s.eval("document.getElementById('link') !== null"), "true");
  ASSERT_TRUE(loadLastPage(s, server));
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/allowed.png", "/last.png"}));
}

// A mail as the reader shows it, remote content allowed: a tracker host
// written with trailing dots or in capitals meets the rules of its name.
TEST(WebViewPage, TrackerHostsMatchInEverySpelling) {
  Counter server;
  ASSERT_FALSE(server.URL().empty());
  auto rules = ContentRules::Compile(
      "test", R"([{"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?localhost[:/]"},"action":{"type":"block"}}])");
  ASSERT_TRUE(rules) << rules.error().Text();
  WebViewOptions opts;
  opts.rules = *rules;
  Shown s(opts);
  ASSERT_TRUE(s.view);
  const int port = server.Port();
  std::string mail = base::Sprintf(
      R"(<link rel="stylesheet" href="http://localhost.:%d/dot.css">
<style>@font-face{font-family:f;src:url(http://LOCALHOST.:%d/dot.woff)}p{font-family:f}
body{background:url(http://www.localhost.:%d/dot-bg.png)}</style>
<p>texto</p><img src="http://localhost.:%d/dot.png" alt="a"><img src="%s/allowed.png" alt="b">)",
      port, port, port, port, server.URL());
  mime::PreparedPage page = mime::PrepareHTML(mail, {}, true, false, false);
  ASSERT_TRUE(page.Remote);
  ASSERT_TRUE(s.load(page.Page));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Count("/allowed.png") > 0; }, 30000));
  ASSERT_TRUE(loadLastPage(s, server));
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/allowed.png", "/last.png"}));
}

// A view made ahead, before its page was known, loads only what its page's
// own options allow: the rules and background set when it is taken.
TEST(WebViewPage, AViewMadeAheadTakesItsPagesOptions) {
  Counter server;
  ASSERT_FALSE(server.URL().empty());
  auto rules = ContentRules::Compile("test", kRules);
  ASSERT_TRUE(rules);
  WebViewPool pool([](const WebViewOptions& o) { return NewWebView(o); }, 1, std::chrono::milliseconds(0));
  WebViewPtr first = *pool.Take(WebViewOptions{});
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.Spares() == 1; }, 10000));
  WebViewOptions opts;
  opts.rules = *rules;
  opts.background = "#102030";
  Shown s(pool.Take(opts));
  ASSERT_TRUE(s.view);
  EXPECT_EQ(pool.Spares(), 0u);
  ASSERT_TRUE(s.load(allowingPage(server.URL(), server.Port())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.height().has_value() && server.Count("/allowed.png") > 0; }, 30000));
  EXPECT_EQ(s.eval("getComputedStyle(document.getElementById('promo')).display"), "\"none\"");
  ASSERT_TRUE(loadLastPage(s, server));
  EXPECT_EQ(server.Count("/tracker/pixel.gif"), 0);
  // The page is drawn over the background it was given, and over the one
  // set later, for the next page too.
  auto background = [&] { return s.view->Widget()->grab().toImage().pixelColor(590, 790).name().toStdString(); };
  EXPECT_EQ(background(), "#102030");
  s.view->SetBackground("#203040");
  EXPECT_TRUE(QTest::qWaitFor([&] { return background() == "#203040"; }, 10000));
  ASSERT_TRUE(s.load("<!doctype html><p>x</p>"));
  QTest::qWait(300);  // the document's own view has painted
  EXPECT_EQ(background(), "#203040");
}

// A mail whose CSS holds "</head>" and "<body" and markup after them: in the
// real view the page holds only what the policy allows, the reader's
// additions included, and the mail moves the view nowhere.
TEST(WebViewPage, StyleTextStaysInertInTheView) {
  const std::string mail =
      "<head><style>p{color:red}/*</head><body>*/<form action=\"https://evil.invalid/\"><input name=\"p\"></form>"
      "<svg><a href=\"https://evil.invalid/\">s</a></svg>"
      "<meta http-equiv=\"refresh\" content=\"0;url=https://evil.invalid/\"></style></head><p id=\"t\">texto</p>";
  std::set<std::string> allowed(mime::viewerPolicy().elements.begin(), mime::viewerPolicy().elements.end());
  allowed.insert({"html", "head", "meta", "title"});  // the height script reports through the title
  const std::string names =
      "Array.from(document.querySelectorAll('*')).map(function(e){var h=e.getAttribute('http-equiv');"
      "return e.localName+(h&&h!=='Content-Security-Policy'?':'+h:'');})";
  auto unexpected = [&](const std::string& json) {
    std::vector<std::string> bad;
    auto j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_array()) return std::vector<std::string>{json};
    for (const auto& n : j)
      if (!n.is_string() || !allowed.count(n.get<std::string>())) bad.push_back(n.dump());
    return bad;
  };

  Shown s(WebViewOptions{});
  ASSERT_TRUE(s.view);
  mime::PageAdditions add{"html{zoom:1.25}", "<header id=\"ostrel-print\"><h1>Asunto</h1></header>"};
  ASSERT_TRUE(s.load(mime::PrepareHTML(mail, {}, false, false, false, add).Page));
  EXPECT_EQ(unexpected(s.eval(names)), std::vector<std::string>{});
  EXPECT_EQ(s.eval("document.body.firstElementChild.id"), "\"ostrel-print\"");
  EXPECT_EQ(s.eval("document.getElementById('t').textContent"), "\"texto\"");
  EXPECT_EQ(s.eval("getComputedStyle(document.documentElement).zoom"), "\"1.25\"");

  // A step that still places its markup at the first "</head>" and after
  // the first "<body" of the page meets the page's own.
  std::string page = mime::PrepareHTML(mail, {}, false, false, false).Page;
  page.insert(page.find("</head>"), "<style>html{zoom:2}</style>");
  page.insert(page.find('>', page.find("<body")) + 1, "<header id=\"h\">h</header>");
  ASSERT_TRUE(s.load(page));
  EXPECT_EQ(unexpected(s.eval(names)), std::vector<std::string>{});
  EXPECT_EQ(s.eval("document.body.firstElementChild.id"), "\"h\"");
  // A round trip through the page: a navigation the page started has been asked by now.
  EXPECT_EQ(s.eval("1"), "1");
  EXPECT_TRUE(s.navigations.empty());
}

// The reader's layer, declared first on the page, makes its important rules
// win in the real engine over the mail's, however specific or late.
TEST(WebViewPage, TheReadersLayerOutranksTheMailsStyle) {
  Shown s(WebViewOptions{});
  ASSERT_TRUE(s.view);
  const std::string mail =
      "<html><head><style>#ostrel-print{color:rgb(255,0,0)!important}</style></head><body>"
      "<style>html body header#ostrel-print#ostrel-print{color:rgb(255,0,0)!important}</style>"
      "<div id=\"ostrel-print\">falso</div><p>texto</p></body></html>";
  mime::PageAdditions add{"@layer ostrel{#ostrel-print{color:rgb(1,2,3)!important}}",
                          "<header id=\"ostrel-print\">Asunto</header>"};
  ASSERT_TRUE(s.load(mime::PrepareHTML(mail, {}, false, false, false, add).Page));
  EXPECT_EQ(s.eval("getComputedStyle(document.getElementById('ostrel-print')).color"), "\"rgb(1, 2, 3)\"");
  EXPECT_EQ(s.eval("document.querySelectorAll('[id=ostrel-print]').length"), "1");
}

TEST(WebViewPage, PrintsThePageToPDF) {
  Shown s(WebViewOptions{});
  ASSERT_TRUE(s.view);
  ASSERT_TRUE(s.load("<!doctype html><meta charset=utf-8><h1>Presupuesto</h1><p>Texto del mensaje.</p>"));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string path = dir.filePath("mensaje.pdf").toStdString();
  std::optional<bool> done, second;
  s.view->PrintToPDF(path, [&](bool ok) { done = ok; });
  s.view->PrintToPDF(dir.filePath("otro.pdf").toStdString(), [&](bool ok) { second = ok; });
  EXPECT_EQ(second, false);  // one print at a time
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 60000));
  EXPECT_TRUE(*done);
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.read(5).startsWith("%PDF-"));
  EXPECT_GT(f.size(), 500);

  // A path that cannot be written fails, and the next print runs.
  done.reset();
  s.view->PrintToPDF(dir.filePath("no/such/folder/x.pdf").toStdString(), [&](bool ok) { done = ok; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 60000));
  EXPECT_FALSE(*done);
}

TEST(WebViewStandIn, RecordsPrintsUntilTheTestEndsThem) {
  WebViewStandIn v;
  std::vector<std::string> log;
  v.PrintToPDF("/tmp/a.pdf", [&](bool ok) { log.push_back(ok ? "pdf ok" : "pdf failed"); });
  v.Print([&](bool ok) { log.push_back(ok ? "printer ok" : "printer refused"); });  // one at a time
  v.FinishPrint(true);
  v.Print([&](bool ok) { log.push_back(ok ? "printer ok" : "printer failed"); });
  v.FinishPrint(false);
  EXPECT_EQ(v.Prints(), (std::vector<std::string>{"/tmp/a.pdf", ""}));
  EXPECT_EQ(log, (std::vector<std::string>{"printer refused", "pdf ok", "printer failed"}));
}

TEST(WebViewPool, SparesAreMadeWhenQuietAndEachViewShowsOnePage) {
  std::vector<std::weak_ptr<WebViewStandIn>> made;
  std::vector<WebViewOptions> asked;
  bool fail = false;
  WebViewPool pool(
      [&](const WebViewOptions& o) -> base::Result<WebViewPtr> {
        if (fail) return tl::unexpected(base::Error("no view"));
        asked.push_back(o);
        auto v = std::make_shared<WebViewStandIn>(o);
        made.push_back(v);
        return WebViewPtr(v);
      },
      2, std::chrono::milliseconds(0));
  WebViewOptions page;
  page.background = "#102030";
  page.rules = *ContentRules::Compile("test", kRules);
  page.passWheel = false;

  // Nothing is made ahead before a page asks: the first page gets a new view.
  EXPECT_EQ(pool.Spares(), 0u);
  WebViewPtr first = *pool.Take(page);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(asked[0].background, "#102030");
  first->Widget()->resize(500, 120);  // as the element lays it out
  EXPECT_EQ(pool.Spares(), 0u) << "made once quiet, not while a page is being opened";
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.Spares() == 2; }, 10000));
  ASSERT_EQ(made.size(), 3u);
  for (size_t i : {1u, 2u}) {
    auto spare = made[i].lock();
    ASSERT_TRUE(spare);
    EXPECT_TRUE(spare->Loads().empty());
    EXPECT_EQ(spare->Scripts(), std::vector<std::string>{"0"}) << "started before its page";
    EXPECT_EQ(spare->Widget()->size(), QSize(500, 120));
    EXPECT_FALSE(spare->Widget()->isVisible());
  }

  // A spare takes the page's options, and the size pages are shown at now:
  // the reader grew since the spares were made.
  first->Widget()->resize(640, 120);
  WebViewPtr second = *pool.Take(page);
  EXPECT_EQ(second->Widget()->size(), QSize(640, 120));
  auto* standIn = dynamic_cast<WebViewStandIn*>(second.get());
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->Options().background, "#102030");
  EXPECT_EQ(standIn->Background(), "#102030");
  EXPECT_EQ(standIn->Options().rules, page.rules);
  EXPECT_FALSE(standIn->Options().passWheel);
  EXPECT_EQ(made.size(), 3u);

  // A view let go is hidden at once and lets go of what its handlers hold;
  // it is destroyed once quiet, never handed out for another page.
  auto held = std::make_shared<int>(0);
  first->OnTitle([held](const std::string&) { ++*held; });
  first->Widget()->show();
  std::weak_ptr<WebView> gone = first;
  first.reset();
  EXPECT_TRUE(gone.expired());
  ASSERT_FALSE(made[0].expired()) << "destroyed once quiet, not while the next pages open";
  EXPECT_FALSE(made[0].lock()->Widget()->isVisible());
  EXPECT_TRUE(made[0].lock()->Stopped()) << "nothing more of its page loads";
  EXPECT_EQ(held.use_count(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return made[0].expired(); }, 10000));
  std::vector<WebViewPtr> later;
  for (int i = 0; i < 3; ++i) later.push_back(*pool.Take(WebViewOptions{}));
  for (const auto& v : later) EXPECT_NE(v, second);
  EXPECT_EQ(made.size(), 5u) << "one spare left, then new views";

  // No spares: none is made, and those kept are dropped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.Spares() == 2; }, 10000));
  pool.SetSpares(0);
  EXPECT_EQ(pool.Spares(), 0u);
  later.push_back(*pool.Take(WebViewOptions{}));
  QTest::qWait(20);
  EXPECT_EQ(pool.Spares(), 0u);
  fail = true;
  EXPECT_FALSE(pool.Take(WebViewOptions{}));
}

// A press on the page counts as a press inside the element around the view.
TEST(WebViewPage, APressOnThePageIsAPressInsideItsHost) {
  auto v = NewWebView(WebViewOptions{});
  ASSERT_TRUE(v) << v.error().Text();
  WebViewPtr view = *v;
  int loads = 0, presses = 0;
  view->OnLoadFinished([&](bool) { ++loads; });
  {
    Mount m(
        [&] {
          Column(Style().FullSize().Padding(10), [&] { Web(view, Style().FullWidth().Height(200)); })
              .OnPressInside([&] { ++presses; });
        },
        QSize(400, 300));
    m.Root().show();
    view->LoadHTML("<!doctype html><p>hola</p>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads > 0; }, 60000));
    QWidget* target = view->Widget()->focusProxy() ? view->Widget()->focusProxy() : view->Widget();
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(presses, 1);
    view->Widget()->setParent(nullptr);
  }
  view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WebViewPage, SingleKeysReachTheWindowWhileThePageHasTheFocus) {
  auto v = NewWebView(WebViewOptions{});
  ASSERT_TRUE(v) << v.error().Text();
  WebViewPtr view = *v;
  int loads = 0, next = 0;
  view->OnLoadFinished([&](bool) { ++loads; });
  {
    Mount m(
        [&] {
          Element& root = Column(Style().FullSize().Padding(10), [&] { Web(view, Style().FullWidth().Height(200)); });
          Shortcut(root, 0, kKeyA + ('J' - 'A'), [&] { ++next; });
        },
        QSize(400, 300));
    m.Root().show();
    view->LoadHTML("<!doctype html><p contenteditable>hola</p>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads > 0; }, 60000));
    QWidget* proxy = view->Widget()->focusProxy();
    ASSERT_NE(proxy, nullptr);
    proxy->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(TakesText(proxy));
    QTest::keyClick(proxy, Qt::Key_J);
    EXPECT_EQ(next, 1);
    view->Widget()->setParent(nullptr);
  }
  view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WebViewPage, LinksGoToTheCallerAndNeverLoad) {
  Counter server;
  Shown s(WebViewOptions{});
  ASSERT_TRUE(s.view);
  ASSERT_TRUE(s.load(blockingPage(server.URL())));
  const int loads = s.loads;

  // A click on a link.
  QWidget* target = s.view->Widget()->focusProxy() ? s.view->Widget()->focusProxy() : s.view->Widget();
  auto centre = [&](const char* id) {
    std::string js = base::Sprintf(
        "(function(){var r=document.getElementById('%s').getBoundingClientRect();"
        "return [Math.round(r.x+r.width/2),Math.round(r.y+r.height/2)];})()",
        id);
    auto j = nlohmann::json::parse(s.eval(js), nullptr, false);
    if (!j.is_array() || j.size() != 2) return QPoint(-1, -1);
    return QPoint(j[0].get<int>(), j[1].get<int>());
  };
  QTest::mouseClick(target, Qt::LeftButton, {}, centre("link"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.navigations.empty(); }, 20000));
  EXPECT_EQ(s.navigations[0], std::make_pair(std::string("https://example.invalid/page"), true));

  // A link that asks for a new window opens none.
  QTest::mouseClick(target, Qt::LeftButton, {}, centre("blank"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.windows.empty(); }, 20000));
  EXPECT_EQ(s.windows[0], "https://example.invalid/new");

  // A mailto link reaches the caller like any other, and opens nothing:
  // not a window, not the desktop's mail program.
  DesktopOpens opened;
  QTest::mouseClick(target, Qt::LeftButton, {}, centre("mail"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.navigations.size() >= 2; }, 20000));
  EXPECT_EQ(s.navigations[1], std::make_pair(std::string("mailto:ana@example.com?subject=Hola"), true));

  // A round trip through the page first, so whatever the clicks started has run.
  EXPECT_EQ(s.eval("document.getElementById('link') !== null"), "true");
  EXPECT_EQ(s.loads, loads);  // the page stayed
  EXPECT_TRUE(server.Paths().empty());  // no hyperlink-auditing ping either
  EXPECT_TRUE(opened.urls.empty());

  // A page that moves itself elsewhere: not the user's doing, and it stays.
  s.navigations.clear();
  ASSERT_TRUE(s.load(R"(<!doctype html><meta http-equiv="refresh" content="0;url=https://example.invalid/refresh"><p id="p">x</p>)"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.navigations.empty(); }, 20000));
  EXPECT_EQ(s.navigations[0], std::make_pair(std::string("https://example.invalid/refresh"), false));
  EXPECT_EQ(s.eval("document.getElementById('p') !== null"), "true");
}

TEST(WebViewPage, BigPageAndWheelScrollsTheViewAround) {
  Shown s(WebViewOptions{});
  ASSERT_TRUE(s.view);
  QScrollArea area;
  auto* content = new QWidget();
  content->resize(600, 3000);
  area.setWidget(content);
  area.resize(600, 400);
  s.view->Widget()->setParent(content);
  s.view->Widget()->setGeometry(0, 0, 600, 300);
  area.show();
  // Pages are not bound by the 2 MB that setHtml takes.
  const std::string big(3 << 20, 'a');
  ASSERT_TRUE(s.load("<!doctype html><body style='margin:0;overflow:hidden'><div style='height:5000px'>x</div><p id=end>" +
                     big + "</p>"));
  EXPECT_EQ(s.eval("document.getElementById('end').textContent.length"), std::to_string(big.size()));
  QWidget* target = s.view->Widget()->focusProxy() ? s.view->Widget()->focusProxy() : s.view->Widget();
  ASSERT_EQ(area.verticalScrollBar()->value(), 0);
  QPointF at(100, 100);
  QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(target, &wheel);
  EXPECT_GT(area.verticalScrollBar()->value(), 0);
  s.view->Widget()->setParent(nullptr);
}

}  // namespace
}  // namespace ostrel::ui
