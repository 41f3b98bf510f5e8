/*
 * Serves the rule text from a cache file and refreshes that file over HTTP when it is missing or
 * too old. Rules reads the cache first and calls download only when needed; download checks the
 * answer, makes the folder and swaps the new file in before handing the text back. The old file
 * stays untouched until the final rename, so a failure at an earlier step leaves the cached rules
 * usable.
 */
#include "mime/trackers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "base/json.h"
#include "mime/build_writer.h"

namespace ostrel::mime {

namespace fs = std::filesystem;

namespace {

using base::Errorf;
using base::Fail;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Nothing when the file can't be opened or a read fails part way; an empty file gives an empty
// string.
std::optional<std::string> readFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  if (std::ferror(f.get())) return std::nullopt;
  return out;
}

base::Error fileError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return Errorf("tracker list: %s %s: %s", op, path, ec.message());
}

// Creates dir and its missing parents with mode 0755.
base::Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  // The recursion ends at an empty path or at the first parent that exists.
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  if (auto st = makeDirs(dir.parent_path()); !st) return st;
  if (fs::create_directory(dir, ec)) {
    // The process umask may have cut bits from the mode at creation, so it is set again
    // explicitly.
    fs::permissions(dir, fs::perms(0755), ec);
    if (ec) return Fail(fileError("chmod", dir.string(), ec));
    return {};
  }
  // Another caller may have made the folder in between; that counts as success.
  if (ec && !fs::is_directory(dir)) return Fail(fileError("mkdir", dir.string(), ec));
  return {};
}

// The size is tested before the costly parse. An empty array is refused too, so it can't replace
// working rules.
bool isRuleList(std::string_view body) {
  if (static_cast<int64_t>(body.size()) > kMaxTrackerList) return false;
  auto doc = base::ParseJson(body);
  return doc && doc->is_array() && !doc->empty();
}

// Writes data to a temporary file beside path and renames it over path, so
// readers see the old file or the new one, never half of one.
base::Status replaceFile(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path();
  std::unique_ptr<std::FILE, FileCloser> f;
  fs::path tmp;
  // Mode "x" refuses a name already taken, and only that case earns another try with a new random
  // name.
  for (int tries = 0; tries < 10 && !f; tries++) {
    tmp = dir / (".trackers-" + randomHex(8) + ".tmp");
    f.reset(std::fopen(tmp.string().c_str(), "wbx"));
    if (!f && errno != EEXIST) break;
  }
  if (!f) return Fail(fileError("create", tmp.string(), std::error_code(errno, std::generic_category())));
  // Deletes the temporary file on every early return; keep is set only once the rename has moved
  // it.
  struct Remover {
    fs::path p;
    bool keep = false;
    ~Remover() {
      std::error_code ec;
      if (!keep) fs::remove(p, ec);
    }
  } remover{tmp};

  if (std::fwrite(data.data(), 1, data.size(), f.get()) != data.size() || std::fflush(f.get()) != 0) {
    return Fail(fileError("write", tmp.string(), std::error_code(errno, std::generic_category())));
  }
  // The last buffered error can show up at closing. release() keeps the closer from closing the
  // file again.
  if (std::fclose(f.release()) != 0) {
    return Fail(fileError("close", tmp.string(), std::error_code(errno, std::generic_category())));
  }
  std::error_code ec;
  // The mode is set before the rename, so path never shows up with other permissions.
  fs::permissions(tmp, fs::perms(0644), ec);
  if (ec) return Fail(fileError("chmod", tmp.string(), ec));
  fs::rename(tmp, path, ec);
  if (ec) return Fail(fileError("rename", tmp.string(), ec));
  remover.keep = true;
  return {};
}

}  // namespace

List List::New(std::string_view dataDir, std::string url) {
  net::HTTPOptions opts;
  opts.timeout = std::chrono::seconds(60);
  return List((fs::path(dataDir) / "trackers" / "easyprivacy.json").string(), std::move(url), std::move(opts));
}

List::List(std::string path, std::string url, net::HTTPOptions http)
    : path_(std::move(path)), url_(std::move(url)), client_([&] {
        // One more byte than the bound would be refused anyway; stop there.
        http.maxBody = kMaxTrackerList;
        return std::move(http);
      }()) {}

base::Result<std::string> List::Rules(const base::Context& ctx) const {
  std::optional<std::string> cached = readFile(path_);
  bool stale = true;
  if (cached) {
    std::error_code ec;
    auto mtime = fs::last_write_time(path_, ec);
    // An unreadable modification time counts as stale. A time in the future gives a negative age
    // and so counts as fresh.
    stale = ec || fs::file_time_type::clock::now() - mtime >= kTrackerListMaxAge;
  }
  if (!cached || stale) {
    auto fresh = download(ctx);
    if (fresh) return fresh;
    // A failed download never takes the rules away.
    if (cached) return std::move(*cached);
    return fresh;
  }
  return std::move(*cached);
}

base::Result<std::string> List::download(const base::Context& ctx) const {
  auto resp = client_.Get(ctx, url_, true);
  if (!resp) {
    if (base::Is(resp.error(), net::ErrBodyTooLarge)) return Fail(base::Error("tracker list: not a list of rules"));
    return Fail(resp.error());
  }
  if (resp->status != 200) return Fail(Errorf("tracker list: %s", resp->statusText));
  if (!isRuleList(resp->body)) return Fail(base::Error("tracker list: not a list of rules"));
  fs::path path(path_);
  if (auto st = makeDirs(path.parent_path()); !st) return Fail(st.error());
  // A list that can't be stored counts as a failed download, and Rules then falls back to the
  // stale copy if there is one.
  if (auto st = replaceFile(path, resp->body); !st) return Fail(st.error());
  return std::move(resp->body);
}

}  // namespace ostrel::mime
