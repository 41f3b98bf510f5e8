// The switch preferences applied at once and stored after, and the tracker
// rules loaded once while blocking is wanted.
#include "app/settings/preferences.h"

#include <atomic>

#include "app/app_fixture.h"
#include "mime/trackers.h"
#include "net/http_server.h"
#include "net/testcert.h"

namespace ostrel::app::testing {
namespace {

// A preference change has two halves: the signals in memory change before setPref returns, while
// the store is written by a background job. That is why prefs and settingsValues are checked
// straight away and the store only after the wait on bgWG. Switches are stored as the texts "on"
// and "off".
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

constexpr const char* kRules = R"([{"trigger":{"url-filter":"tracker\\.example"},"action":{"type":"block"}}])";

// An application whose tracker list comes from a local HTTPS server that counts requests and
// answers with a status the test picks. The counters are atomic because the server's handler and
// the test both use them.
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
  // The first flush runs queued UI work, the wait sees background jobs finish, and the second
  // flush delivers what they posted back. The ASSERT ends only this helper, not the test that
  // called it.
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
  // Asking twice before anything has settled must still give a single request.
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
    // The log lines are shared with whatever thread writes them, so they are read under the
    // fixture's mutex. The loop checks that the error's prefix is not added a second time on its
    // way to the log.
    std::lock_guard l(f.mu);
    for (auto& line : f.lines) EXPECT_EQ(line.find("tracker list: tracker list"), std::string::npos) << line;
  }
  // The next switch tries again.
  f.status = 200;
  // The switch is already on here. Setting it on again is enough to retry, because the failed load
  // left no rules in memory.
  a.setPref("blockTrackers", true);
  f.settle();
  EXPECT_NE(a.preferences->activeTrackerRules(), nullptr);
}

}  // namespace
}  // namespace ostrel::app::testing
