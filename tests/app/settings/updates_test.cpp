/*
 * Checks how versions are compared, how the time of the last check is worded, how the update
 * addresses are parsed and how the version feed is read. The pure functions run through tables of
 * cases. The feed tests talk to a local HTTPS server whose next answer each test sets beforehand.
 * The daily check adds a fake clock and a thread of its own; its tests wait for a finding or a log
 * line before moving the clock, and stop the thread before reading what it recorded.
 */
#include "app/settings/updates.h"

#include <condition_variable>
#include <future>
#include <thread>
#include <vector>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "base/event.h"
#include "net/http_server.h"
#include "net/testcert.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;

// Both versions must be exactly three whole numbers, compared from the left. For 1.10.0 against
// 1.9.3 the first parts are equal and 10 beats 9, where a comparison of text would say the
// opposite. Anything that does not parse on either side gives false, so a malformed version is
// never offered: 1.2.3-beta is refused even against 1.2.2. A minus sign is read but a plus is not.
TEST(NewerVersion, ComparesThreeSignedParts) {
  struct Case {
    const char* found;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.3", true},  // numbers, not text
      {"2.0.0", "1.99.99", true},
      {"1.2.4", "1.2.3", true},
      {"1.2.3", "1.2.3", false},
      {"1.2.2", "1.2.3", false},
      {"1.2", "1.1.9", false},      // two parts
      {"1.2.3.4", "1.2.3", false},  // four parts
      {"1.2.3-beta", "1.2.2", false},
      {"+1.0.0", "0.9.0", false},
      {"1..0", "0.9.0", false},
      {"0.0.1", "-1.0.0", true},  // signed
      {"1.0.0", "", false},
      {"1.0.0", "1.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newerVersion(c.found, c.current), c.newer) << c.found << " vs " << c.current;
}

TEST(LastCheckText, ReadsInTheLocalDay) {
  // The zone is the process's own, so the table holds only when the tests run in Madrid time:
  // 22:30 UTC must be 00:30 in June, and 26 October 2025 must have 25 hours.
  const base::Zone* madrid = base::Zone::Local();
  auto at = [&](int y, int mo, int d, int h, int mi) { return base::Time::Date(y, mo, d, h, mi, 0, 0, madrid); };
  struct Case {
    const char* name;
    base::Time last, now;
    const char* want;
  };
  // The wording depends on the calendar day and not on the hours gone by: 23:59 and 00:01 are two
  // minutes apart and still give "ayer".
  const Case cases[] = {
      {"never", base::Time(), at(2026, 6, 10, 12, 0), "Aún no ha comprobado si hay actualizaciones."},
      {"today", at(2026, 6, 10, 9, 5), at(2026, 6, 10, 12, 0), "Última comprobación: hoy a las 09:05."},
      {"yesterday", at(2026, 6, 9, 23, 59), at(2026, 6, 10, 0, 1), "Última comprobación: ayer a las 23:59."},
      {"older", at(2026, 6, 1, 8, 0), at(2026, 6, 10, 12, 0), "Última comprobación: 01/06/2026 a las 08:00."},
      // The day of the autumn change has 25 hours: 24 h 40 min later is still today.
      {"across the clock change", at(2025, 10, 26, 0, 10), at(2025, 10, 26, 23, 50),
       "Última comprobación: hoy a las 00:10."},
      // A UTC stamp is shown in local time: 22:30 UTC is 00:30 the next day.
      {"utc stamp", base::Time::Date(2026, 6, 9, 22, 30, 0, 0, nullptr), at(2026, 6, 10, 12, 0),
       "Última comprobación: hoy a las 00:30."},
  };
  for (const auto& c : cases) EXPECT_EQ(lastCheckText(c.last, c.now), c.want) << c.name;
}

TEST(UpdateAddresses, TheResourcesFileNamesHTTPSAddresses) {
  // Reads the file from the source tree itself, so a bad edit of the resources fails here.
  auto a = LoadUpdateAddresses(OSTREL_SOURCE_DIR "/resources/oauth-clients.json");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Feed.rfind("https://", 0), 0u);
  EXPECT_TRUE(a->Feed.ends_with("/ostrel/latest.json"));
  EXPECT_EQ(a->Download.rfind("https://", 0), 0u);
  EXPECT_TRUE(a->Download.ends_with("/descargas"));

  // In turn: not an object, no update section, a feed without HTTPS, no download address, and JSON
  // that is cut short.
  for (const char* bad : {"[]", "{}", R"({"updates": {"feed": "http://x/ostrel/latest.json", "download": "https://x/d"}})",
                          R"({"updates": {"feed": "https://x/ostrel/latest.json"}})", "{"})
    EXPECT_FALSE(ParseUpdateAddresses(bad)) << bad;
}

// The feed over HTTPS on loopback under a made-up host, with a test CA.
class Feed : public ::testing::Test {
 protected:
  // One name for the certificate, the address and the host mapping. If they differed, the client
  // would not reach the server or would reject its certificate.
  static constexpr const char* kHost = "descargas.ostrel.test";

  void SetUp() override {
    auto certs = ostrel::testing::MakeTestCerts((std::string("DNS:") + kHost).c_str());
    net::HTTPServerOptions so;
    so.certPEM = certs.CertPEM;
    so.keyPEM = certs.KeyPEM;
    auto s = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest&) {
          // The answer and the event are copied under the lock and the wait happens outside it, so
          // Answer and Requests keep working while a request is held. The shared pointer keeps the
          // event alive for as long as the handler waits on it.
          std::shared_ptr<base::Event> hold;
          net::HTTPServerResponse r;
          {
            std::lock_guard lock(mu_);
            r = answer_;
            hold = hold_;
            ++requests_;
          }
          if (hold) {
            entered_.Set();
            hold->Wait();
          }
          return r;
        },
        so);
    ASSERT_TRUE(s);
    server_ = std::move(*s);
    // Starts from the options that the feed really uses and adds only the test CA and the host
    // mapping, so the other settings are tested as they are.
    net::HTTPOptions o = feedOptions();
    o.testCAPEM = certs.CAPEM;
    o.testHosts = {{kHost, 443, static_cast<uint16_t>(server_->Port())}};
    client_ = std::make_unique<net::HTTPClient>(o);
  }
  void TearDown() override {
    // Lets a held request finish first, so that no handler is still waiting when the server
    // closes.
    if (hold_) hold_->Set();
    server_->Close();
  }

  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    answer_ = {status, "application/json", std::move(body), {}};
  }
  base::Result<std::string> Latest(const base::Context& ctx = base::Context::Background(),
                                   const base::Clock& clock = base::SystemClock()) {
    return latestVersion(ctx, *client_, url, "windows", clock);
  }

  const std::string url = std::string("https://") + kHost + "/ostrel/latest.json";
  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Guards the request count, the answer and the held event, which the test and the server's
  // handler share.
  std::mutex mu_;
  int requests_ = 0;
  net::HTTPServerResponse answer_;
  std::shared_ptr<base::Event> hold_;
  base::Event entered_;
  std::unique_ptr<net::HTTPServer> server_;
  std::unique_ptr<net::HTTPClient> client_;
};

