// Model downloads: streamed to a temporary file while hashed, installed only
// with the exact size and digest.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

#include "base/codecs.h"
#include "base/crypto.h"
#include "base/format.h"
#include "embed/internal.h"
#include "embed/runtime.h"

namespace ostrel::embed {

namespace fs = std::filesystem;

namespace detail {

// Fetches a model file over HTTP and puts it in the model folder only when it is complete and
// correct. Runtime::Download makes the folder and ties the caller's context to the runtime's own;
// downloadModel then opens a temporary file beside the target and passes a ModelSink to the HTTP
// client. The sink writes, hashes and counts each piece of the body, and its ModelProgress passes
// the count on. Size and digest are checked first, then the file is closed and renamed, so a
// failure at any step leaves no partial file under the model's name.
void ModelProgress::Write(size_t n) {
  bytes_ += static_cast<int64_t>(n);
  auto now = clock_->Now();
  // The comparison is strict, so a gap of exactly 150 ms passes. Writes at 0, 100 and 160 ms
  // report at 0 and 160, because the skipped one leaves last_ alone.
  if (!last_ || now - *last_ > std::chrono::nanoseconds(149999999)) {
    if (report_) report_(bytes_);
    last_ = now;
  }
}

base::Result<std::string> CreateTemp(const std::string& dir, std::string_view prefix, std::FILE** out) {
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto rnd = base::RandomBytes(8);
    if (!rnd) return base::Fail(rnd.error());
    std::string path = (fs::path(dir) / (std::string(prefix) + base::EncodeHex(*rnd))).string();
    // The "x" makes fopen fail if the name exists, so a file already there is never overwritten
    // and the loop draws a new name.
    if (std::FILE* f = std::fopen(path.c_str(), "wbx")) {
      *out = f;
      return path;
    }
  }
  return base::Fail(base::Errorf("create temporary file in %s: failed", dir));
#else
  std::string tmpl = (fs::path(dir) / (std::string(prefix) + "XXXXXX")).string();
  // mkstemp replaces the X's inside tmpl itself, which is why tmpl is the path returned below.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return base::Fail(base::Errorf("create temporary file in %s: %s", dir, std::strerror(errno)));
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return base::Fail(base::Errorf("create temporary file in %s: %s", dir, std::strerror(errno)));
  }
  *out = f;
  return tmpl;
#endif
}

}  // namespace detail

namespace {

// The body has reached the limit; what came is judged by size and digest.
const base::Error errEnough("enough bytes");

const net::HTTPClient& downloadClient() {
  static const net::HTTPClient c([] {
    net::HTTPOptions o;
    o.timeout = std::chrono::milliseconds(0);
    o.connectTimeout = std::chrono::seconds(30);
    o.headerTimeout = std::chrono::seconds(30);
    // The limit on the body is kept by ModelSink, which knows the expected size, so the client's
    // own is set out of the way.
    o.maxBody = std::numeric_limits<int64_t>::max();
    return o;
  }());
  return c;
}

// The file, the digest and the progress at once, up to limit bytes.
class ModelSink final : public net::HTTPBodySink {
 public:
  ModelSink(std::FILE* f, int64_t limit, std::function<void(int64_t)> report, const base::Clock& clock)
      : f_(f), limit_(limit), progress_(std::move(report), clock) {}
  base::Status Write(std::string_view piece) override {
    size_t take = piece.size();
    // got_ never passes limit_, so the difference is never negative. With a limit of 11 and 8
    // bytes taken, a piece of 5 is cut to 3 and the call ends with errEnough.
    if (static_cast<int64_t>(take) > limit_ - got_) take = static_cast<size_t>(limit_ - got_);
    if (take > 0) {
      if (std::fwrite(piece.data(), 1, take, f_) != take) {
        return base::Fail(base::Errorf("write model file: %s", std::strerror(errno)));
      }
      // Hashed only after the whole write succeeded, so digest, count and file cover the same
      // bytes.
      hash_.Write(piece.substr(0, take));
      got_ += static_cast<int64_t>(take);
      progress_.Write(take);
    }
    if (take < piece.size()) return base::Fail(errEnough);
    return {};
  }
  void Discard() override {}
  int64_t Got() const { return got_; }
  std::string Digest() { return base::EncodeHex(hash_.Sum()); }

