#include "net/http_server.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <exception>
#include <thread>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::net {

namespace {

std::string firstOf(const HTTPHeaders& list, std::string_view name, bool fold) {
  for (const auto& [k, v] : list) {
    if (fold ? base::EqualFoldASCII(k, name) : k == name) return v;
  }
  return "";
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BIODeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};

std::unique_ptr<BIO, BIODeleter> memBIO(const std::string& pem) {
  return std::unique_ptr<BIO, BIODeleter>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

std::string HTTPServerRequest::Param(std::string_view name) const { return firstOf(query, name, false); }
std::string HTTPServerRequest::Header(std::string_view name) const { return firstOf(headers, name, true); }

struct HTTPServer::Impl {
  std::unique_ptr<httplib::Server> server;
  HTTPHandler handler;
  int port = 0;
  bool tls = false;
  std::atomic<bool> finished{false};
  std::jthread thread;
  bool closed = false;

  void serve(const httplib::Request& in, httplib::Response& out) {
    HTTPServerRequest req;
    req.method = in.method;
    req.path = in.path;
    for (const auto& [k, v] : in.params) req.query.emplace_back(k, v);
    for (const auto& [k, v] : in.headers) req.headers.emplace_back(k, v);
    req.body = in.body;
    HTTPServerResponse resp;
    try {
      resp = handler(req);
    } catch (const std::exception& e) {
      resp = HTTPServerResponse{500, "text/plain; charset=utf-8", e.what(), {}};
    } catch (...) {
      resp = HTTPServerResponse{500, "text/plain; charset=utf-8", "handler failed", {}};
    }
    out.status = resp.status;
    for (const auto& [k, v] : resp.headers) out.set_header(k, v);
    out.set_content(resp.body, resp.contentType);
  }
};

HTTPServer::HTTPServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HTTPServer::~HTTPServer() { Close(); }

base::Result<std::unique_ptr<HTTPServer>> HTTPServer::Start(HTTPHandler handler, HTTPServerOptions opts) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  try {
    if (!opts.certPEM.empty() || !opts.keyPEM.empty()) {
      auto cb = memBIO(opts.certPEM);
      std::unique_ptr<X509, X509Deleter> cert(cb ? PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr);
      if (!cert) return base::Fail(base::Error("http server: cannot read the certificate"));
      auto kb = memBIO(opts.keyPEM);
      std::unique_ptr<EVP_PKEY, KeyDeleter> key(
          kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr);
      if (!key) return base::Fail(base::Error("http server: cannot read the private key"));
      // The server's TLS context takes its own references.
      auto ssl = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
      if (!ssl->is_valid()) return base::Fail(base::Error("http server: certificate and key do not match"));
      impl->server = std::move(ssl);
      impl->tls = true;
    } else {
      impl->server = std::make_unique<httplib::Server>();
    }
    Impl* self = impl.get();
    auto route = [self](const httplib::Request& in, httplib::Response& out) { self->serve(in, out); };
    impl->server->Get(".*", route);
    impl->server->Post(".*", route);
    impl->server->Put(".*", route);
    impl->server->Patch(".*", route);
    impl->server->Delete(".*", route);
    impl->server->Options(".*", route);
    impl->server->set_keep_alive_timeout(1);
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) return base::Fail(base::Error("http server: cannot bind 127.0.0.1"));
    impl->thread = std::jthread([self] {
      self->server->listen_after_bind();
      self->finished = true;
    });
    // cpp-httplib has no ready signal, and a stop before the loop runs is
    // lost; wait the few moments until it runs.
    while (!impl->server->is_running() && !impl->finished) std::this_thread::yield();
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("http server: %s", e.what()));
  }
  return std::unique_ptr<HTTPServer>(new HTTPServer(std::move(impl)));
}

int HTTPServer::Port() const { return impl_->port; }

std::string HTTPServer::URL() const {
  return base::Sprintf("%s://127.0.0.1:%d", impl_->tls ? "https" : "http", impl_->port);
}

void HTTPServer::Close() {
  if (!impl_ || impl_->closed) return;
  impl_->closed = true;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace ostrel::net
