#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::net {

const base::Error ErrBodyTooLarge("http: response body too large");

namespace {

using base::Errorf;
using base::Fail;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address as it may appear in an error or a log: no user, password,
// query or fragment, which can carry codes and tokens.
std::string redactURL(std::string_view url) {
  std::string_view rest = url;
  std::string out;
  size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) {
    out.append(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
    size_t hostEnd = rest.find_first_of("/?#");
    size_t at = rest.substr(0, hostEnd).rfind('@');
    if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  out.append(rest);
  return out;
}

struct Exchange {
  const base::Context* ctx = nullptr;
  int64_t maxBody = 0;
  bool tooLarge = false;
  HTTPResponse resp;
  std::string reason;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (static_cast<int64_t>(ex->resp.body.size() + len) > ex->maxBody) {
    ex->tooLarge = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  ex->resp.body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): start over.
    ex->resp.headers.clear();
    ex->reason.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) ex->reason = std::string(base::TrimASCII(rest.substr(sp2 + 1)));
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return len;
  ex->resp.headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(base::TrimASCII(line.substr(colon + 1))));
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->ctx->Ended() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string HTTPResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

HTTPClient::HTTPClient(HTTPOptions opts) : opts_(std::move(opts)) { globalInit(); }

base::Result<HTTPResponse> HTTPClient::Get(const base::Context& ctx, std::string_view url, bool httpsOnly) const {
  HTTPRequest req;
  req.url = std::string(url);
  req.httpsOnly = httpsOnly;
  return Do(ctx, req);
}

base::Result<HTTPResponse> HTTPClient::Post(const base::Context& ctx, std::string_view url,
                                            std::string_view contentType, std::string body) const {
  HTTPRequest req;
  req.method = "POST";
  req.url = std::string(url);
  req.headers.emplace_back("Content-Type", std::string(contentType));
  req.body = std::move(body);
  return Do(ctx, req);
}

base::Result<HTTPResponse> HTTPClient::Do(const base::Context& ctx, const HTTPRequest& req) const {
  std::string what = base::Sprintf("http %s %s", req.method, redactURL(req.url));
  auto fail = [&](const base::Error& cause) { return Fail(Errorf("%s: %w", what, cause)); };

  if (auto err = ctx.Err()) return fail(*err);
  if (req.httpsOnly && !base::HasPrefixFoldASCII(req.url, "https://")) {
    return fail(base::Error("address is not https"));
  }

  // The context's deadline bounds the exchange too, when it is the nearer one.
  // A deadline on a clock that is not real ends the exchange through the
  // context alone.
  std::chrono::milliseconds timeout = opts_.timeout;
  bool deadlineBinds = false;
  if (auto dl = ctx.Deadline(); dl && ctx.DeadlineClock().Real()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - ctx.DeadlineClock().Now());
    if (left <= std::chrono::milliseconds::zero()) return fail(base::ErrDeadlineExceeded);
    if (timeout.count() == 0 || left < timeout) {
      timeout = left;
      deadlineBinds = true;
    }
  }

  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return fail(base::Error("cannot start a transfer"));
  Exchange ex;
  ex.ctx = &ctx;
  ex.maxBody = opts_.maxBody;
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Signals are process-wide; a threaded program must not let curl use them.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Never file:, ftp: or the like, whatever an address or a redirect says.
  const char* protocols = req.httpsOnly ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy from the environment never sees loopback traffic.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_blob ca{};
  if (!opts_.testCAPEM.empty()) {
    ca.data = const_cast<char*>(opts_.testCAPEM.data());
    ca.len = opts_.testCAPEM.size();
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (!opts_.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, opts_.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
  std::unique_ptr<curl_slist, ListDeleter> hdrs;
  for (const auto& [k, v] : req.headers) {
    // A header line is one line: a CR or LF in a name or value is refused.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      return fail(Errorf("bad header %q", k));
    }
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    curl_slist* old = hdrs.release();
    curl_slist* next = curl_slist_append(old, line.c_str());
    hdrs.reset(next ? next : old);
    if (!next) return fail(base::Error("out of memory"));
  }
  if (hdrs) curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.get());

  // The multi interface lets a cancellation wake the wait at once instead of
  // at the next progress call.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return fail(base::Error("cannot start a transfer"));
  CURLM* m = multi.get();
  curl_multi_add_handle(m, c);
  CURLcode result = CURLE_OK;
  bool canceled = false;
  {
    base::CancelRegistration reg = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, c);
        return fail(Errorf("%s", curl_multi_strerror(mc)));
      }
      if (running == 0) break;
      if (ctx.Ended()) {
        canceled = true;
        break;
      }
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, c);
        return fail(Errorf("%s", curl_multi_strerror(mc)));
      }
    }
    if (!canceled) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
      }
    }
  }
  curl_multi_remove_handle(m, c);

  if (canceled || result == CURLE_ABORTED_BY_CALLBACK) {
    if (auto err = ctx.Err()) return fail(*err);
    return fail(base::ErrCanceled);
  }
  if (ex.tooLarge) return fail(Errorf("%w (more than %d bytes)", ErrBodyTooLarge, opts_.maxBody));
  if (result == CURLE_OPERATION_TIMEDOUT) {
    if (deadlineBinds || ctx.Err()) return fail(base::ErrDeadlineExceeded);
    return fail(Errorf("timed out after %d ms", static_cast<long long>(timeout.count())));
  }
  if (result != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    return fail(base::Error(base::ToLowerASCII(text.substr(0, 1)) + text.substr(1)));
  }

  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  ex.resp.status = static_cast<int>(code);
  if (ex.reason.empty()) ex.reason = std::string(StatusReason(ex.resp.status));
  ex.resp.statusText = std::to_string(code);
  if (!ex.reason.empty()) ex.resp.statusText += " " + ex.reason;
  char* eff = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) ex.resp.url = eff;
  return std::move(ex.resp);
}

std::string_view StatusReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace ostrel::net
