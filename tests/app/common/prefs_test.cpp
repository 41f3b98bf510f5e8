#include <atomic>

#include "app/app_fixture.h"
#include "app/common/fixed.h"
#include "app/settings/preferences.h"
#include "mime/trackers.h"
#include <re2/re2.h>
#include "net/http_server.h"
#include "net/testcert.h"

namespace ostrel::app::testing {
namespace {

TEST(Prefs, OnlyExactlyOnIsOn) {
  Fixture f;
  f.storeSettings({{"notify", "On"}, {"markRead", "1"}, {"ai", "on"}, {"logos", "on "}, {"notifyFront", "on"}});
  App& a = f.make();
  const Prefs& p = a.prefs.Peek();
  EXPECT_FALSE(p.notify);
  EXPECT_FALSE(p.markRead);
  EXPECT_FALSE(p.logos);
  EXPECT_TRUE(p.ai);
  EXPECT_TRUE(p.notifyFront);
  // Keys never written read as their defaults.
  EXPECT_TRUE(p.threadView);
  EXPECT_TRUE(p.notifyPreview);
  EXPECT_TRUE(p.keepRunning);
  EXPECT_TRUE(p.contextPanel);
  EXPECT_FALSE(p.blockTrackers);
  EXPECT_EQ(p.reading.Zoom, 100);
}

TEST(Prefs, SetPrefStoresAndAppliesAtOnce) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.setPref("contextPanel", false);
  a.setPref("notifyFront", true);
  EXPECT_FALSE(a.prefs.Peek().contextPanel);
  EXPECT_TRUE(a.prefs.Peek().notifyFront);
  EXPECT_EQ(a.settingsValues.Peek().Values.at("notifyFront"), "on");
  ASSERT_TRUE(a.core()->bgWG.WaitFor(10s));
  EXPECT_EQ(a.Store()->Setting("notifyFront", ""), "on");
  EXPECT_EQ(a.Store()->Setting("contextPanel", ""), "off");

  // "threads" reloads the mail queries once it is stored.
  a.setPref("threads", false);
  ASSERT_TRUE(a.core()->bgWG.WaitFor(10s));
  EXPECT_TRUE(f.until([&] { return f.contentInvalidations() >= 1; }));
  EXPECT_FALSE(a.prefs.Peek().threadView);
}

TEST(State, EqualValuesNotifyNoReader) {
  Fixture f;
  App& a = f.make();
  int accountsRuns = 0, foldersRuns = 0;
  ui::Scope scope = ui::Scope::Root();
  scope.Run([&] {
    ui::Effect([&] {
      (void)a.accounts.Get();
      ++accountsRuns;
    });
    ui::Effect([&] {
      (void)a.folders.Get();
      ++foldersRuns;
    });
  });
  store::Account acc;
  acc.ID = 3;
  acc.Email = "ana@example.org";
  a.accounts.Set({acc});
  a.accounts.Set({acc});
  EXPECT_EQ(accountsRuns, 2);
  acc.Color = "#ff0000";
  a.accounts.Set({acc});
  EXPECT_EQ(accountsRuns, 3);

  store::Folder inbox;
  inbox.ID = 9;
  inbox.Unread = 2;
  a.folders.Set({{3, {inbox}}});
  a.folders.Set({{3, {inbox}}});
  EXPECT_EQ(foldersRuns, 2);
  inbox.Unread = 1;
  a.folders.Set({{3, {inbox}}});
  EXPECT_EQ(foldersRuns, 3);
  scope.Dispose();
}

TEST(State, SameLooksInsideAndTellsEmptyFromAbsent) {
  using List = std::vector<int>;
  EXPECT_TRUE(same(std::optional<List>(List{}), std::optional<List>(List{})));
  EXPECT_FALSE(same(std::optional<List>(List{}), std::optional<List>()));
  EXPECT_FALSE(same(std::shared_ptr<List>(), std::make_shared<List>()));
  EXPECT_TRUE(same(std::make_shared<List>(List{1, 2}), std::make_shared<List>(List{1, 2})));
  EXPECT_FALSE(same(std::make_shared<List>(List{1, 2}), std::make_shared<List>(List{2, 1})));
  using Map = std::map<int, std::optional<List>>;
  EXPECT_TRUE(same(Map{{1, List{}}}, Map{{1, List{}}}));
  EXPECT_FALSE(same(Map{{1, List{}}}, Map{{1, std::nullopt}}));
  EXPECT_FALSE(same(Map{{1, List{}}}, Map{{2, List{}}}));
}

constexpr const char* kRules = R"([{"trigger":{"url-filter":"tracker\\.example"},"action":{"type":"block"}}])";

struct TrackerFixture : Fixture {
  ostrel::testing::TestCerts tls = ostrel::testing::MakeTestCerts();
  std::unique_ptr<net::HTTPServer> list;
  std::atomic<int> requests{0};
  std::atomic<int> status{200};

