/*
 * Serves HTTP or HTTPS on loopback by running one cpp-httplib server per address, all feeding a
 * single handler. Start builds and binds each listener, gives it a thread and waits for its loop;
 * Impl::serve then turns a library request into the handler's types and copies the answer back.
 * The mutex in the shared Impl guards the count of running requests and the stopped flag. Shutdown
 * stops the listeners and waits for that count to reach zero, while Close stops them and joins
 * their threads.
 */
#include "net/http_server.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::net {

namespace {

// Returns a copy of the first match: with a=1 and a=2 in the list, a gives 1. A missing name and
// an empty value both come back as an empty string.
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

// The BIO reads straight from pem's bytes without copying them, so pem must outlive it.
std::unique_ptr<BIO, BIODeleter> memBIO(const std::string& pem) {
  return std::unique_ptr<BIO, BIODeleter>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

std::string HTTPServerRequest::Param(std::string_view name) const { return firstOf(query, name, false); }
std::string HTTPServerRequest::Header(std::string_view name) const { return firstOf(headers, name, true); }

// Stays at one heap address for its whole life: the route lambdas keep a raw pointer to it, even
// after Start moves the owning pointer into the HTTPServer.
struct HTTPServer::Impl {
  // One server per address: cpp-httplib listens on one socket each.
  struct Listener {
    // Members are destroyed in reverse order, so the thread is joined before the server it runs is
    // freed.
    std::unique_ptr<httplib::Server> server;
    std::atomic<bool> finished{false};
    std::jthread thread;
  };
  std::vector<std::unique_ptr<Listener>> listeners;
  HTTPHandler handler;
  int port = 0;
  bool tls = false;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;  // requests inside the handler
  bool stopped = false;
  bool closed = false;

  void serve(const httplib::Request& in, httplib::Response& out) {
    {
      std::lock_guard lk(mu);
      ++running;
    }
    // Counts the request out on every way out of serve, an exception while copying included.
    struct Done {
      Impl* self;
      ~Done() {
        std::lock_guard lk(self->mu);
        --self->running;
        self->cv.notify_all();
      }
    } done{this};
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

  // Stops every listener; serving threads end once their requests have.
  void stop() {
    {
      // Shutdown and Close both come here; the flag makes the later call a no-op. The lock is
      // released before the servers are stopped, so running requests can still take it to count
      // themselves out.
      std::lock_guard lk(mu);
      if (stopped) return;
      stopped = true;
    }
    for (auto& l : listeners) l->server->stop();
  }
};

namespace {

// cpp-httplib's own socket options take SO_REUSEPORT, with which a second
// server (another program too) could bind the same port and take requests,
// sign-in redirects among them. An address in TIME_WAIT may be reused; a
// port someone listens on may not.
void socketOptions(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  // On Windows SO_REUSEADDR would itself let another socket bind a port in use, so exclusive use
  // is asked for instead.
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes), sizeof(yes));
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<void*>(&yes), sizeof(yes));
#endif
}

// A server for one address, with the certificate when given.
base::Result<std::unique_ptr<httplib::Server>> makeServer(const HTTPServerOptions& opts) {
  // Either PEM being set selects TLS, so a certificate without a key fails below instead of
  // falling back to plain HTTP.
  if (opts.certPEM.empty() && opts.keyPEM.empty()) return std::make_unique<httplib::Server>();
  auto cb = memBIO(opts.certPEM);
  std::unique_ptr<X509, X509Deleter> cert(cb ? PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return base::Fail(base::Error("http server: cannot read the certificate"));
  auto kb = memBIO(opts.keyPEM);
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr)
                                               : nullptr);
  if (!key) return base::Fail(base::Error("http server: cannot read the private key"));
  // The server's TLS context takes its own references.
  auto ssl = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!ssl->is_valid()) return base::Fail(base::Error("http server: certificate and key do not match"));
  return std::unique_ptr<httplib::Server>(std::move(ssl));
}

}  // namespace

