/*
 * Runs HTTPClient against in-process HTTPServer instances whose handlers play the remote side,
 * then checks what comes back as a response or as an error. A status such as 404 or 500 still
 * counts as a response, so the error branch is kept for refused requests, broken limits, timeouts,
 * cancellation and failed connections. Handlers capture test locals by reference, so those locals
 * are declared before the server and outlive it. URLs that a handler needs for its redirects are
 * filled in after the start, when the port is known, and before the first request.
 */
#include "net/http_client.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/event.h"
#include "net/http_server.h"
#include "net/testcert.h"
#include "temp_dir.h"

namespace ostrel::net {
namespace {

using namespace std::chrono_literals;

// ASSERT macros cannot be used in a function that returns a value, so a failed start is recorded
// with ADD_FAILURE and handed back as null. Callers therefore check the pointer with ASSERT_TRUE
// before they use it.
std::unique_ptr<HTTPServer> mustStart(HTTPHandler h, HTTPServerOptions opts = {}) {
  auto srv = HTTPServer::Start(std::move(h), std::move(opts));
  if (!srv) ADD_FAILURE() << srv.error().Text();
  return srv ? std::move(*srv) : nullptr;
}

TEST(HTTPClient, StatusHeadersAndBody) {
  auto srv = mustStart([](const HTTPServerRequest& r) {
    if (r.path == "/missing") return HTTPServerResponse{404, "text/plain", "no such thing", {}};
    HTTPServerResponse resp{200, "application/json", "{\"q\":\"" + r.Param("q") + "\"}", {}};
    resp.headers.emplace_back("X-Seen-Agent", r.Header("user-agent"));
    resp.headers.emplace_back("X-Seen-Token", r.Header("Authorization"));
    return resp;
  });
  ASSERT_TRUE(srv);
  HTTPClient client;
  HTTPRequest req;
  // %C3%A9 is the percent-encoded UTF-8 form of é. The handler sees the decoded parameter and the
  // body returns "café", while resp->url must still equal the encoded address as it was given.
  req.url = srv->URL() + "/item?q=caf%C3%A9";
  req.headers.emplace_back("Authorization", "Bearer abc");
  auto resp = client.Do(base::Context(), req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->statusText, "200 OK");
  EXPECT_EQ(resp->body, "{\"q\":\"café\"}");
  EXPECT_EQ(resp->Header("content-type"), "application/json");
  // The request sets no User-Agent, so this value is the one the client adds by itself. The odd
  // capitals here and the lower-case name in the handler show that header lookup ignores case on
  // both sides.
  EXPECT_EQ(resp->Header("X-SEEN-AGENT"), "Ostrel");
  EXPECT_EQ(resp->Header("X-Seen-Token"), "Bearer abc");
  // An absent header reads as an empty string, so this lookup alone cannot tell it from one sent
  // empty.
  EXPECT_EQ(resp->Header("X-Absent"), "");
  EXPECT_EQ(resp->url, req.url);

  // Any status is a response, with its reason for error messages.
  auto missing = client.Get(base::Context(), srv->URL() + "/missing");
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->statusText, "404 Not Found");
  EXPECT_EQ(missing->body, "no such thing");
}

TEST(HTTPClient, PostSendsBodyAndMethods) {
  auto srv = mustStart([](const HTTPServerRequest& r) {
    return HTTPServerResponse{200, "text/plain", r.method + " " + r.Header("Content-Type") + " " + r.body, {}};
  });
  ASSERT_TRUE(srv);
  HTTPClient client;
  auto resp = client.Post(base::Context(), srv->URL() + "/token", "application/x-www-form-urlencoded", "a=1&b=2");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "POST application/x-www-form-urlencoded a=1&b=2");

  HTTPRequest del;
  del.method = "DELETE";
  del.url = srv->URL() + "/x";
  resp = client.Do(base::Context(), del);
  ASSERT_TRUE(resp) << resp.error().Text();
  // The two trailing spaces are the handler's separators around an empty Content-Type and an empty
  // body: a DELETE without a body must not gain a content type on the way.
  EXPECT_EQ(resp->body, "DELETE  ");
}

