// The updater's state on the settings page and the feed check as the
// application starts it.
#include "app/settings/updates_state.h"

#include <atomic>

#include "app/app_fixture.h"
#include "net/http_server.h"
#include "net/testcert.h"
#include "platform/updater.h"

namespace ostrel::app {
namespace {

using testing::Fixture;

// An application with a fake updater and a local HTTPS feed that always offers 9.0.0 for Windows,
// so any running version below that sees an update. The request count tells whether the program
// read the feed itself.
struct UpdatesFixture : Fixture {
  std::shared_ptr<platform::FakeUpdater> updater = std::make_shared<platform::FakeUpdater>();
  std::unique_ptr<net::HTTPServer> feed;
  std::atomic<int> requests{0};

  // Returns the application configured but not opened, so a test can still change the updater
  // before Open starts watching it. The certificate, the feed address and the host mapping share
  // one name: the client asks for port 443 of that host and reaches the local port.
  App& start(bool enabled) {
    auto certs = ostrel::testing::MakeTestCerts("DNS:descargas.ostrel.test");
    net::HTTPServerOptions so;
    so.certPEM = certs.CertPEM;
    so.keyPEM = certs.KeyPEM;
    auto s = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest&) {
          ++requests;
          return net::HTTPServerResponse{200, "application/json", R"({"windows": {"version": "9.0.0"}})", {}};
        },
        so);
    EXPECT_TRUE(s);
    feed = std::move(*s);
    updater->enabled = enabled;
    updater->automatic = false;
    updater->lastCheck = base::Time::Now();
    Options o = options();
    o.Updater = updater;
    App& a = make(std::move(o));
    a.settings->updates.version = "1.2.3";
    a.settings->updates.addresses = {"https://descargas.ostrel.test/ostrel/latest.json", "https://ostrel.test/descargas"};
    a.settings->updates.feedHTTP.testCAPEM = certs.CAPEM;
    a.settings->updates.feedHTTP.testHosts = {{"descargas.ostrel.test", 443, static_cast<uint16_t>(feed->Port())}};
    return a;
  }
  // The application goes first, so that no check is still using the feed when its server closes. A
  // test may have closed the application already, so Close has to stand a second call.
  ~UpdatesFixture() {
    if (app) app->Close();
    if (feed) feed->Close();
  }
};

TEST(UpdatesState, MirrorsTheUpdaterAndFollowsItsChanges) {
  UpdatesFixture f;
  App& a = f.start(true);
  f.updater->automatic = true;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(f.until([&] { return a.settings->updates.enabled.Peek().has_value(); }));
  EXPECT_EQ(a.settings->updates.enabled.Peek(), std::optional<bool>(true));
  EXPECT_TRUE(a.settings->updates.autoChecks.Peek());

  const render::UpdatesView* v = a.settings->updatesView();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Version, "1.2.3");
  EXPECT_NE(v->LastCheck().find("Última comprobación: hoy a las "), std::string::npos);
  // The new value goes to the updater and comes back through its listener, so the signal is polled
  // instead of read at once.
  v->SetAuto(false);  // the updater tells its listeners
  ASSERT_TRUE(f.until([&] { return !a.settings->updates.autoChecks.Peek(); }));
  v->Check();
  EXPECT_EQ(f.updater->checks, 1);

  // An updater that installs by itself: the program never reads the feed.
  a.Close();
  EXPECT_EQ(f.requests.load(), 0);
}

// This updater cannot install by itself, so the program reads the feed. The finding shows up
// twice: on the settings page and as one toast.
TEST(UpdatesState, ANewerVersionIsShownAndAnnounced) {
  UpdatesFixture f;
  App& a = f.start(false);
  f.updater->automatic = true;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(f.until([&] { return !a.settings->updates.newer.Peek().empty(); }));
  EXPECT_EQ(a.settings->updates.newer.Peek(), "9.0.0");
  EXPECT_EQ(a.settings->updatesView()->Newer(), "9.0.0");
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_EQ(f.toasts, std::vector<std::string>{"Ostrel 9.0.0 está disponible. Descárgala desde Ajustes › Sistema."});
  a.Close();  // ends the daily wait at once
  // Counted after Close, when no further round can start.
  EXPECT_EQ(f.requests.load(), 1);
}

TEST(UpdatesState, NoUpdaterNoSection) {
  Fixture f;
  App& a = f.make();
  // Both watchers are called directly, with no updater given, and must do nothing. A null view is
  // what leaves the section off the page.
  a.settings->watchUpdater();
  a.settings->watchNewVersions();
  EXPECT_EQ(a.settings->updatesView(), nullptr);
}

}  // namespace
}  // namespace ostrel::app
