/*
 * Runs the logo finder from end to end against a loopback HTTPS server that plays made-up domains.
 * A test fills Sites with pages and images and txt with DNS records, calls find, and then checks
 * the logo, the files in the cache directory and how often each address was requested. The request
 * counts matter as much as the results, since they show which sources were left alone. Gates hold
 * chosen requests open, so the tests of shared, queued and cancelled searches wait for known
 * states instead of sleeping.
 */
#include "logos/logos.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/event.h"
#include "images.h"
#include "net/http_server.h"
#include "net/testcert.h"
#include "temp_dir.h"

namespace ostrel::logos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sites of made-up domains, served over HTTPS from one loopback server.
class Sites {
 public:
  // A meeting point between a test and a server thread: the server sets entered once the request
  // has arrived, then waits until the test sets open.
  struct Gate {
    base::Event open;
    base::Event entered;
  };

  // One certificate has to cover all the hosts, since they share one server. Each host's port 443
  // is mapped to the port the server really got, so the finder can use plain https addresses.
  explicit Sites(const std::vector<std::string>& hosts) {
    std::string san;
    // Two hosts a.test and b.test give "DNS:a.test,DNS:b.test".
    for (const auto& h : hosts) san += (san.empty() ? "DNS:" : ",DNS:") + h;
    auto certs = ostrel::testing::MakeTestCerts(san.c_str());
    net::HTTPServerOptions so;
    so.certPEM = certs.CertPEM;
    so.keyPEM = certs.KeyPEM;
    auto s = net::HTTPServer::Start([this](const net::HTTPServerRequest& r) { return serve(r); }, so);
    EXPECT_TRUE(s);
    server_ = std::move(*s);
    caPEM = certs.CAPEM;
    for (const auto& h : hosts) testHosts.push_back({h, 443, static_cast<uint16_t>(server_->Port())});
  }
  // The gates open first so that a handler still waiting in serve can finish. The lock is dropped
  // before Close because a request arriving meanwhile needs mu_ in serve.
  ~Sites() {
    {
      std::lock_guard lock(mu_);
      for (auto& [k, g] : gates_) g->open.Set();
    }
    server_->Close();
  }

  // Keys are host plus path without a port, such as "acme.example/", the same form serve builds. A
  // second call for the same key replaces the answer.
  void On(const std::string& hostPath, net::HTTPServerResponse r) {
    std::lock_guard lock(mu_);
    routes_[hostPath] = std::move(r);
  }
  void Page(const std::string& host, const std::string& head) {
    On(host + "/", {200, "text/html; charset=utf-8", "<!doctype html><html><head>" + head + "</head><body></body></html>", {}});
  }
  void Image(const std::string& hostPath, std::string data, std::string type = "image/x-icon") {
    On(hostPath, {200, std::move(type), std::move(data), {}});
  }
  // Holds requests to hostPath until the gate opens.
  std::shared_ptr<Gate> Hold(const std::string& hostPath) {
    std::lock_guard lock(mu_);
    auto g = std::make_shared<Gate>();
    gates_[hostPath] = g;
    return g;
  }
  int Seen(const std::string& hostPath) {
    std::lock_guard lock(mu_);
    // Asking for an address that was not requested adds a zero entry, which leaves the sums in
    // SeenHost unchanged.
    return seen_[hostPath];
  }
  int SeenHost(const std::string& host) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [k, v] : seen_) {
      // Matching from position 0 with the slash included keeps hosts apart: "acme.example/" does
      // not count "bimi.acme.example/logo.svg".
      if (k.rfind(host + "/", 0) == 0) n += v;
    }
    return n;
  }

  std::string caPEM;
  std::vector<net::HTTPTestHost> testHosts;

 private:
  // Looks up everything under the lock but waits at the gate without it. Holding mu_ there would
  // block the other requests, and the test's own calls to Seen and Hold too. A held request is
  // already counted, and its answer is already chosen when the wait begins.
  net::HTTPServerResponse serve(const net::HTTPServerRequest& r) {
    std::string host = r.Header("Host");
    // The Host header may carry a port, which the keys do not have.
    host = host.substr(0, host.find(':'));
    std::string key = host + r.path;
    std::shared_ptr<Gate> gate;
    // A listed host without a route still answers, with 404, so it counts as a site that has
    // nothing rather than as a failed connection.
    net::HTTPServerResponse resp{404, "text/plain", "", {}};
    {
      std::lock_guard lock(mu_);
      seen_[key]++;
      if (auto it = gates_.find(key); it != gates_.end()) gate = it->second;
      if (auto it = routes_.find(key); it != routes_.end()) resp = it->second;
    }
    // These run for each request, so all tests that reach the server also check the headers the
    // finder sends.
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_NE(r.Header("User-Agent").find("Safari/605.1.15"), std::string::npos);
    if (gate) {
      gate->entered.Set();
      gate->open.Wait();
    }
    return resp;
  }
  // Guards the three maps below, which server threads and test threads both use.
  std::mutex mu_;
  std::map<std::string, net::HTTPServerResponse> routes_;
  std::map<std::string, std::shared_ptr<Gate>> gates_;
  std::map<std::string, int> seen_;
  std::unique_ptr<net::HTTPServer> server_;
};

