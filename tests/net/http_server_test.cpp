/*
 * Checks HTTPServer from the outside, through HTTPClient and, where the exact bytes or the address
 * matter, through a raw connection. It covers how requests are decoded for the handler, what a
 * throwing handler or a stalled peer leads to, and how a server binds, shuts down and closes.
 * Servers work alongside the test thread, so the shutdown test uses events to fix the order of its
 * steps instead of relying on sleeps.
 */
#include "net/http_server.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/event.h"
#include "net/conn.h"
#include "net/http_client.h"

namespace ostrel::net {
namespace {

TEST(HTTPServer, HandlerFailureAndClose) {
  auto started = HTTPServer::Start([](const HTTPServerRequest& r) -> HTTPServerResponse {
    // An exception must become a 500 for this one request and leave the server running, which the
    // /ok request afterwards confirms.
    if (r.path == "/boom") throw std::runtime_error("boom");
    return HTTPServerResponse{201, "text/plain", "made", {}};
  });
  ASSERT_TRUE(started) << started.error().Text();
  auto& srv = *started;
  EXPECT_GT(srv->Port(), 0);
  EXPECT_EQ(srv->URL(), "http://127.0.0.1:" + std::to_string(srv->Port()));
  HTTPClient client;
  auto resp = client.Get(base::Context(), srv->URL() + "/boom");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 500);
  resp = client.Get(base::Context(), srv->URL() + "/ok");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->statusText, "201 Created");
  std::string url = srv->URL();
  srv->Close();
  // Closing twice must be harmless.
  srv->Close();
  EXPECT_FALSE(client.Get(base::Context(), url + "/ok"));
}

using namespace std::chrono_literals;

HTTPServerResponse echoPath(const HTTPServerRequest& r) { return HTTPServerResponse{200, "text/plain", r.path, {}}; }

TEST(HTTPServer, GivenPortOnBothLoopbacks) {
  uint16_t port;
  {
    // The listener is there to have a free port picked. It goes away at the end of the block, so
    // the server can bind that number itself.
    auto l = Listener::Listen();
    ASSERT_TRUE(l);
    port = (*l)->Port();
  }
  HTTPServerOptions opts;
  opts.port = port;
  opts.ipv6 = true;
  auto srv = HTTPServer::Start(echoPath, opts);
  ASSERT_TRUE(srv) << srv.error().Text();
  EXPECT_EQ((*srv)->Port(), port);
  HTTPClient client;
  // An IPv6 address needs brackets inside a URL, as its colons would otherwise run into the port.
  // Dial further down takes the bare address.
  for (std::string host : {"127.0.0.1", "[::1]"}) {
    auto resp = client.Get(base::Context(), "http://" + host + ":" + std::to_string(port) + "/here");
    ASSERT_TRUE(resp) << host << ": " << resp.error().Text();
    EXPECT_EQ(resp->body, "/here");
  }
  // The port is taken now: a second server says which address it could not bind.
  auto again = HTTPServer::Start(echoPath, opts);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "http server: cannot bind 127.0.0.1 port " + std::to_string(port));
  // Without the switch nothing listens on ::1.
  auto v4 = HTTPServer::Start(echoPath);
  ASSERT_TRUE(v4);
  EXPECT_FALSE(Dial(base::Context(), "::1", static_cast<uint16_t>((*v4)->Port())));
}

