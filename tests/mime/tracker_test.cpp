/*
 * Runs the tracker list cache against a local TLS server and a temporary folder. The fixture sets
 * what the server answers and how old the cached file is; a test then calls Rules and looks at the
 * result, the file on disk and the number of requests. A young file is used without a request, an
 * old one leads to a download, and a failed download falls back to the old file. The server's
 * handler runs beside the test, so what they share is atomic or held under a mutex.
 */
#include "mime/trackers.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/event.h"
#include "net/http_server.h"
#include "net/testcert.h"

namespace ostrel::mime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In this raw string both backslashes reach the JSON text, where they stand for one backslash,
// which makes the dot in the pattern literal.
const std::string kRules = R"([{"trigger":{"url-filter":"tracker\\.example"},"action":{"type":"block"}}])";

// A TLS server with a test CA that serves whatever the test sets, and a
// data folder of its own.
class TrackerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ostrel-trackers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tls_ = ostrel::testing::MakeTestCerts();
    auto srv = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest&) {
          // The count goes up before the stall, so a test can wait for the request to arrive while
          // the answer is still held back.
          requests_++;
          requests_.notify_all();
          // The wait comes before the lock is taken; the other way round a stalled request would
          // block serve().
          if (stall_) release_.WaitFor(20s);
          std::lock_guard lock(mu_);
          return net::HTTPServerResponse{status_, "application/json", body_, {}};
        },
        net::HTTPServerOptions{tls_.CertPEM, tls_.KeyPEM});
    ASSERT_TRUE(srv) << srv.error().Text();
    srv_ = std::move(*srv);
    serve(200, kRules);
  }
  void TearDown() override {
    // Must come before Close, so that a handler still held in the stall can finish first.
    release_.Set();
    // googletest runs TearDown even when SetUp stopped at a failed assertion, and then there may
    // be no server.
    if (srv_) srv_->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Replaces status and body under one lock, so a request sees both from the same call.
  void serve(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // Builds a new List at each call, so what carries over from one call to the next is the file on
  // disk. An empty url means the fixture's server, and the test CA is passed along so that its
  // certificate verifies.
  List list(std::string url = "") const {
    net::HTTPOptions opts;
    opts.testCAPEM = tls_.CAPEM;
    return List(cachePath(), url.empty() ? srv_->URL() + "/easyprivacy.json" : url, opts);
  }
  std::string cachePath() const { return (dir_ / "trackers" / "easyprivacy.json").string(); }
  // Ages the file by setting its write time back, after the stream, a temporary, has closed at the
  // end of the statement above; a later write would make the file new again.
  void writeCache(const std::string& text, std::chrono::seconds age) {
    fs::create_directories(dir_ / "trackers");
    std::ofstream(cachePath(), std::ios::binary) << text;
    fs::last_write_time(cachePath(), fs::file_time_type::clock::now() - age);
  }
  std::string readCache() const {
    std::ifstream in(cachePath(), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Names whatever lies beside the cache file, such as a temporary file left by a write. With a
  // missing folder the error code overload gives an end iterator, so the result is empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "trackers", ec)) {
      std::string name = e.path().filename().string();
      if (name != "easyprivacy.json") out.push_back(name);
    }
    return out;
  }

  fs::path dir_;
  ostrel::testing::TestCerts tls_;
  std::unique_ptr<net::HTTPServer> srv_;
  // Guards status_ and body_.
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  // Counts requests and also serves as a signal: the cancellation test waits on it for a change of
  // value.
  std::atomic<int> requests_{0};
  std::atomic<bool> stall_{false};
  // Set in TearDown and not reset, so a stalled request lasts until the test ends or its 20 s run
  // out.
  base::Event release_;
};

TEST_F(TrackerListTest, FirstDownloadMakesTheFolderAndFile) {
  auto rules = list().Rules(base::Context());
  ASSERT_TRUE(rules) << rules.error().Text();
  EXPECT_EQ(*rules, kRules);
  EXPECT_EQ(requests_, 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "trackers"));
  EXPECT_EQ(readCache(), kRules);
  struct stat st {};
  ASSERT_EQ(stat(cachePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(leftovers().empty());

  // Now fresh: no network at all.
  serve(200, "[{\"changed\":true}]");
  rules = list().Rules(base::Context());
  ASSERT_TRUE(rules);
  EXPECT_EQ(*rules, kRules);
  EXPECT_EQ(requests_, 1);
}

TEST_F(TrackerListTest, AgeDecidesTheDownload) {
  const std::string newer = "[{\"n\":2}]";
  serve(200, newer);
  // Six days is still below the age limit, so the old text comes back and the server sees nothing.
  writeCache("[{\"n\":1}]", std::chrono::hours(6 * 24));
  auto rules = list().Rules(base::Context());
  ASSERT_TRUE(rules);
  EXPECT_EQ(*rules, "[{\"n\":1}]");
  EXPECT_EQ(requests_, 0);

  // An age of exactly the limit already counts as too old.
  writeCache("[{\"n\":1}]", kTrackerListMaxAge);
  rules = list().Rules(base::Context());
  ASSERT_TRUE(rules) << rules.error().Text();
  EXPECT_EQ(*rules, newer);
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(readCache(), newer);
  // The new file is fresh again.
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(cachePath()), std::chrono::minutes(1));
}

TEST_F(TrackerListTest, FailedDownloadKeepsTheOldFile) {
  const std::string old = "[{\"old\":true}]";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string err;
  };
  // The server error carries a valid list, which shows that the status decides before the body is
  // looked at. An empty array parses but is refused like malformed text.
  std::vector<Case> cases = {
      {"not found", 404, "gone", "tracker list: 404 Not Found"},
      {"server error", 500, kRules, "tracker list: 500 Internal Server Error"},
      {"object", 200, "{\"rules\":[]}", "tracker list: not a list of rules"},
      {"empty array", 200, "[]", "tracker list: not a list of rules"},
      {"not json", 200, "[{\"a\":", "tracker list: not a list of rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.status, c.body);
    // Each case starts without a cached file, so the first call has nothing to fall back on and
    // must return the error.
    fs::remove_all(dir_ / "trackers");
    auto rules = list().Rules(base::Context());
    ASSERT_FALSE(rules);
    EXPECT_EQ(rules.error().Text(), c.err);
    EXPECT_FALSE(fs::exists(cachePath()));

    writeCache(old, std::chrono::hours(8 * 24));
    rules = list().Rules(base::Context());
    ASSERT_TRUE(rules) << rules.error().Text();
    EXPECT_EQ(*rules, old);
    EXPECT_EQ(readCache(), old);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(TrackerListTest, NoNetwork) {
  // The address is taken while the server still runs and passed to list() after it has closed.
  std::string url = srv_->URL() + "/easyprivacy.json";
  srv_->Close();
  auto rules = list(url).Rules(base::Context());
  ASSERT_FALSE(rules);
  EXPECT_TRUE(rules.error().Text().starts_with("http GET ")) << rules.error().Text();

  writeCache(kRules, std::chrono::hours(30 * 24));
  rules = list(url).Rules(base::Context());
  ASSERT_TRUE(rules) << rules.error().Text();
  EXPECT_EQ(*rules, kRules);
}

TEST_F(TrackerListTest, SizeBound) {
  // A valid array of exactly the bound, padded with blanks, then one byte more.
  std::string exact = "[" + std::string(kRules.substr(1, kRules.size() - 2));
  // The extra 1 leaves room for the closing bracket. With n bytes in kRules the text so far has n
  // - 1, so the padding is the bound less n and the bracket brings the total to the bound.
  exact += std::string(static_cast<size_t>(kMaxTrackerList) - exact.size() - 1, ' ');
  exact += "]";
  ASSERT_EQ(static_cast<int64_t>(exact.size()), kMaxTrackerList);
  serve(200, exact);
  auto rules = list().Rules(base::Context());
  ASSERT_TRUE(rules) << rules.error().Text();
  EXPECT_EQ(rules->size(), exact.size());

  // One more blank after the opening bracket keeps the array valid, so size is the sole reason to
  // refuse it.
  exact.insert(1, " ");
  serve(200, exact);
  writeCache(kRules, kTrackerListMaxAge + std::chrono::seconds(1));
  rules = list().Rules(base::Context());
  ASSERT_TRUE(rules);
  EXPECT_EQ(*rules, kRules);  // the oversize list was refused, the old one stays
  fs::remove(cachePath());
  rules = list().Rules(base::Context());
  ASSERT_FALSE(rules);
  EXPECT_EQ(rules.error().Text(), "tracker list: not a list of rules");
  EXPECT_FALSE(fs::exists(cachePath()));
}

TEST_F(TrackerListTest, CancellationEndsTheDownload) {
  stall_ = true;
  for (bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "stale file" : "no file");
    if (withFile) writeCache(kRules, std::chrono::hours(10 * 24));
    auto [ctx, cancel] = base::WithCancel(base::Context());
    // Read before the download starts; read later, it could already include the request and the
    // wait would not end.
    int before = requests_;
    std::jthread canceller([&, c = cancel] {
      // Cancels once the request has reached the handler, so the call is interrupted while waiting
      // for an answer and not before it connects.
      requests_.wait(before);
      c();
    });
    auto rules = list().Rules(ctx);
    // With a file at hand a cancelled download is treated like a failed one: the old list is
    // returned and the cancellation is not reported.
    if (withFile) {
      ASSERT_TRUE(rules) << rules.error().Text();
      EXPECT_EQ(*rules, kRules);
    } else {
      ASSERT_FALSE(rules);
      EXPECT_TRUE(base::Is(rules.error(), base::ErrCanceled)) << rules.error().Text();
    }
  }
}

TEST_F(TrackerListTest, HTTPSOnlyAndTrustedCertificates) {
  auto plain = net::HTTPServer::Start(
      [](const net::HTTPServerRequest&) { return net::HTTPServerResponse{200, "application/json", kRules, {}}; });
  ASSERT_TRUE(plain);
  auto rules = list((*plain)->URL() + "/easyprivacy.json").Rules(base::Context());
  ASSERT_FALSE(rules);
  EXPECT_NE(rules.error().Text().find("not https"), std::string::npos) << rules.error().Text();

  // Without the test CA the server is not trusted.
  List untrusted(cachePath(), srv_->URL() + "/easyprivacy.json", net::HTTPOptions{});
  EXPECT_FALSE(untrusted.Rules(base::Context()));
  // The plain server has a handler of its own, and the untrusted handshake fails before a request
  // is sent, so the fixture's handler saw neither call.
  EXPECT_EQ(requests_, 0);
}

TEST_F(TrackerListTest, WriteFailureLeavesNoTemporaryFile) {
  // The cache path is a folder: nothing can be renamed over it.
  fs::create_directories(fs::path(cachePath()) / "x");
  // Download and check succeed here; the error comes from the last step, which moves the finished
  // file into place.
  auto rules = list().Rules(base::Context());
  ASSERT_FALSE(rules);
  EXPECT_TRUE(rules.error().Text().starts_with("tracker list: rename ")) << rules.error().Text();
  EXPECT_TRUE(fs::is_directory(cachePath()));
  EXPECT_TRUE(leftovers().empty());
}

TEST(TrackerList, NewKeepsTheFileBelowTheDataFolder) {
  List l = List::New("/data/ostrel");
  EXPECT_EQ(l.Path(), "/data/ostrel/trackers/easyprivacy.json");
}

}  // namespace
}  // namespace ostrel::mime