// A host must be listed here to be in the certificate and in the port mapping; adding a route
// alone is not enough.
const std::vector<std::string> kHosts = {
    "acme.example", "bimi.acme.example", "beta.example", "ico.example", "svg.example", "tiny.example",
    "moved.example", "www.moved.example", "www.gone.example", "www.plain.example", "nowww.example", "www.nowww.example", "fallback.example", "plain.example",
    "icons.test", "gone.example", "old.example", "fresh.example", "miss.example", "one.example", "d1.example",
    "d2.example", "d3.example", "d4.example", "d5.example", "late.example"};

// The order of the members matters. dir needs tmp, and make() reads dir and sites and hands the
// finder callbacks that use txt, probes and up. With finder last, it is built after all of these
// and destroyed before them.
struct FinderTest : ::testing::Test {
  Sites sites{kHosts};
  ostrel::testing::TempDir tmp;
  std::string dir = tmp.file("logos");
  // TXT records by full DNS name. It has no lock, so a test fills it before it starts a search.
  std::map<std::string, std::vector<std::string>> txt;
  // Atomic, like up, because the callback that uses them can run on a thread other than the
  // test's.
  std::atomic<int> probes{0};
  std::atomic<bool> up{true};
  std::unique_ptr<Finder> finder = make();

  // Can be called again on the same directory to get a finder that knows only what the files say.
  std::unique_ptr<Finder> make() {
    Options o;
    o.dir = dir;
    o.resolver = [this](const base::Context&, std::string_view name) -> base::Result<std::vector<std::string>> {
      auto it = txt.find(std::string(name));
      // A name that is not in txt behaves like a domain without TXT records, so the search goes on
      // to the site.
      if (it == txt.end()) return base::Fail(net::ErrNoRecords);
      return it->second;
    };
    o.reachable = [this](const base::Context&, const std::string&) {
      probes++;
      return up.load();
    };
    o.iconService = "https://icons.test";
    o.testCAPEM = sites.caPEM;
    o.testHosts = sites.testHosts;
    return std::make_unique<Finder>(std::move(o));
  }
  base::Result<Logo> find(const std::string& domain) { return finder->Find(base::Context(), domain); }
  bool onDisk(const std::string& name) { return fs::exists(fs::path(dir) / name); }
  // Moves the file's modification time into the past, which is how a test makes a cached logo old
  // without waiting.
  void age(const std::string& name, std::chrono::hours by) {
    fs::last_write_time(fs::path(dir) / name, fs::file_time_type::clock::now() - by);
  }
  void write(const std::string& name, const std::string& data) {
    // A test may write before the finder has created the directory.
    fs::create_directories(dir);
    std::ofstream(fs::path(dir) / name, std::ios::binary) << data;
  }
};