TEST(HTTPServer, DropsAPeerThatDoesNotFinishItsHeader) {
  HTTPServerOptions opts;
  opts.headerTimeout = 200ms;
  auto srv = HTTPServer::Start(echoPath, opts);
  ASSERT_TRUE(srv) << srv.error().Text();
  auto c = Dial(base::Context(), "127.0.0.1", static_cast<uint16_t>((*srv)->Port()));
  ASSERT_TRUE(c) << c.error().Text();
  // The empty line that ends a header is missing, so the server keeps waiting for more until its
  // 200 ms are over.
  ASSERT_TRUE((*c)->Write("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  (*c)->SetReadDeadline(base::SystemClock().Now() + 10s);
  // Answered as a bad request and then dropped, well before the read gives up.
  std::string got;
  char buf[256];
  // Declared outside the loop so that the error of the read that ended it is still there for the
  // check below.
  base::Result<size_t> r;
  while ((r = (*c)->Read(buf, sizeof buf))) got.append(buf, *r);
  EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 400 ")) << got;
  EXPECT_TRUE(base::Is(r.error(), base::ErrEOF) || base::Is(r.error(), ErrReset)) << r.error().Text();
  // A whole request is served as usual.
  auto resp = HTTPClient().Get(base::Context(), (*srv)->URL() + "/quick");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "/quick");
}

TEST(HTTPServer, ShutdownWaitsABoundedTimeForRunningRequests) {
  // Declared before the server, since its handler uses both events by reference.
  base::Event entered, release;
  auto srv = HTTPServer::Start([&](const HTTPServerRequest&) {
    entered.Set();
    release.Wait();
    return HTTPServerResponse{200, "text/plain", "finished", {}};
  });
  ASSERT_TRUE(srv) << srv.error().Text();
  std::string url = (*srv)->URL();
  // std::launch::async is needed: a deferred call would send nothing before get(), and the wait
  // for entered would never return.
  auto running = std::async(std::launch::async, [&] { return HTTPClient().Get(base::Context(), url + "/work"); });
  // Without this wait, Shutdown could run before the request arrived and find nothing to count.
  entered.Wait();
  auto st = (*srv)->Shutdown(50ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "http server: requests still running after 50 ms: 1");
  // No longer accepting, while the running request goes on.
  HTTPOptions quick;
  quick.timeout = 2s;
  EXPECT_FALSE(HTTPClient(quick).Get(base::Context(), url + "/late"));
  release.Set();
  // The earlier Shutdown gave up without cutting off the request, so a second call can wait again
  // and succeeds once the handler returns.
  EXPECT_TRUE((*srv)->Shutdown(10s));
  auto resp = running.get();
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "finished");
  (*srv)->Close();
}

TEST(HTTPServer, RefusesBadCertificate) {
  auto srv = HTTPServer::Start([](const HTTPServerRequest&) { return HTTPServerResponse{}; },
                               HTTPServerOptions{"not a certificate", "nor a key"});
  EXPECT_FALSE(srv);
}

TEST(HTTPServer, QueryAndFormFields) {
  auto started = HTTPServer::Start([](const HTTPServerRequest& r) {
    std::string seen = r.method + " " + r.path;
    // Query parameters and the fields of a posted form both arrive in r.query, so a single loop
    // serves both requests below.
    for (const auto& [k, v] : r.query) seen += " " + k + "=" + v;
    return HTTPServerResponse{200, "text/plain", seen, {}};
  });
  ASSERT_TRUE(started) << started.error().Text();
  HTTPClient client;
  auto resp = client.Get(base::Context(), (*started)->URL() + "/cb%20x?code=a%2Bb&state=%C3%B1");
  ASSERT_TRUE(resp) << resp.error().Text();
  // %2B must come out as a plus sign, not as the space a bare + stands for in forms, and %C3%B1 as
  // the two UTF-8 bytes of ñ.
  EXPECT_EQ(resp->body, "GET /cb x code=a+b state=\xC3\xB1");
  resp = client.Post(base::Context(), (*started)->URL() + "/token", "application/x-www-form-urlencoded", "grant=x%3Dy");
  ASSERT_TRUE(resp) << resp.error().Text();
  // The field is split at its first = before decoding, so %3D ends up inside the value: the name
  // is grant and the value x=y.
  EXPECT_EQ(resp->body, "POST /token grant=x=y");
}

}  // namespace
}  // namespace ostrel::net
