/*
 * Runs HTTP requests with libcurl and writes downloads to disk through a temporary file. Get and
 * Post build a request for Do, which hands it to exchange and discards the request's sink if that
 * fails. Exchange sets up one curl handle per request and drives it in a loop on the caller's
 * thread, while the curl callbacks fill a shared Exchange record with headers, body, counts and
 * the cause of an abort. Once the loop ends, that record and curl's result are turned into a
 * response or a specific error. A FileSink collects the body in a .part file that takes its final
 * name only on Commit.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::net {

const base::Error ErrBodyTooLarge("http: response body too large");
const base::Error ErrTooManyRedirects("http: too many redirects");
const base::Error ErrConnectTimeout("http: connect timed out");
const base::Error ErrHeaderTimeout("http: answer header timed out");

namespace {

using base::Errorf;
using base::Fail;

// Initialises libcurl once per process; threads that arrive during the first call wait until it
// has finished.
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

using SteadyTime = std::chrono::steady_clock::time_point;

// What the curl callbacks and exchange share for one request. It lives on exchange's stack and the
// callbacks run inside curl_multi_perform on the same thread, so it needs no lock.
struct Exchange {
  const base::Context* ctx = nullptr;
  int64_t maxBody = 0;
  bool tooLarge = false;
  HTTPResponse resp;
  std::string reason;
  HTTPBodySink* sink = nullptr;
  HTTPProgress* progress = nullptr;
  int64_t received = 0;
  std::optional<base::Error> sinkErr;
  bool follows = false;  // redirects are followed
  int status = 0;        // of the answer whose header is arriving
  bool headerDone = false;
  SteadyTime waitingSince;  // for the next answer's header
};

// Takes a piece of the body. Returning less than len makes curl stop with a write error, so the
// real cause is first left in tooLarge or sinkErr for exchange to report.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  // Checked before anything is stored: with maxBody 10 and 8 bytes received, a piece of 3 is
  // refused whole, while a piece of 2 still fits.
  if (ex->received + static_cast<int64_t>(len) > ex->maxBody) {
    ex->tooLarge = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  if (ex->sink) {
    if (auto st = ex->sink->Write(std::string_view(data, len)); !st) {
      ex->sinkErr = st.error();
      return 0;
    }
  } else {
    ex->resp.body.append(data, len);
  }
  ex->received += static_cast<int64_t>(len);
  if (ex->progress) ex->progress->received = ex->received;
  return len;
}

// Gets one header line per call. It returns len even for lines it skips, because any other value
// makes curl abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The end of a header: an interim answer or a redirect that is followed
    // starts a new wait for the next one.
    bool redirect = ex->status >= 300 && ex->status < 400 && ex->status != 304 && ex->follows &&
                    !ex->resp.Header("Location").empty();
    if (ex->status >= 100 && ex->status < 200) {
      ex->waitingSince = std::chrono::steady_clock::now();
    } else if (redirect) {
      // With a header limit of 3 s, a followed redirect whose header ends at 2 s gives the next
      // answer until 5 s.
      ex->waitingSince = std::chrono::steady_clock::now();
    } else {
      ex->headerDone = true;
    }
    return len;
  }
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): start over.
    ex->resp.headers.clear();
    ex->reason.clear();
    ex->status = 0;
    // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". "HTTP/2 200" has no second
    // space, so the reason stays empty and exchange fills it in from StatusReason.
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      std::from_chars(code.data(), code.data() + code.size(), ex->status);
      if (sp2 != std::string_view::npos) ex->reason = std::string(base::TrimASCII(rest.substr(sp2 + 1)));
    }
    return len;
  }
  size_t colon = line.find(':');
  // Skips lines without a name and lines that begin with a blank, which continue the header before
  // them.
  if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return len;
  ex->resp.headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(base::TrimASCII(line.substr(colon + 1))));
  return len;
}

// Reports the expected size and ends the transfer when the context has ended: a non-zero return
// makes curl stop with CURLE_ABORTED_BY_CALLBACK. The size is taken only after the final header,
// so that of a followed redirect does not show; curl's 0 for an unknown size becomes -1.
int onProgress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->progress && ex->headerDone) ex->progress->total = dltotal > 0 ? static_cast<int64_t>(dltotal) : -1;
  return ex->ctx->Ended() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
// curl wants the easy handle removed from the multi handle before this runs; exchange does so on
// each way out once the handle is added.
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Opens path.part and leaves any file at path alone until Commit. A .part file left over from an
// earlier run is emptied.
base::Result<std::unique_ptr<FileSink>> FileSink::Create(std::string path) {
  std::string part = path + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return Fail(Errorf("create %s: %s", part, std::strerror(errno)));
  return std::unique_ptr<FileSink>(new FileSink(std::move(path), f));
}

// A sink dropped without Commit removes its .part file.
FileSink::~FileSink() {
  if (!done_) Discard();
}

base::Status FileSink::Write(std::string_view piece) {
  if (done_) return Fail(base::Error("file sink: already finished"));
  if (std::fwrite(piece.data(), 1, piece.size(), f_) != piece.size()) {
    return Fail(Errorf("write %s.part: %s", path_, std::strerror(errno)));
  }
  return {};
}

// May be called repeatedly and after Commit, since done_ makes it do nothing then. The file is
// closed before it is removed because Windows refuses to remove an open one.
void FileSink::Discard() {
  if (done_) return;
  done_ = true;
  std::fclose(f_);
  f_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(path_ + ".part", ec);
}

// Flushes and closes before renaming, so that a write error still held in the buffer cannot end up
// as a finished file. It works once: done_ is set before the rename, and a failed Commit removes
// the .part file and cannot be repeated.
base::Status FileSink::Commit() {
  if (done_) return Fail(base::Error("file sink: already finished"));
  bool ok = std::fflush(f_) == 0;
  int err = errno;
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  done_ = true;
  std::string part = path_ + ".part";
  std::error_code ec;
  if (!ok) {
    std::filesystem::remove(part, ec);
    return Fail(Errorf("write %s: %s", part, std::strerror(err)));
  }
  std::filesystem::rename(part, path_, ec);
  if (ec) {
    // A second error code keeps the rename's own error for the message below.
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return Fail(Errorf("rename %s: %s", part, ec.message()));
  }
  return {};
}

// Returns the first header of that name, ignoring ASCII case. A missing header and an empty one
// both give "".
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

// Discards the sink on failure but does not commit it on success; that is left to the caller. An
// answer such as 404 counts as success here, and its body goes to the sink too, so the status has
// to be checked before Commit.
base::Result<HTTPResponse> HTTPClient::Do(const base::Context& ctx, const HTTPRequest& req) const {
  auto resp = exchange(ctx, req);
  if (!resp && req.sink) req.sink->Discard();
  return resp;
}

// Works in three stages: set the options, drive the transfer until it finishes, is cancelled or
// its header is late, then sort out the result. The order of the checks after the loop matters,
// because several causes reach curl as the same error code.
base::Result<HTTPResponse> HTTPClient::exchange(const base::Context& ctx, const HTTPRequest& req) const {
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
    // Rounded up so that a deadline still ahead does not count as passed: 0.3 ms left gives 1 ms,
    // not 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - ctx.DeadlineClock().Now());
    if (left <= std::chrono::milliseconds::zero()) return fail(base::ErrDeadlineExceeded);
    // A timeout of 0 means no limit, so any deadline then binds. With a timeout of 30 s, a
    // deadline 5 s away gives 5000 ms and sets deadlineBinds; one 60 s away changes nothing.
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
  ex.sink = req.sink;
  ex.progress = req.progress;
  // Must agree with CURLOPT_FOLLOWLOCATION below, or onHeader would take a redirect for the final
  // answer or the reverse. With maxRedirects 0 the redirect itself is the response.
  ex.follows = opts_.maxRedirects > 0;
  if (ex.progress) {
    ex.progress->received = 0;
    ex.progress->total = -1;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Signals are process-wide; a threaded program must not let curl use them.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (opts_.maxRedirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(opts_.maxRedirects));
  }
  // Never file:, ftp: or the like, whatever an address or a redirect says.
  const char* protocols = req.httpsOnly ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // curl decodes the body before onBody sees it, so maxBody and the received count apply to the
  // decoded bytes.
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
    // Otherwise curl could also accept roots from its default CA directory.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  std::unique_ptr<curl_slist, ListDeleter> connectTo;
  for (const auto& m : opts_.testHosts) {
    std::string entry = base::Sprintf("%s:%d:127.0.0.1:%d", m.Host, m.Port, m.LoopbackPort);
    // Released first because append returns the same head for a list that is not empty, and
    // resetting the pointer to the list it still owns would free it. On failure append returns
    // null and leaves the old list whole, so it goes back to its owner.
    curl_slist* old = connectTo.release();
    curl_slist* next = curl_slist_append(old, entry.c_str());
    connectTo.reset(next ? next : old);
    if (!next) return fail(base::Error("out of memory"));
  }
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
  if (timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // If this is left unset, curl applies its own default connect limit of 300 s.
  if (opts_.connectTimeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
  }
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
  // POST and PUT take this path even with an empty body, so that a length of 0 is sent.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    // The explicit size lets the body contain zero bytes. curl does not copy the data, so req must
    // stay unchanged until the transfer is over.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
  std::unique_ptr<curl_slist, ListDeleter> hdrs;
  for (const auto& [k, v] : req.headers) {
    // A header line is one line: a CR or LF in a name or value is refused.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      return fail(Errorf("bad header %q", k));
    }
    // curl reads "Name;" as a header with an empty value, whereas "Name:" would remove the header.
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
  bool canceled = false, headerLate = false;
  const auto headerLimit = opts_.headerTimeout;
  // The first wait starts here, so the header limit also covers the name lookup, the connect and
  // sending the request.
  ex.waitingSince = std::chrono::steady_clock::now();
  {
    // curl_multi_wakeup may be called from any thread, and one that comes before the poll makes
    // the next poll return at once, so a cancellation between the check and the wait is not lost.
    // The block ends the registration before multi is cleaned up, since the callback uses m.
    base::CancelRegistration reg = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, c);
        return fail(Errorf("%s", curl_multi_strerror(mc)));
      }
      // Checked before the context, so a transfer that has just completed keeps its result even if
      // the context ended meanwhile.
      if (running == 0) break;
      if (ctx.Ended()) {
        canceled = true;
        break;
      }
      int waitMs = 1000;
      if (headerLimit.count() > 0 && !ex.headerDone) {
        // Rounded up so that a fraction of a millisecond does not become a wait of 0. With a limit
        // of 3000 ms and 2600 ms gone, the poll waits at most 400 ms instead of 1000.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(ex.waitingSince + headerLimit -
                                                                  std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          headerLate = true;
          break;
        }
        waitMs = static_cast<int>(std::min<int64_t>(waitMs, left.count()));
      }
      mc = curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, c);
        return fail(Errorf("%s", curl_multi_strerror(mc)));
      }
    }
    if (!canceled && !headerLate) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
      }
    }
  }
  curl_multi_remove_handle(m, c);

  // Covers both ways a cancellation shows: seen by the loop, or by onProgress inside curl.
  if (canceled || result == CURLE_ABORTED_BY_CALLBACK) {
    if (auto err = ctx.Err()) return fail(*err);
    return fail(base::ErrCanceled);
  }
  if (headerLate) return fail(Errorf("%w after %d ms", ErrHeaderTimeout, static_cast<long long>(headerLimit.count())));
  // This and the sink's error come before the general case below, where both would read only as
  // curl's write error.
  if (ex.tooLarge) return fail(Errorf("%w (more than %d bytes)", ErrBodyTooLarge, opts_.maxBody));
  if (ex.sinkErr) return fail(*ex.sinkErr);
  if (result == CURLE_TOO_MANY_REDIRECTS) {
    return fail(Errorf("%w (more than %d)", ErrTooManyRedirects, opts_.maxRedirects));
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &connected);
    if (connected == 0) curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    auto ct = opts_.connectTimeout;
    // Tells which limit ended a transfer that never connected. With a connect limit of 5000 ms and
    // a timeout of 30000 ms it was the connect limit; with only 2000 ms left to the deadline, 5000
    // <= 2000 fails and the deadline is reported.
    if (connected == 0 && ct.count() > 0 && (timeout.count() == 0 || ct <= timeout)) {
      return fail(Errorf("%w after %d ms", ErrConnectTimeout, static_cast<long long>(ct.count())));
    }
    if (deadlineBinds || ctx.Err()) return fail(base::ErrDeadlineExceeded);
    return fail(Errorf("timed out after %d ms", static_cast<long long>(timeout.count())));
  }
  if (result != CURLE_OK) {
    // curl's buffer holds the more specific text when it was filled. The first letter is lowered
    // because the text follows the "http GET …: " prefix.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    return fail(base::Error(base::ToLowerASCII(text.substr(0, 1)) + text.substr(1)));
  }

  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  ex.resp.status = static_cast<int>(code);
  if (ex.reason.empty()) ex.reason = std::string(StatusReason(ex.resp.status));
  // Gives "404 Not Found", or the bare number when neither the server nor StatusReason has a
  // reason.
  ex.resp.statusText = std::to_string(code);
  if (!ex.reason.empty()) ex.resp.statusText += " " + ex.reason;
  char* eff = nullptr;
  // The string belongs to the curl handle, so it is copied before the handle is freed. After
  // redirects it is the last address.
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) ex.resp.url = eff;
  if (ex.progress) {
    curl_off_t total = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // Here curl reports an unknown length as -1, so unlike in onProgress a 0 is a real length and
    // is kept.
    ex.progress->total = total >= 0 ? static_cast<int64_t>(total) : -1;
  }
  return std::move(ex.resp);
}

// Returns views of string literals, which stay valid for the whole program; a status not listed
// gives "".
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