HTTPServer::HTTPServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HTTPServer::~HTTPServer() { Close(); }

base::Result<std::unique_ptr<HTTPServer>> HTTPServer::Start(HTTPHandler handler, HTTPServerOptions opts) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->tls = !opts.certPEM.empty() || !opts.keyPEM.empty();
  Impl* self = impl.get();
  // Stops what has started when a later step fails.
  struct Undo {
    Impl* self;
    bool armed = true;
    ~Undo() {
      if (!armed) return;
      // Runs before impl, declared earlier, is freed. The stop has to come first: a join alone
      // would wait on a loop that nobody ends.
      self->stop();
      for (auto& l : self->listeners) {
        if (l->thread.joinable()) l->thread.join();
      }
    }
  } undo{self};
  try {
    std::vector<std::string> hosts = {"127.0.0.1"};
    if (opts.ipv6) hosts.push_back("::1");
    int port = opts.port;
    for (const auto& host : hosts) {
      auto server = makeServer(opts);
      if (!server) return base::Fail(server.error());
      auto l = std::make_unique<Impl::Listener>();
      l->server = std::move(*server);
      auto route = [self](const httplib::Request& in, httplib::Response& out) { self->serve(in, out); };
      l->server->Get(".*", route);
      l->server->Post(".*", route);
      l->server->Put(".*", route);
      l->server->Patch(".*", route);
      l->server->Delete(".*", route);
      l->server->Options(".*", route);
      l->server->set_socket_options(socketOptions);
      l->server->set_keep_alive_timeout(1);
      l->server->set_read_timeout(opts.headerTimeout);
      if (port == 0) {
        port = l->server->bind_to_any_port(host);
        if (port <= 0) return base::Fail(base::Errorf("http server: cannot bind %s", host));
      } else if (!l->server->bind_to_port(host, port)) {
        return base::Fail(base::Errorf("http server: cannot bind %s port %d", host, port));
      }
      // The vector takes ownership before the thread starts, so Undo can reach the listener; raw
      // stays valid because the Listener itself does not move.
      Impl::Listener* raw = l.get();
      self->listeners.push_back(std::move(l));
      raw->thread = std::jthread([raw] {
        raw->server->listen_after_bind();
        raw->finished = true;
      });
      // cpp-httplib has no ready signal, and a stop before the loop runs is
      // lost; wait the few moments until it runs.
      while (!raw->server->is_running() && !raw->finished) std::this_thread::yield();
    }
    self->port = port;
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("http server: %s", e.what()));
  }
  undo.armed = false;
  return std::unique_ptr<HTTPServer>(new HTTPServer(std::move(impl)));
}

int HTTPServer::Port() const { return impl_->port; }

std::string HTTPServer::URL() const {
  return base::Sprintf("%s://127.0.0.1:%d", impl_->tls ? "https" : "http", impl_->port);
}

// On a time-out the listeners stay stopped and the requests keep running; with two left the error
// ends in 2. A wait of zero just checks the count as it stands.
base::Status HTTPServer::Shutdown(std::chrono::milliseconds wait) {
  if (!impl_) return {};
  impl_->stop();
  std::unique_lock lk(impl_->mu);
  if (!impl_->cv.wait_for(lk, wait, [&] { return impl_->running == 0; })) {
    return base::Fail(base::Errorf("http server: requests still running after %d ms: %d",
                                   static_cast<long long>(wait.count()), impl_->running));
  }
  return {};
}

// Stop comes before join because listen_after_bind runs until its server is stopped and its pool
// has finished. A handler must not call this: it would wait for itself.
void HTTPServer::Close() {
  if (!impl_ || impl_->closed) return;
  impl_->closed = true;
  impl_->stop();
  for (auto& l : impl_->listeners) {
    if (l->thread.joinable()) l->thread.join();
  }
}

}  // namespace ostrel::net