TEST_F(FinderTest, BIMIRecordsInOrder) {
  // Four records are passed over: one is not BIMI, one has an empty address, one uses plain http
  // and one has its version in lower case. The fifth is taken despite the blanks before it and the
  // missing one after the semicolon.
  txt["default._bimi.acme.example"] = {"v=spf1 -all", "v=BIMI1; l=; a=", " v=BIMI1; l=http://bimi.acme.example/x.svg",
                                      "v=bimi1; l=https://bimi.acme.example/lower.svg",
                                      "  v=BIMI1;l=https://bimi.acme.example/logo.svg ; a="};
  std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  sites.Image("bimi.acme.example/logo.svg", svg, "image/svg+xml");
  auto logo = find("acme.example");
  ASSERT_TRUE(logo) << logo.error().Text();
  EXPECT_EQ(logo->Format, "svg");
  EXPECT_EQ(logo->Data, svg);
  EXPECT_EQ(sites.Seen("bimi.acme.example/lower.svg"), 0);
  // A logo found through BIMI ends the search before the site itself is asked.
  EXPECT_EQ(sites.SeenHost("acme.example"), 0);

  struct stat st {};
  ASSERT_EQ(stat((fs::path(dir) / "acme.example.svg").c_str(), &st), 0);
  // Files and directory are for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No name may start with ".tmp-": a finished write leaves no temporary file behind.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u);

  // A record whose address serves no SVG falls through to the site.
  txt["default._bimi.beta.example"] = {"v=BIMI1; l=https://beta.example/bimi.svg",
                                      "v=BIMI1; l=https://beta.example/never.svg"};
  // The type claims SVG but the body is HTML, so the content has to decide.
  sites.Image("beta.example/bimi.svg", "<html>not it</html>", "image/svg+xml");
  std::string icon = testing::png(180, 180);
  sites.Page("beta.example", R"(<link rel="apple-touch-icon" href="/touch.png">)");
  sites.Image("beta.example/touch.png", icon, "image/png");
  logo = find("beta.example");
  ASSERT_TRUE(logo) << logo.error().Text();
  EXPECT_EQ(logo->Format, "png");
  EXPECT_EQ(logo->Data, icon);
  // Only the first acceptable record is tried. When its address fails, the search moves to the
  // site, not to the next record.
  EXPECT_EQ(sites.Seen("beta.example/never.svg"), 0);
}