TEST(HTTPClient, RefusesHeaderInjection) {
  HTTPClient client;
  // Each pair would corrupt the header block if written out as given: a line break in the value or
  // in the name starts a new header line, a colon in the name moves the split between name and
  // value, and a lone trailing line feed already ends the line.
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-A", "v\r\nX-Evil: 1"}, {"X-A\nX-Evil", "1"}, {"X-A: b", "c"}, {"X-A", "v\n"}}) {
    HTTPRequest req;
    // No server is started for this address. Since the error must say "bad header", a plain
    // connection failure would not pass, which pins the check to before the connection.
    req.url = "http://127.0.0.1:1/";
    req.headers.emplace_back(name, value);
    auto resp = client.Do(base::Context(), req);
    ASSERT_FALSE(resp) << name;
    EXPECT_NE(resp.error().Text().find("bad header"), std::string::npos) << resp.error().Text();
  }
}

TEST(HTTPClient, GzipAndTheCapOnTheDecodedBody) {
  std::string big(200000, 'a');
  auto srv = mustStart([&](const HTTPServerRequest& r) {
    if (r.path == "/exact") return HTTPServerResponse{200, "application/octet-stream", std::string(1000, 'x'), {}};
    if (r.path == "/over") return HTTPServerResponse{200, "application/octet-stream", std::string(1001, 'x'), {}};
    return HTTPServerResponse{200, "text/plain", big, {}};  // compressed by the server when asked
  });
  ASSERT_TRUE(srv);
  HTTPClient client;
  auto resp = client.Get(base::Context(), srv->URL() + "/big");
  ASSERT_TRUE(resp) << resp.error().Text();
  // The header still describes what travelled on the wire, although the body has already been
  // decompressed. A caller must not decode it a second time.
  EXPECT_EQ(resp->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(resp->body, big);

  HTTPOptions small;
  // The cap is inclusive: /exact with 1000 bytes passes and /over with 1001 fails.
  small.maxBody = 1000;
  HTTPClient capped(small);
  // A few hundred bytes on the wire, far more decoded: the cap still holds.
  resp = capped.Get(base::Context(), srv->URL() + "/big");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), ErrBodyTooLarge)) << resp.error().Text();

  resp = capped.Get(base::Context(), srv->URL() + "/exact");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body.size(), 1000u);
  resp = capped.Get(base::Context(), srv->URL() + "/over");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), ErrBodyTooLarge));
}

TEST(HTTPClient, RedirectsUpToTheLimit) {
  std::string base;
  auto srv = mustStart([&](const HTTPServerRequest& r) {
    // The path holds the number of redirects still to come. A request for /2 is sent to /1, then
    // to /0, which answers 200.
    int n = std::stoi(r.path.substr(1));
    if (n == 0) return HTTPServerResponse{200, "text/plain", "arrived", {}};
    HTTPServerResponse resp{302, "text/plain", "moved", {}};
    resp.headers.emplace_back("Location", base + "/" + std::to_string(n - 1));
    return resp;
  });
  ASSERT_TRUE(srv);
  base = srv->URL();
  struct Case {
    int limit, hops;
    int status;  // 0: fails with ErrTooManyRedirects
  };
  // The limit counts redirects followed. With limit 3, /3 reaches /0 after exactly three, while /4
  // stands at /1 after three and its next redirect is the error. Limit 0 is a mode of its own: the
  // 302 is returned as the response instead of failing.
  const Case cases[] = {{10, 10, 200}, {10, 11, 0}, {3, 3, 200}, {3, 4, 0}, {1, 0, 200}, {0, 1, 302}, {0, 0, 200}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << tc.limit << ", hops " << tc.hops);
    HTTPOptions opts;
    opts.maxRedirects = tc.limit;
    opts.headerTimeout = 5s;  // restarts at each hop, so a long chain is not cut
    auto resp = HTTPClient(opts).Get(base::Context(), base + "/" + std::to_string(tc.hops));
    if (tc.status == 0) {
      ASSERT_FALSE(resp);
      EXPECT_TRUE(base::Is(resp.error(), ErrTooManyRedirects)) << resp.error().Text();
      EXPECT_NE(resp.error().Text().find("too many redirects (more than " + std::to_string(tc.limit) + ")"),
                std::string::npos)
          << resp.error().Text();
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, tc.status);
    if (tc.status == 302) {
      // Not followed: the redirect itself is the answer.
      EXPECT_EQ(resp->Header("Location"), base + "/0");
      EXPECT_EQ(resp->body, "moved");
    } else {
      EXPECT_EQ(resp->body, "arrived");
      EXPECT_EQ(resp->url, base + "/0");
    }
  }
}