  App& start() {
    auto srv = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest&) {
          ++requests;
          return net::HTTPServerResponse{status.load(), "application/json", kRules, {}};
        },
        net::HTTPServerOptions{tls.CertPEM, tls.KeyPEM});
    EXPECT_TRUE(srv);
    list = std::move(*srv);
    Options o = options();
    net::HTTPOptions http;
    http.testCAPEM = tls.CAPEM;
    o.Trackers = std::make_shared<mime::List>(dataDir() + "/trackers/easyprivacy.json",
                                              list->URL() + "/easyprivacy.json", http);
    App& a = make(std::move(o));
    EXPECT_TRUE(a.Open());
    return a;
  }
  void settle() {
    h.Flush();
    ASSERT_TRUE(app->core()->bgWG.WaitFor(10s));
    h.Flush();
  }
};

TEST(Trackers, LoadedOnceWhenWanted) {
  TrackerFixture f;
  App& a = f.start();
  f.settle();
  EXPECT_EQ(f.requests, 0);
  EXPECT_EQ(a.preferences->activeTrackerRules(), nullptr);

  a.setPref("blockTrackers", true);
  a.setPref("blockTrackers", true);
  f.settle();
  EXPECT_EQ(f.requests, 1);
  ASSERT_NE(a.preferences->activeTrackerRules(), nullptr);

  // Off keeps them in memory; on again makes them active without a request.
  a.setPref("blockTrackers", false);
  EXPECT_EQ(a.preferences->activeTrackerRules(), nullptr);
  a.setPref("blockTrackers", true);
  f.settle();
  EXPECT_EQ(f.requests, 1);
  EXPECT_NE(a.preferences->activeTrackerRules(), nullptr);
  EXPECT_TRUE(f.toasts.empty());
}

TEST(Trackers, AFailureIsLoggedOnceAndShown) {
  TrackerFixture f;
  f.status = 500;
  App& a = f.start();
  a.setPref("blockTrackers", true);
  f.settle();
  EXPECT_EQ(a.preferences->activeTrackerRules(), nullptr);
  ASSERT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.toasts[0], "No se pudo cargar la lista de rastreadores: tracker list: 500 Internal Server Error");
  EXPECT_TRUE(f.logged("tracker list: 500 Internal Server Error"));
  {
    std::lock_guard l(f.mu);
    for (auto& line : f.lines) EXPECT_EQ(line.find("tracker list: tracker list"), std::string::npos) << line;
  }
  // The next switch tries again.
  f.status = 200;
  a.setPref("blockTrackers", true);
  f.settle();
  EXPECT_NE(a.preferences->activeTrackerRules(), nullptr);
}

TEST(Fixed, MarkdownAndPatterns) {
  EXPECT_NE(markdown("~~no~~ <b>sí</b>\n\n| a |\n|---|\n| 1 |\n").find("<del>no</del> <b>sí</b>"), std::string::npos);
  EXPECT_NE(markdown("| a |\n|---|\n| 1 |\n").find("<table>"), std::string::npos);
  EXPECT_NE(markdown("- [x] hecho\n").find("checkbox"), std::string::npos);
  EXPECT_TRUE(re2::RE2::PartialMatch("https://lh3.example/a=s96-c", photoSizeSuffix()));
  EXPECT_FALSE(re2::RE2::PartialMatch("https://lh3.example/a=s96-c/x", photoSizeSuffix()));
  std::string addr;
  EXPECT_TRUE(re2::RE2::PartialMatch("<mailto:baja@lista.example>, <https://x>", angleBracketed(), &addr));
  EXPECT_EQ(addr, "mailto:baja@lista.example");
}

}  // namespace
}  // namespace ostrel::app::testing