 private:
  std::FILE* f_;
  const int64_t limit_;
  int64_t got_ = 0;
  base::SHA256Hash hash_;
  detail::ModelProgress progress_;
};

base::Status downloadModel(const base::Context& ctx, const std::string& target, const ModelSpec& spec,
                           const std::function<void(int64_t)>& progress, const base::Clock& clock) {
  std::FILE* f = nullptr;
  // The temporary file shares the target's folder, which keeps the final rename within one file
  // system.
  auto tmp = detail::CreateTemp(fs::path(target).parent_path().string(), ".model-", &f);
  if (!tmp) return base::Fail(tmp.error());
  // Holds f by reference: setting f to null after fclose prevents a second close, and clearing
  // path after the rename turns the removal off. The file is closed before it is removed, as
  // Windows requires.
  struct Cleanup {
    std::FILE*& f;
    std::string path;
    ~Cleanup() {
      if (f) std::fclose(f);
      std::error_code ec;
      if (!path.empty()) fs::remove(path, ec);
    }
  } cleanup{f, *tmp};

  // One byte more than expected is let through so that a body that is too long shows. For a size
  // of 100, a longer body stops at 101 and fails the size check without being read to its end.
  ModelSink sink(f, spec.Size + 1, progress, clock);
  net::HTTPRequest req;
  req.url = spec.URL;
  req.sink = &sink;
  auto resp = downloadClient().Do(ctx, req);
  // errEnough is the sink's own stop and not a transfer failure; it goes on to the size check,
  // which then refuses the file.
  if (!resp && !base::Is(resp.error(), errEnough)) return base::Fail(resp.error());
  if (resp && resp->status != 200) return base::Fail(base::Errorf("model download: %s", resp->statusText));
  if (sink.Got() != spec.Size || sink.Digest() != spec.SHA256) {
    return base::Fail(base::Error("model size or checksum mismatch"));
  }
  // fclose writes out what is still buffered, so a full disk may show only here. The stream is
  // gone even when it fails, hence f is cleared before the result is looked at.
  int closed = std::fclose(f);
  f = nullptr;
  if (closed != 0) return base::Fail(base::Errorf("close model file: %s", std::strerror(errno)));
  if (auto err = ctx.Err()) return base::Fail(*err);
  std::error_code ec;
  fs::rename(*tmp, target, ec);
  if (ec) return base::Fail(base::Errorf("install model: %s", ec.message()));
  cleanup.path.clear();
  return {};
}

}  // namespace

// Does not take mu_, so embedding requests can go on during a long download. A file that Installed
// accepts ends the call at once with success.
base::Status Runtime::Download(const base::Context& ctx, std::string_view model,
                               const std::function<void(int64_t)>& progress) {
  if (!Available()) return base::Fail(base::Error("embedding runtime unavailable"));
  if (Installed(model)) return {};
  // Close ends the download as well as the caller.
  auto [dctx, cancel] = base::WithCancel(ctx);
  base::CancelRegistration link = ctx_.OnCancel(cancel);
  std::error_code ec;
  bool made = fs::create_directories(dir_, ec);
  if (ec) return base::Fail(base::Errorf("create %s: %s", dir_, ec.message()));
  // Only a folder made here is restricted to its owner; an existing one keeps its permissions.
  if (made) fs::permissions(dir_, fs::perms::owner_all, ec);
  const ModelSpec& spec = Spec(model);
  auto st = downloadModel(dctx, (fs::path(dir_) / spec.File).string(), spec, progress, *opts_.Clock);
  link.Reset();
  cancel();
  return st;
}

}  // namespace ostrel::embed
