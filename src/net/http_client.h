// The program's one HTTP client, over libcurl.
//
// Every exchange has a cap on the decoded body, follows at most a set number
// of redirects, may be bounded in its connect, its wait for the answer's
// header and its whole run, and ends when its Context ends. A body may go to
// a sink piece by piece instead of memory. Certificates and host names are
// always verified; only a test passes a CA of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ostrel::net {

// The decoded response body grew past the cap; the exchange was cut short.
extern const base::Error ErrBodyTooLarge;
// An answer redirected once more than the limit allows.
extern const base::Error ErrTooManyRedirects;
// No connection within the connect time-out.
extern const base::Error ErrConnectTimeout;
// The answer's header did not arrive within the header time-out.
extern const base::Error ErrHeaderTimeout;

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// For tests only: connections to Host:Port go to 127.0.0.1:LoopbackPort,
// while the request and certificate checks still name Host.
struct HTTPTestHost {
  std::string Host;
  uint16_t Port = 0;
  uint16_t LoopbackPort = 0;
};

struct HTTPOptions {
  // Bound on the whole exchange (connect, redirects, body); zero: none, the
  // context alone ends it.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Bound on each connect (name lookup, TCP and TLS); zero: only the total.
  std::chrono::milliseconds connectTimeout{0};
  // Bound on waiting for an answer's header, from the start of the exchange
  // and again from each followed redirect; zero: only the total.
  std::chrono::milliseconds headerTimeout{0};
  // Redirects followed at most; 0 follows none (a redirect answer is then the
  // answer). One more than the limit fails with ErrTooManyRedirects.
  int maxRedirects = 10;
  // Cap on the decoded (gunzipped) body in bytes, in memory or through a sink.
  int64_t maxBody = int64_t{64} << 20;
  // Sent as User-Agent when not empty.
  std::string userAgent = "Ostrel";
  // PEM of a CA to trust instead of the system roots. For tests only: the
  // program never sets it.
  std::string testCAPEM;
  // Host mapping for tests only: the program never sets it.
  std::vector<HTTPTestHost> testHosts;
};

// Where a body goes instead of memory. Write takes the decoded body in order,
// piece by piece; an error it returns ends the exchange with that error.
// Discard is called once when the exchange fails, after any pieces: the sink
// drops what it holds. Both run on the calling thread.
class HTTPBodySink {
 public:
  virtual ~HTTPBodySink() = default;
  virtual base::Status Write(std::string_view piece) = 0;
  virtual void Discard() = 0;
};

// A sink into a file: pieces go to path + ".part", which Commit renames to
// path. Discarded, or dropped without Commit, the partial file is removed, so
// a failed download (or a caller that rejects it) leaves nothing behind.
class FileSink final : public HTTPBodySink {
 public:
  // Creates (or truncates) the partial file.
  static base::Result<std::unique_ptr<FileSink>> Create(std::string path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  base::Status Write(std::string_view piece) override;
  void Discard() override;
  // Flushes, closes and renames the file into place; fails after Discard.
  base::Status Commit();
  const std::string& Path() const { return path_; }

 private:
  FileSink(std::string path, std::FILE* f) : path_(std::move(path)), f_(f) {}
  std::string path_;
  std::FILE* f_;
  bool done_ = false;
};

// An exchange's progress, written by the exchange and readable from any
// thread while it runs.
struct HTTPProgress {
  std::atomic<int64_t> received{0};  // decoded body bytes so far
  std::atomic<int64_t> total{-1};    // the length the answer announces; -1 unknown
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  HTTPHeaders headers;
  std::string body;  // sent when not empty, or always for POST and PUT
  // Refuses a URL and redirects that are not https.
  bool httpsOnly = false;
  // When set, the body goes here and HTTPResponse::body stays empty.
  HTTPBodySink* sink = nullptr;
  // When set, kept up to date as the body arrives.
  HTTPProgress* progress = nullptr;
};

struct HTTPResponse {
  int status = 0;          // 200, 404…
  std::string statusText;  // "404 Not Found": code and reason, for error messages
  HTTPHeaders headers;     // of the final response, in arrival order
  std::string body;        // decoded
  std::string url;         // the final address after redirects

  // The first header of that name (ASCII case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

class HTTPClient {
 public:
  explicit HTTPClient(HTTPOptions opts = {});

  // Runs one exchange. Any status is a response, not an error; errors are
  // transport failures, ErrBodyTooLarge, ErrTooManyRedirects,
  // ErrConnectTimeout, ErrHeaderTimeout, the total time-out, a sink's error, a
  // refused non-https address, or the context's ErrCanceled /
  // ErrDeadlineExceeded, each wrapped as "http GET <address without query>: %w".
  // Safe to call from many threads.
  base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req) const;

  base::Result<HTTPResponse> Get(const base::Context& ctx, std::string_view url, bool httpsOnly = false) const;
  base::Result<HTTPResponse> Post(const base::Context& ctx, std::string_view url, std::string_view contentType,
                                  std::string body) const;

  const HTTPOptions& Options() const { return opts_; }

 private:
  base::Result<HTTPResponse> exchange(const base::Context& ctx, const HTTPRequest& req) const;
  HTTPOptions opts_;
};

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view StatusReason(int status);

}  // namespace ostrel::net