TEST_F(Feed, ReadsThePlatformsVersion) {
  // The entry for Linux is not even an object. It must not matter, because only the entry of the
  // platform asked for is looked at.
  Answer(200, R"({"windows": {"version": "1.4.0", "notes": "x"}, "macos": {"version": "9.9.9"}, "linux": 3})");
  auto v = Latest();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "1.4.0");

  // No entry for this platform: nothing to tell, and no error.
  Answer(200, R"({"macos": {"version": "9.9.9"}})");
  v = Latest();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "");
  // Only "macos" reads a feed without its entry as the older, flat form.
  Answer(200, R"({"version": "2.0.0"})");
  auto mac = latestVersion(base::Context::Background(), *client_, url, "macos");
  ASSERT_TRUE(mac) << mac.error().Text();
  EXPECT_EQ(*mac, "2.0.0");
  EXPECT_EQ(Latest().value_or("?"), "");
}

TEST_F(Feed, BadAnswersAreErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // a part of the error's text
  };
  std::string big = R"({"windows": {"version": "1.0.0"}, "pad": ")";
  // The text so far, the padding and the two closing characters add up to one byte more than the
  // cap. The body is valid JSON, so its size is the only reason left to refuse it.
  big += std::string(kFeedMaxBody - big.size() - 2 + 1, 'x') + "\"}";
  ASSERT_EQ(static_cast<int64_t>(big.size()), kFeedMaxBody + 1);
  const Case cases[] = {
      {"not found", 404, "{}", url + ": 404 Not Found"},
      {"not json", 200, "<html>", "json"},
      {"trailing text", 200, R"({"windows": {"version": "1.0.0"}} x)", "json"},
      {"an array", 200, R"([{"windows": {"version": "1.0.0"}}])", "not an object"},
      {"entry not an object", 200, R"({"windows": "1.0.0"})", "not an object"},
      {"version not text", 200, R"({"windows": {"version": 1}})", "no version text"},
      {"over the cap", 200, big, ""},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    auto v = Latest();
    ASSERT_FALSE(v) << c.name << " gave " << *v;
    EXPECT_NE(v.error().Text().find(c.want), std::string::npos) << c.name << ": " << v.error().Text();
  }
  // Exactly at the cap is read.
  big.erase(big.size() - 3, 1);
  Answer(200, big);
  EXPECT_EQ(Latest().value_or("?"), "1.0.0");
}

