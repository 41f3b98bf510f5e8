// The program's one HTTP client, over libcurl.
//
// Every exchange has a total time-out, a cap on the decoded body, follows at
// most 10 redirects and ends when its Context ends. Certificates and host
// names are always verified; only a test passes a CA of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ostrel::net {

// The decoded response body grew past the cap; the exchange was cut short.
extern const base::Error ErrBodyTooLarge;

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPOptions {
  // Bound on the whole exchange (connect, redirects, body); zero: none.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Cap on the decoded (gunzipped) body in bytes.
  int64_t maxBody = int64_t{64} << 20;
  // Sent as User-Agent when not empty.
  std::string userAgent = "Ostrel";
  // PEM of a CA to trust instead of the system roots. For tests only: the
  // program never sets it.
  std::string testCAPEM;
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  HTTPHeaders headers;
  std::string body;  // sent when not empty, or always for POST and PUT
  // Refuses a URL and redirects that are not https.
  bool httpsOnly = false;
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
  // transport failures, ErrBodyTooLarge, a refused non-https address, or the
  // context's ErrCanceled / ErrDeadlineExceeded, each wrapped as
  // "http GET <address without query>: %w". Safe to call from many threads.
  base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req) const;

  base::Result<HTTPResponse> Get(const base::Context& ctx, std::string_view url, bool httpsOnly = false) const;
  base::Result<HTTPResponse> Post(const base::Context& ctx, std::string_view url, std::string_view contentType,
                                  std::string body) const;

  const HTTPOptions& Options() const { return opts_; }

 private:
  HTTPOptions opts_;
};

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view StatusReason(int status);

}  // namespace ostrel::net
