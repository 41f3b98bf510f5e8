// A fake of the two providers' web services over HTTPS with a test CA: the
// real host names are mapped onto one loopback server, whose routes the
// tests set and whose requests they read back.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codecs.h"
#include "base/json.h"
#include "net/http_server.h"
#include "net/testcert.h"
#include "oauth/provider.h"

namespace ostrel::oauth::testing {

// This one list feeds both the certificate's names and the host mapping, so a host added here is
// covered by both.
inline const std::vector<std::string>& fakeHosts() {
  static const std::vector<std::string> hosts = {"accounts.google.com",      "oauth2.googleapis.com",
                                                 "openidconnect.googleapis.com", "gmail.googleapis.com",
                                                 "login.microsoftonline.com", "graph.microsoft.com"};
  return hosts;
}

inline net::HTTPServerResponse jsonAnswer(int status, const base::Json& j) {
  return net::HTTPServerResponse{status, "application/json", base::Dump(j), {}};
}

// An unsigned ID token with these claims.
inline std::string idToken(const base::Json& claims) {
  // Three parts joined by dots as in a JWT, but the last is the literal "sig", so the token is of
  // use only to code that doesn't verify signatures.
  return base::EncodeBase64URL(R"({"alg":"none"})") + "." + base::EncodeBase64URL(base::Dump(claims)) + ".sig";
}

// The constructor starts the server and then points port 443 of each fake host at it; requests
// arrive in serve(), which records them and runs the route the test set. SetTestHTTP takes no
// instance, so two of these alive at once would overwrite each other's mapping. mu_ guards the
// routes and the recorded requests.
class FakeProvider {
 public:
  using Route = std::function<net::HTTPServerResponse(const net::HTTPServerRequest&)>;

  FakeProvider() {
    std::string san;
    // Builds an OpenSSL list such as "DNS:a,DNS:b", with no comma before the first name.
    for (const auto& h : fakeHosts()) san += (san.empty() ? "DNS:" : ",DNS:") + h;
    auto certs = ostrel::testing::MakeTestCerts(san.c_str());
    net::HTTPServerOptions opts;
    opts.certPEM = certs.CertPEM;
    opts.keyPEM = certs.KeyPEM;
    auto s = net::HTTPServer::Start([this](const net::HTTPServerRequest& r) { return serve(r); }, opts);
    if (!s) {
      ADD_FAILURE() << s.error().Text();
      return;
    }
    server_ = std::move(*s);
    std::vector<net::HTTPTestHost> map;
    for (const auto& h : fakeHosts()) map.push_back({h, 443, static_cast<uint16_t>(server_->Port())});
    SetTestHTTP(certs.CAPEM, map);
  }
  ~FakeProvider() {
    // The server's handler uses this object, so it is closed before the maps and the mutex go
    // away. server_ is null when the start failed.
    if (server_) server_->Close();
    SetTestHTTP("", {});
  }

  // Serves host + path ("oauth2.googleapis.com/token").
  void On(const std::string& hostPath, Route r) {
    // Setting a path again replaces its route for later requests, while the requests recorded so
    // far stay.
    std::lock_guard lock(mu_);
    routes_[hostPath] = std::move(r);
  }
  // The requests to host + path so far.
  std::vector<net::HTTPServerRequest> Seen(const std::string& hostPath) const {
    std::lock_guard lock(mu_);
    auto it = seen_.find(hostPath);
    return it == seen_.end() ? std::vector<net::HTTPServerRequest>{} : it->second;
  }

 private:
  // The key is the Host header without its port, plus the path: "oauth2.googleapis.com:443" and
  // "/token" give "oauth2.googleapis.com/token". Without a colon, find gives npos and substr keeps
  // the whole host.
  net::HTTPServerResponse serve(const net::HTTPServerRequest& r) {
    std::string host = r.Header("Host");
    host = host.substr(0, host.find(':'));
    std::string key = host + r.path;
    Route route;
    {
      std::lock_guard lock(mu_);
      // Recorded before the lookup, so Seen() also shows requests that had no route.
      seen_[key].push_back(r);
      if (auto it = routes_.find(key); it != routes_.end()) route = it->second;
    }
    if (!route) return net::HTTPServerResponse{404, "text/plain", "no route " + key, {}};
    // Runs on a copy, outside the lock, so a route may call On() or Seen() without deadlocking on
    // mu_.
    return route(r);
  }

  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::vector<net::HTTPServerRequest>> seen_;
  std::unique_ptr<net::HTTPServer> server_;
};

}  // namespace ostrel::oauth::testing