TEST_F(FinderTest, SiteIcons) {
  sites.Page("ico.example", R"(<link rel="shortcut icon" href="/favicon.ico">)");
  sites.Image("ico.example/favicon.ico", testing::ico({{64, testing::dib(64, 64, 32)}}));
  // Usable icons at the usual places prove they are not asked when the
  // page declares icons of its own.
  for (const char* host : {"svg.example", "tiny.example", "nowww.example"}) {
    sites.Image(std::string(host) + "/favicon.ico", testing::ico({{64, testing::dib(64, 64, 32)}}));
  }
  // Both links name SVG images. They count as declared icons, so /favicon.ico is not tried, yet
  // the SVG is not fetched either and the result is a miss.
  sites.Page("svg.example", R"(<link rel="icon" type="image/svg+xml" href="/i.svg"><link rel="mask-icon" href="/m.svg">)");
  sites.Image("svg.example/i.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml");
  // Sides of 16 and 24 are both too small to be used.
  sites.Page("tiny.example", R"(<link rel="icon" href="/16.png"><link rel="icon" href="/24.ico">)");
  sites.Image("tiny.example/16.png", testing::png(16, 16), "image/png");
  sites.Image("tiny.example/24.ico", testing::ico({{24, testing::dib(24, 24, 32)}}));
  // The site's own page fails: "www." is asked.
  sites.Page("www.moved.example", R"(<base href="/static/"><link rel="icon" href="i.png">)");
  sites.Image("www.moved.example/static/i.png", testing::png(128, 128), "image/png");
  // The site's own page answers without a usable icon: "www." is not asked.
  sites.Page("nowww.example", R"(<link rel="icon" href="/16.png">)");
  sites.Image("nowww.example/16.png", testing::png(16, 16), "image/png");
  sites.Page("www.nowww.example", R"(<link rel="icon" href="/good.png">)");
  sites.Image("www.nowww.example/good.png", testing::png(128, 128), "image/png");
  // A page without icon links: the usual location serves.
  sites.Page("fallback.example", "<title>x</title>");
  sites.Image("fallback.example/favicon.ico", testing::ico({{48, testing::dib(48, 48, 4)}}));

  struct Case {
    const char* domain;
    int side;  // 0: a miss
  } cases[] = {
      {"ico.example", 64}, {"svg.example", 0}, {"tiny.example", 0}, {"moved.example", 128}, {"nowww.example", 0},
      {"fallback.example", 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    auto logo = find(c.domain);
    if (c.side == 0) {
      ASSERT_FALSE(logo);
      EXPECT_TRUE(base::Is(logo.error(), ErrNoLogo)) << logo.error().Text();
      // A miss is stored as a file ending in .none, so it outlives the finder.
      EXPECT_TRUE(onDisk(std::string(c.domain) + ".none"));
      continue;
    }
    ASSERT_TRUE(logo) << logo.error().Text();
    EXPECT_EQ(logo->Format, "png");
    auto d = testing::decode(logo->Data);
    EXPECT_EQ(d.w, c.side);
    // The pattern is red only in its top-left quarter, so this also shows that the picture is not
    // upside down.
    EXPECT_EQ(d.rgb(0, 0), 0xFF0000u);
    EXPECT_TRUE(onDisk(std::string(c.domain) + ".png"));
  }
  for (const char* host : {"svg.example", "tiny.example", "nowww.example"}) {
    EXPECT_EQ(sites.Seen(std::string(host) + "/favicon.ico"), 0) << host;
  }
  EXPECT_EQ(sites.SeenHost("www.nowww.example"), 0);
  EXPECT_EQ(sites.Seen("svg.example/i.svg"), 0);
}

TEST_F(FinderTest, IconServiceOnlyWhenAllowed) {
  // The service's path is built from the domain: /ip3/ followed by the name and ".ico".
  sites.Image("icons.test/ip3/plain.example.ico", testing::ico({{32, testing::dib(32, 32, 24)}}));
  auto logo = find("plain.example");
  ASSERT_FALSE(logo);
  EXPECT_TRUE(base::Is(logo.error(), ErrNoLogo));
  EXPECT_EQ(sites.SeenHost("icons.test"), 0);
  EXPECT_TRUE(onDisk("plain.example.none"));
  // Remembered: no second search.
  int asked = sites.SeenHost("plain.example");
  EXPECT_FALSE(find("plain.example"));
  EXPECT_EQ(sites.SeenHost("plain.example"), asked);

  finder->SetThirdParty(true);
  // The miss has to go from disk and from memory alike; a find that still knew it would return
  // without searching.
  finder->ForgetMissing();
  EXPECT_FALSE(onDisk("plain.example.none"));
  EXPECT_FALSE(finder->Cached("plain.example").second);
  logo = find("plain.example");
  ASSERT_TRUE(logo) << logo.error().Text();
  EXPECT_EQ(testing::decode(logo->Data).w, 32);

  // PNG data from the service is kept as it came.
  std::string p = testing::png(64, 64);
  // The address ends in .ico and the type is generic, so the PNG must be recognised by its bytes.
  sites.Image("icons.test/ip3/gone.example.ico", p, "application/octet-stream");
  logo = find("gone.example");
  ASSERT_TRUE(logo) << logo.error().Text();
  EXPECT_EQ(logo->Data, p);
}

// The site has no routes, so the search finds nothing and the finder asks reachable. With the
// answer false, the failure says nothing about the domain and must not be kept as a miss.
TEST_F(FinderTest, UnreachableSitesAreTriedAgain) {
  up = false;
  for (int i = 1; i <= 2; i++) {
    auto logo = find("gone.example");
    ASSERT_FALSE(logo);
    EXPECT_TRUE(base::Is(logo.error(), ErrUnreachable)) << logo.error().Text();
    // One more probe in each round shows that the second find searched again.
    EXPECT_EQ(probes.load(), i);
  }
  EXPECT_FALSE(finder->Cached("gone.example").second);
  // The directory may be absent or empty; either way nothing was stored.
  EXPECT_FALSE(fs::exists(dir) && !fs::is_empty(dir));
  // A domain no lookup should see is refused at once.
  for (const char* bad : {"", "../etc", "a/b.example", "UPPER.example", "x.example:443"}) {
    auto logo = find(bad);
    ASSERT_FALSE(logo);
    EXPECT_TRUE(base::Is(logo.error(), ErrNoLogo)) << bad;
  }
  // Still two: the refused names did not lead to a probe.
  EXPECT_EQ(probes.load(), 2);
}

TEST_F(FinderTest, CacheFiles) {
  std::string icon = testing::png(128, 128);
  sites.Page("old.example", R"(<link rel="icon" href="/i.png">)");
  sites.Image("old.example/i.png", icon, "image/png");
  write("old.example.png", "stale");
  // With 15 days here and 13 below, the age limit is held between the two.
  age("old.example.png", 15 * 24h);
  // Not an image at all, so getting it back shows that the stored bytes were used as they are.
  write("fresh.example.png", "kept");
  age("fresh.example.png", 13 * 24h);
  write("miss.example.none", "");

  auto logo = find("old.example");
  ASSERT_TRUE(logo) << logo.error().Text();
  EXPECT_EQ(logo->Data, icon);
  EXPECT_EQ(sites.Seen("old.example/"), 1);

  logo = find("fresh.example");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->Data, "kept");
  EXPECT_EQ(sites.SeenHost("fresh.example"), 0);
  logo = find("miss.example");
  ASSERT_FALSE(logo);
  EXPECT_TRUE(base::Is(logo.error(), ErrNoLogo));
  EXPECT_EQ(sites.SeenHost("miss.example"), 0);

  // A new finder reads the files again; misses go with ForgetMissing.
  finder = make();
  finder->ForgetMissing();
  EXPECT_FALSE(onDisk("miss.example.none"));
  EXPECT_TRUE(onDisk("old.example.png"));
  EXPECT_TRUE(find("old.example"));
  EXPECT_EQ(sites.Seen("old.example/"), 1);

  // A file that cannot be read is an error, remembered nowhere.
  fs::create_directories(fs::path(dir) / "late.example.svg");
  logo = find("late.example");
  ASSERT_FALSE(logo);
  EXPECT_FALSE(base::Is(logo.error(), ErrNoLogo));
  EXPECT_FALSE(finder->Cached("late.example").second);
  EXPECT_EQ(sites.SeenHost("late.example"), 0);
}