// Collects the body and fails once told to; records a discard.
struct MemorySink : HTTPBodySink {
  std::string got;
  int pieces = 0;
  bool discarded = false;
  // The default is the largest size_t, so the comparison in Write is never true and the sink
  // accepts everything until a test lowers it.
  size_t failAfter = std::string::npos;
  // The size is checked before appending, so a refused piece leaves the collected bytes unchanged
  // and got never grows past failAfter.
  base::Status Write(std::string_view piece) override {
    if (got.size() + piece.size() > failAfter) return base::Fail(base::Error("disk full"));
    got.append(piece);
    ++pieces;
    return {};
  }
  void Discard() override { discarded = true; }
};

TEST(HTTPClient, BodySinkTakesPiecesUnderTheCap) {
  std::string big;
  // A repeating alphabet instead of a single letter lets the comparison notice most lost, doubled
  // or swapped pieces, which a run of equal bytes would hide unless the length changed.
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  auto srv = mustStart([&](const HTTPServerRequest& r) {
    if (r.path == "/missing") return HTTPServerResponse{404, "text/plain", "no such model", {}};
    return HTTPServerResponse{200, "application/octet-stream", big, {}};
  });
  ASSERT_TRUE(srv);
  HTTPClient client;
  HTTPRequest req;
  req.url = srv->URL() + "/model.gguf";
  MemorySink sink;
  HTTPProgress progress;
  // The request holds just the addresses of the sink and the progress counters, so both must live
  // until Do returns. The same request is reused below with a new sink each time.
  req.sink = &sink;
  req.progress = &progress;
  auto resp = client.Do(base::Context(), req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_TRUE(resp->body.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000 bytes.
  EXPECT_TRUE(sink.got == big);
  // More than one piece shows that the body is passed on as it arrives and not gathered whole
  // first.
  EXPECT_GT(sink.pieces, 1);
  EXPECT_FALSE(sink.discarded);
  EXPECT_EQ(progress.received.load(), 300000);
  EXPECT_EQ(progress.total.load(), 300000);

  // Over the cap through the sink: cut short, named, and discarded.
  HTTPOptions small;
  small.maxBody = 100000;
  MemorySink capped;
  req.sink = &capped;
  resp = HTTPClient(small).Do(base::Context(), req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), ErrBodyTooLarge)) << resp.error().Text();
  EXPECT_TRUE(capped.discarded);
  // Pieces may reach the sink before the cap is hit, but never more bytes than the cap allows.
  // What was delivered is partial, hence the discard.
  EXPECT_LE(capped.got.size(), 100000u);

  // The sink's own failure ends the exchange with its error.
  MemorySink full;
  full.failAfter = 50000;
  req.sink = &full;
  resp = client.Do(base::Context(), req);
  ASSERT_FALSE(resp);
  // The sink's text comes last, after the method and the address, so the message names both the
  // transfer and the cause.
  EXPECT_EQ(resp.error().Text(), "http GET " + srv->URL() + "/model.gguf: disk full");
  EXPECT_TRUE(full.discarded);

  // Into a file: committed on success; a failed exchange or a caller that
  // rejects the answer leaves no file and no partial file.
  ostrel::testing::TempDir dir("ostrel-net");
  std::string path = dir.file("model.gguf");
  auto file = FileSink::Create(path);
  ASSERT_TRUE(file) << file.error().Text();
  req.sink = file->get();
  resp = client.Do(base::Context(), req);
  ASSERT_TRUE(resp) << resp.error().Text();
  // Do only fills the sink. The data stays in the .part file until the caller commits, which is
  // what puts it under its final name.
  ASSERT_TRUE((*file)->Commit());
  EXPECT_EQ(std::filesystem::file_size(path), big.size());
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  std::string other = dir.file("other.gguf");
  file = FileSink::Create(other);
  ASSERT_TRUE(file);
  req.sink = file->get();
  resp = HTTPClient(small).Do(base::Context(), req);
  ASSERT_FALSE(resp);
  // The file object is still alive here, so the partial file was removed by the failed exchange
  // itself and not by the sink's destruction.
  EXPECT_FALSE(std::filesystem::exists(other + ".part"));
  file = FileSink::Create(other);
  ASSERT_TRUE(file);
  req.url = srv->URL() + "/missing";
  req.sink = file->get();
  resp = client.Do(base::Context(), req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 404);
  // A 404 is a successful exchange, so its body went into the partial file like any other. The
  // caller has to look at the status before committing, or the error text would end up as the
  // model file.
  ASSERT_TRUE(std::filesystem::exists(other + ".part"));
  file->reset();  // the caller refuses a 404 and drops the sink
  EXPECT_FALSE(std::filesystem::exists(other + ".part"));
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST(HTTPClient, TestHostsReachTheLoopbackUnderTheirOwnName) {
  auto srv = mustStart(
      [](const HTTPServerRequest& r) { return HTTPServerResponse{200, "text/plain", r.Header("Host"), {}}; });
  ASSERT_TRUE(srv);
  HTTPOptions opts;
  // The address below names no port, so http's default 80 applies and matches this entry, which
  // leads to the port the test server really has. The Host header must still carry the original
  // name.
  opts.testHosts.push_back({"mail.example.com", 80, static_cast<uint16_t>(srv->Port())});
  auto resp = HTTPClient(opts).Get(base::Context(), "http://mail.example.com/config");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "mail.example.com");
}

