#include "net/http_server.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/context.h"
#include "net/http_client.h"

namespace ostrel::net {
namespace {

TEST(HTTPServer, HandlerFailureAndClose) {
  auto started = HTTPServer::Start([](const HTTPServerRequest& r) -> HTTPServerResponse {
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
  srv->Close();
  EXPECT_FALSE(client.Get(base::Context(), url + "/ok"));
}

TEST(HTTPServer, RefusesBadCertificate) {
  auto srv = HTTPServer::Start([](const HTTPServerRequest&) { return HTTPServerResponse{}; },
                               HTTPServerOptions{"not a certificate", "nor a key"});
  EXPECT_FALSE(srv);
}

TEST(HTTPServer, QueryAndFormFields) {
  auto started = HTTPServer::Start([](const HTTPServerRequest& r) {
    std::string seen = r.method + " " + r.path;
    for (const auto& [k, v] : r.query) seen += " " + k + "=" + v;
    return HTTPServerResponse{200, "text/plain", seen, {}};
  });
  ASSERT_TRUE(started) << started.error().Text();
  HTTPClient client;
  auto resp = client.Get(base::Context(), (*started)->URL() + "/cb%20x?code=a%2Bb&state=%C3%B1");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "GET /cb x code=a+b state=\xC3\xB1");
  resp = client.Post(base::Context(), (*started)->URL() + "/token", "application/x-www-form-urlencoded", "grant=x%3Dy");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "POST /token grant=x=y");
}

}  // namespace
}  // namespace ostrel::net