TEST_F(Feed, AStalledServerEndsAtTheDeadline) {
  {
    std::lock_guard lock(mu_);
    hold_ = std::make_shared<base::Event>();
  }
  Answer(200, R"({"windows": {"version": "1.0.0"}})");
  base::FakeClock clock;
  // The read blocks until the deadline, so it runs on another thread while this one moves the
  // clock.
  auto pending = std::async(std::launch::async, [&] { return Latest(base::Context::Background(), clock); });
  // The clock may move only once the server holds the request; otherwise the deadline might be
  // counted from a later moment. One millisecond short of the timeout the read is still pending,
  // and the last millisecond ends it.
  entered_.Wait();
  clock.Advance(kFeedTimeout - 1ms);
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  clock.Advance(1ms);
  auto v = pending.get();
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), base::ErrDeadlineExceeded)) << v.error().Text();
}

// The daily check over a fake clock: what it reads, logs and announces.
class DailyCheck : public Feed {
 protected:
  // Fills in the check and starts its thread only when feedCheckWanted agrees. When it does not,
  // no thread exists, and Stop copes with that.
  void Start(std::string version) {
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    log_.SetOutput([this](std::string_view line) {
      std::lock_guard lock(seenMu_);
      logged_.emplace_back(line);
      seenCv_.notify_all();
    });
    check_.updater = updater_;
    check_.version = std::move(version);
    check_.feed = url;
    // Feed owns the client, so this pointer gets a deleter that does nothing. The check's thread
    // must therefore end before the client is destroyed.
    check_.client = std::shared_ptr<const net::HTTPClient>(client_.get(), [](const net::HTTPClient*) {});
    check_.clock = &clock_;
    check_.ctx = c;
    check_.log = &log_;
    // Runs on the check's thread. Each finding is counted, but a notice is kept only when
    // newVersionNotice returns one; told_ carries what was already announced from one finding to
    // the next.
    check_.newer = [this](const std::string& v) {
      std::lock_guard lock(seenMu_);
      // What the UI thread does with each finding.
      if (auto n = newVersionNotice(told_, v); !n.empty()) notices_.push_back(n);
      ++found_;
      seenCv_.notify_all();
    };
    if (!feedCheckWanted(check_)) return;
    thread_ = std::thread([this] { runFeedCheck(check_); });
  }
  // Cancelling comes first, because the thread could otherwise sit in its daily wait and the join
  // would not return. A second call finds nothing to join, so tests may stop early and TearDown
  // can repeat it.
  void Stop() {
    if (cancel_) cancel_();
    if (thread_.joinable()) thread_.join();
  }
  void TearDown() override {
    // The thread uses the server and the client, so it has to end before Feed takes them down.
    Stop();
    Feed::TearDown();
  }
  void WaitFound(int n) {
    std::unique_lock lock(seenMu_);
    // The count only grows, so the condition also holds when the check has got further than asked.
    seenCv_.wait(lock, [&] { return found_ >= n; });
  }
  void WaitLogged(size_t n) {
    std::unique_lock lock(seenMu_);
    seenCv_.wait(lock, [&] { return logged_.size() >= n; });
  }