TEST(HTTPClient, TLSWithTestCAAndHTTPSOnly) {
  ostrel::testing::TestCerts tls = ostrel::testing::MakeTestCerts();
  std::string plainURL;
  auto plain = mustStart([](const HTTPServerRequest&) { return HTTPServerResponse{200, "text/plain", "plain", {}}; });
  ASSERT_TRUE(plain);
  plainURL = plain->URL();
  std::string secureURL;
  auto secure = mustStart(
      [&](const HTTPServerRequest& r) {
        HTTPServerResponse resp{200, "text/plain", "secret", {}};
        // /down leads from https to plain http and /up stays on https, so the two separate a
        // refused downgrade from redirects being refused altogether.
        if (r.path == "/down") {
          resp.status = 301;
          resp.headers.emplace_back("Location", plainURL + "/");
        } else if (r.path == "/up") {
          resp.status = 301;
          resp.headers.emplace_back("Location", secureURL + "/");
        }
        return resp;
      },
      HTTPServerOptions{tls.CertPEM, tls.KeyPEM});
  ASSERT_TRUE(secure);
  secureURL = secure->URL();
  ASSERT_TRUE(secureURL.starts_with("https://"));

  HTTPOptions opts;
  opts.testCAPEM = tls.CAPEM;
  HTTPClient trusting(opts);
  // The last argument demands https for the address itself and for every redirect after it.
  auto resp = trusting.Get(base::Context(), secureURL + "/", true);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "secret");
  resp = trusting.Get(base::Context(), secureURL + "/up", true);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "secret");

  // An https-only request follows no redirect to http, and refuses an http address.
  resp = trusting.Get(base::Context(), secureURL + "/down", true);
  EXPECT_FALSE(resp);
  resp = trusting.Get(base::Context(), plainURL + "/", true);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().Text().find("not https"), std::string::npos);
  // Without the flag the downgrade is the caller's choice.
  resp = trusting.Get(base::Context(), secureURL + "/down");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "plain");

  // The system roots do not know the test CA; another CA is not trusted either.
  HTTPClient system;
  EXPECT_FALSE(system.Get(base::Context(), secureURL + "/", true));
  HTTPOptions other;
  other.testCAPEM = ostrel::testing::MakeTestCerts().CAPEM;
  EXPECT_FALSE(HTTPClient(other).Get(base::Context(), secureURL + "/", true));
}

TEST(HTTPClient, OnlyHTTPAndHTTPS) {
  HTTPClient client;
  // A scheme other than http and https must give an error and never the content of a local file.
  auto resp = client.Get(base::Context(), "file:///etc/passwd");
  EXPECT_FALSE(resp);
}