// Waits until cond holds; the finder offers no event for these states.
template <class F>
void waitFor(F cond) {
  while (!cond()) std::this_thread::yield();
}

TEST_F(FinderTest, OneSearchPerDomainAndFourAtOnce) {
  std::string icon = testing::png(128, 128);
  for (const char* host : {"one.example", "d1.example", "d2.example", "d3.example", "d4.example", "d5.example"}) {
    sites.Page(host, R"(<link rel="icon" href="/i.png">)");
    sites.Image(std::string(host) + "/i.png", icon, "image/png");
  }
  auto gate = sites.Hold("one.example/");
  base::Result<Logo> a, b;
  std::thread ta([&] { a = find("one.example"); });
  // The first search is now held at the server, so the second caller is sure to meet it while it
  // runs.
  gate->entered.Wait();
  std::thread tb([&] { b = find("one.example"); });
  // Without this wait the second caller could arrive after the search had ended and be served from
  // the cache, and the single request would prove nothing about sharing.
  waitFor([&] { return finder->Sharing("one.example") == 2; });
  gate->open.Set();
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Data, icon);
  EXPECT_EQ(b->Data, icon);
  EXPECT_EQ(sites.Seen("one.example/"), 1);

  std::vector<std::shared_ptr<Sites::Gate>> gates;
  std::vector<std::thread> threads;
  // Sized beforehand, so each thread writes to its own element and the vector does not move.
  std::vector<base::Result<Logo>> results(5);
  for (int i = 1; i <= 4; i++) gates.push_back(sites.Hold("d" + std::to_string(i) + ".example/"));
  for (int i = 0; i < 4; i++) {
    // i is captured by value because the loop changes it while the thread starts.
    threads.emplace_back([&, i] { results[i] = find("d" + std::to_string(i + 1) + ".example"); });
  }
  // Four searches are now under way and held, so a fifth has to queue.
  for (auto& g : gates) g->entered.Wait();
  threads.emplace_back([&] { results[4] = find("d5.example"); });
  waitFor([&] { return finder->Waiting() == 1; });
  EXPECT_EQ(sites.SeenHost("d5.example"), 0);
  // Ending d1 frees one place, and d5, which has no gate, can then run to its end while the other
  // three stay held.
  gates[0]->open.Set();
  threads[0].join();
  threads[4].join();
  EXPECT_EQ(sites.Seen("d5.example/"), 1);
  for (auto& g : gates) g->open.Set();
  for (auto& t : threads) {
    // Threads 0 and 4 were joined above, and joining a thread twice throws.
    if (t.joinable()) t.join();
  }
  for (const auto& r : results) EXPECT_TRUE(r) << r.error().Text();
}

TEST_F(FinderTest, ACallerLeavesEarly) {
  sites.Page("late.example", R"(<link rel="icon" href="/i.png">)");
  sites.Image("late.example/i.png", testing::png(128, 128), "image/png");
  auto gate = sites.Hold("late.example/");
  auto [ctx, cancel] = base::WithCancel(base::Context());
  base::Result<Logo> early;
  // The copy in the capture is needed because C++17 does not let a lambda capture a structured
  // binding directly.
  std::thread t([&, c = ctx] { early = finder->Find(c, "late.example"); });
  gate->entered.Wait();
  cancel();
  // The gate is still shut, so this join returns only if the caller leaves without waiting for the
  // search.
  t.join();
  ASSERT_FALSE(early);
  EXPECT_TRUE(base::Is(early.error(), base::ErrCanceled));
  // The lookup went on; its result is kept.
  gate->open.Set();
  // Whether this call joins the running search or reads its stored result, the page is requested
  // only once.
  auto later = find("late.example");
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_TRUE(finder->Cached("late.example").first);
  EXPECT_EQ(sites.Seen("late.example/"), 1);
}

}  // namespace
}  // namespace ostrel::logos