  base::FakeClock clock_;
  base::Logger log_;
  std::shared_ptr<platform::FakeUpdater> updater_ = std::make_shared<platform::FakeUpdater>();
  FeedCheck check_;
  base::CancelFunc cancel_;
  std::thread thread_;
  // Guards the fields below, which the check's thread fills in. The tests read them without the
  // lock only after Stop has joined that thread.
  std::mutex seenMu_;
  std::condition_variable seenCv_;
  int found_ = 0;
  std::string told_;
  std::vector<std::string> notices_, logged_;
};

TEST_F(DailyCheck, AnnouncesANewerVersionOncePerRun) {
  Answer(200, R"({"windows": {"version": "1.3.0"}})");
  Start("1.2.9");
  WaitFound(1);
  clock_.Advance(24h);
  WaitFound(2);
  Stop();
  EXPECT_EQ(Requests(), 2);
  // Two reads found the same version, yet only the first produced a notice.
  EXPECT_EQ(notices_, std::vector<std::string>{"Ostrel 1.3.0 está disponible. Descárgala desde Ajustes › Sistema."});
  EXPECT_TRUE(logged_.empty());
}

TEST_F(DailyCheck, ShutdownEndsTheDailyWaitAtOnce) {
  Answer(200, R"({"windows": {"version": "1.0.0"}})");  // not newer: nothing to tell
  Start("1.2.9");
  Stop();  // joins with the fake clock never moved
  // The cancellation may come before or after the first read, so either no request or one is
  // right.
  EXPECT_LE(Requests(), 1);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(DailyCheck, WhatMakesNoRequest) {
  updater_->automatic = false;
  Start("1.2.9");
  Stop();  // the first round checks the switch before its wait
  EXPECT_EQ(Requests(), 0);

  // These copies are taken from the check that Start has filled in, so each differs from a working
  // one only in the fields changed here.
  FeedCheck dev = check_;
  dev.version = "";
  EXPECT_FALSE(feedCheckWanted(dev));  // a development build
  FeedCheck none = check_;
  none.version = "1.0.0";
  none.updater = nullptr;
  EXPECT_FALSE(feedCheckWanted(none));  // demo mode: no updater
}

TEST_F(DailyCheck, AFailedReadIsLoggedAndRetriedNextDay) {
  Answer(500, "");
  Start("1.2.9");
  WaitLogged(1);
  // The new answer is set only after the failure has been logged, so the first read is sure to
  // have met the 500.
  Answer(200, R"({"windows": {"version": "1.3.0"}})");
  clock_.Advance(24h);
  WaitFound(1);
  Stop();
  // The later success adds no line, so the single entry is the failure, with the feed's address in
  // it.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("new versions: " + url + ": 500 Internal Server Error"), std::string::npos) << logged_[0];
  EXPECT_EQ(notices_.size(), 1u);
}

}  // namespace
}  // namespace ostrel::app