// A handler that holds the response until released, to test waiting ends.
struct Stall {
  base::Event release;
  // Set once a request has reached the handler, so a test can act while the client is surely
  // waiting for its answer.
  base::Event entered;
  std::unique_ptr<HTTPServer> srv;
  Stall() {
    // The handler keeps a pointer to this object, so a Stall must stay where it was built. A
    // constructor cannot use ASSERT, so each test checks srv itself.
    srv = mustStart([this](const HTTPServerRequest&) {
      entered.Set();
      // The bound lets the handler end even if nobody sets the event.
      release.WaitFor(20s);
      return HTTPServerResponse{200, "text/plain", "late", {}};
    });
  }
  ~Stall() {
    // Released before closing, so a handler still waiting can return at once and Close is not held
    // up for the rest of the 20 s.
    release.Set();
    if (srv) srv->Close();
  }
};

TEST(HTTPClient, CancelEndsTheExchangeAtOnce) {
  Stall stall;
  ASSERT_TRUE(stall.srv);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // The thread is declared after stall, so it is joined before the events it uses are destroyed.
  // If the request never arrives, the wait ends after 10 s and cancels anyway, which keeps the
  // test from hanging.
  std::jthread canceller([&, c = cancel] {
    stall.entered.WaitFor(10s);
    c();
  });
  HTTPClient client;
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Get(ctx, stall.srv->URL() + "/slow?token=hush");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), base::ErrCanceled)) << resp.error().Text();
  // The handler would hold its answer for up to 20 s, so returning within 5 s shows that the
  // cancellation ended the wait.
  EXPECT_LT(took, 5s);
  // The query can carry codes and tokens: it stays out of error texts.
  EXPECT_EQ(resp.error().Text(), "http GET " + stall.srv->URL() + "/slow: context canceled");

  // An ended context sends nothing.
  resp = client.Get(ctx, stall.srv->URL() + "/again");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), base::ErrCanceled));
}

TEST(HTTPClient, DeadlineAndTimeOut) {
  Stall stall;
  ASSERT_TRUE(stall.srv);
  // The deadline belongs to the caller's context here and to the client's own options further
  // down. The two must give different errors, so that a caller can tell its own deadline from the
  // client's limit.
  auto [ctx, cancel] = base::WithTimeout(base::Context(), 300ms);
  HTTPClient client;
  auto resp = client.Get(ctx, stall.srv->URL() + "/slow");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), base::ErrDeadlineExceeded)) << resp.error().Text();
  cancel();

  HTTPOptions opts;
  opts.timeout = 300ms;
  resp = HTTPClient(opts).Get(base::Context(), stall.srv->URL() + "/slow");
  ASSERT_FALSE(resp);
  EXPECT_FALSE(base::Is(resp.error(), base::ErrDeadlineExceeded));
  EXPECT_NE(resp.error().Text().find("timed out"), std::string::npos) << resp.error().Text();
}

TEST(HTTPClient, HeaderTimeOutApartFromTheTotal) {
  Stall stall;
  ASSERT_TRUE(stall.srv);
  HTTPOptions opts;
  opts.timeout = 0ms;  // no total limit: the header wait alone ends it
  opts.headerTimeout = 200ms;
  auto resp = HTTPClient(opts).Get(base::Context(), stall.srv->URL() + "/slow");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), ErrHeaderTimeout)) << resp.error().Text();
  EXPECT_EQ(resp.error().Text(), "http GET " + stall.srv->URL() + "/slow: http: answer header timed out after 200 ms");
}

TEST(HTTPClient, ConnectionRefusedIsAnError) {
  int port = 0;
  {
    // The server lives only in this block. Once it is gone, its port number is known and has no
    // listener, so connecting should fail.
    auto srv = mustStart([](const HTTPServerRequest&) { return HTTPServerResponse{}; });
    ASSERT_TRUE(srv);
    port = srv->Port();
  }
  HTTPClient client;
  // User name, password and query are all left out of the address in the error text, which the
  // exact prefix below proves.
  auto resp = client.Get(base::Context(), "http://user:pw@127.0.0.1:" + std::to_string(port) + "/x?code=1");
  ASSERT_FALSE(resp);
  const std::string& text = resp.error().Text();
  EXPECT_TRUE(text.starts_with("http GET http://127.0.0.1:" + std::to_string(port) + "/x: ")) << text;
  EXPECT_EQ(text.find("pw"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::net
