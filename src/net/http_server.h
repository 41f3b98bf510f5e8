// A small HTTP server on the loopback interface, over cpp-httplib: test
// doubles of web services, and the sign-in redirect target.
//
// It listens on 127.0.0.1 (and, when asked, on ::1 at the same port), at a
// given port or one the system chooses, serves each request on a pool thread
// through one handler, and stops when shut down, closed or destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_client.h"

namespace ostrel::net {

struct HTTPServerRequest {
  std::string method;
  std::string path;    // decoded, without the query
  HTTPHeaders query;   // decoded query parameters (and fields of a form body), in order
  HTTPHeaders headers;
  std::string body;

  // The first query parameter of that name, or "".
  std::string Param(std::string_view name) const;
  // The first header of that name (ASCII case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

struct HTTPServerResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  HTTPHeaders headers;  // more fields, such as Location
};

// Called on a server thread for every request; may run on several at once.
// An exception it throws becomes a 500 response.
using HTTPHandler = std::function<HTTPServerResponse(const HTTPServerRequest&)>;

struct HTTPServerOptions {
  // PEM certificate chain and private key: serve https when both are set.
  std::string certPEM;
  std::string keyPEM;
  // The port; 0 lets the system choose.
  uint16_t port = 0;
  // Also listen on ::1 at the same port.
  bool ipv6 = false;
  // How long a read of a request waits for more bytes, its header's first;
  // a peer that sends nothing for so long is dropped.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(5);
};

class HTTPServer {
 public:
  // Binds 127.0.0.1 (and ::1 when asked) on the port and starts serving;
  // returns once the server accepts connections. Fails when an address cannot
  // be bound or the certificate or key cannot be read.
  static base::Result<std::unique_ptr<HTTPServer>> Start(HTTPHandler handler, HTTPServerOptions opts = {});

  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string URL() const;
  // Stops accepting and waits at most wait for running requests to finish;
  // fails, naming how many still run, when they outlast it (Close then waits
  // for them). Harmless more than once.
  base::Status Shutdown(std::chrono::milliseconds wait);
  // Stops accepting, ends open connections and joins the server threads,
  // waiting for running requests. Harmless more than once.
  void Close();

  struct Impl;

 private:
  explicit HTTPServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::net
