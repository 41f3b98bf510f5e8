/*
 * Answers a domain's logo from memory when it can, and otherwise starts a thread in which callers
 * asking for the same domain share one flight through group_. That flight asks the disk first,
 * then the network: the BIMI record, the site's icons and, if allowed, the icon service. A logo or
 * a confirmed miss from the network goes to disk and to memory_, while errors are stored in
 * neither. mu_ guards memory_ and threadsMu_ guards threads_. Lookups run under stop_, not under a
 * caller's context, so the destructor has to cancel before it joins.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/codecs.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "logos/favicon.h"
#include "logos/image.h"
#include "logos/logos.h"
#include "mime/build_types.h"
#include "net/capped_sink.h"
#include "net/conn.h"

namespace ostrel::logos {

namespace fs = std::filesystem;

const base::Error ErrNoLogo("no logo");
const base::Error ErrUnreachable("logo: site unreachable");

namespace {

// 256 << 10 is 262144 bytes, or 256 KiB. Both limits go to fetchCapped as keep, which bounds the
// body held for one answer.
constexpr size_t kMaxBIMI = size_t{256} << 10;
constexpr size_t kMaxService = size_t{512} << 10;
constexpr auto kProbe = std::chrono::seconds(5);

// Sites answer browsers; some refuse other clients outright.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15";

net::HTTPClient makeClient(const Options& o) {
  net::HTTPOptions h;
  h.timeout = std::chrono::seconds(10);
  h.userAgent = kUserAgent;
  h.testCAPEM = o.testCAPEM;
  h.testHosts = o.testHosts;
  return net::HTTPClient(std::move(h));
}

// Both hosts share the one 5 s limit: if the bare domain takes 4 s to fail, the www host has 1 s
// left. A connection is enough; no request is sent.
bool probe(const base::Context& ctx, const std::string& domain) {
  auto [pctx, cancel] = base::WithTimeout(ctx, kProbe);
  bool ok = false;
  for (const std::string& host : {domain, "www." + domain}) {
    if (auto c = net::Dial(pctx, host, 443)) {
      (*c)->Close();
      ok = true;
      break;
    }
  }
  cancel();
  return ok;
}

base::Result<std::string> readFile(const fs::path& p) {
  std::FILE* f = std::fopen(p.string().c_str(), "rb");
  if (!f) return base::Fail(base::Errorf("logo: open %s: %s", p.string(), std::strerror(errno)));
  std::string data;
  char buf[16384];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // fread gives 0 at the end of the file and on an error alike, so ferror must tell them apart,
  // and before fclose ends the stream.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return base::Fail(base::Errorf("logo: read %s: read error", p.string()));
  return data;
}

}  // namespace

std::unique_ptr<Finder> New(std::string dir, std::chrono::nanoseconds ttl) {
  Options o;
  o.dir = std::move(dir);
  o.ttl = ttl;
  return std::make_unique<Finder>(std::move(o));
}

// client_ is built from opts_, which works because opts_ is declared first in the class and
// members are initialised in that order.
Finder::Finder(Options opts) : opts_(std::move(opts)), client_(makeClient(opts_)) {
  if (!opts_.reachable) opts_.reachable = probe;
  std::tie(stop_, cancel_) = base::WithCancel(base::Context::Background());
}

// Cancelling first ends the contexts derived from stop_, so the joins need not wait out a whole
// budget. The threads use this object's members and must be gone before those are destroyed.
Finder::~Finder() {
  cancel_();
  std::lock_guard lock(threadsMu_);
  threads_.clear();  // joins
}

// Erasing a jthread joins it. The flag is set as the thread's last step, so that join is brief;
// running threads stay in the list.
void Finder::reap() {
  std::lock_guard lock(threadsMu_);
  threads_.remove_if([](const auto& t) { return t.second->load(); });
}

base::Result<Logo> Finder::Find(const base::Context& ctx, const std::string& domain) {
  // Anything else could reach a path, a URL or a DNS query it should not.
  if (!validDomain(domain)) return base::Fail(ErrNoLogo);
  if (auto [logo, present] = Cached(domain); present) {
    if (logo) return *logo;
    return base::Fail(ErrNoLogo);
  }
  // The caller's share of the lookup: filled by a thread that joins (or
  // starts) the domain's one flight, so a caller may leave early.
  struct Share {
    base::Event done;
    std::optional<base::Result<Logo>> result;
  };
  // Held by shared_ptr because the thread may outlive this call: a caller whose ctx ends returns
  // at once, and the thread still writes its result here.
  auto share = std::make_shared<Share>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  reap();
  {
    std::lock_guard lock(threadsMu_);
    threads_.emplace_back(std::jthread([this, domain, share, finished] {
      auto out = group_.Do(domain, [&] { return lookup(domain); });
      share->result.emplace(std::move(out.result));
      // The result must be in place before the event is set, since the waiting caller reads it
      // without a lock.
      share->done.Set();
      finished->store(true);
    }),
                          finished);
  }
  if (base::Select(base::WhenSet(share->done), base::WhenDone(ctx)) != 0) return base::Fail(*ctx.Err());
  return *share->result;
}

// The flag tells the two empty answers apart: {nullopt, true} is a known miss, {nullopt, false}
// means the domain is not in memory.
std::pair<std::optional<Logo>, bool> Finder::Cached(const std::string& domain) const {
  std::lock_guard lock(mu_);
  auto it = memory_.find(domain);
  if (it == memory_.end()) return {std::nullopt, false};
  return {it->second, true};
}

void Finder::remember(const std::string& domain, const std::optional<Logo>& logo) {
  std::lock_guard lock(mu_);
  memory_[domain] = logo;
}

void Finder::ForgetMissing() {
  {
    std::lock_guard lock(mu_);
    for (auto it = memory_.begin(); it != memory_.end();) {
      it = it->second ? std::next(it) : memory_.erase(it);
    }
  }
  std::error_code ec;
  // A folder that cannot be opened sets ec and the loop does not run. Removal has its own error
  // code, so one file that will not go does not stop the rest.
  for (fs::directory_iterator it(opts_.dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".none") {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// Has three outcomes besides a logo: an error when the file cannot be read, an empty optional when
// the network must be asked, and a Logo with an empty Format for a stored miss. The first file
// present settles it, and its modification time gives its age.
base::Result<std::optional<Logo>> Finder::fromDisk(const std::string& domain) {
  for (const char* ext : {"svg", "png", "none"}) {
    fs::path p = fs::path(opts_.dir) / (domain + "." + ext);
    std::error_code ec;
    auto mtime = fs::last_write_time(p, ec);
    if (ec) continue;
    if (fs::file_time_type::clock::now() - mtime > opts_.ttl) {
      fs::remove(p, ec);
      return std::optional<Logo>();  // not on disk
    }
    if (std::string_view(ext) == "none") return std::optional<Logo>(Logo{domain, "", ""});
    auto data = readFile(p);
    if (!data) return base::Fail(data.error());
    return std::optional<Logo>(Logo{domain, ext, std::move(*data)});
  }
  return std::optional<Logo>();
}

// Failures are silent, as the cache is only a help: lookup still remembers the result in memory. A
// miss is written as an empty file ending in .none.
void Finder::writeDisk(const std::string& domain, const std::optional<Logo>& logo) {
  std::error_code ec;
  // create_directories is true only when it made the folder, so the permissions of an existing one
  // are left alone.
  if (fs::create_directories(opts_.dir, ec)) fs::permissions(opts_.dir, fs::perms::owner_all, ec);
  if (ec) return;
  auto rnd = base::RandomBytes(8);
  if (!rnd) return;
  // The data goes to a randomly named file that is renamed at the end, so a reader of the final
  // name does not meet a half-written logo.
  fs::path tmp = fs::path(opts_.dir) / (".tmp-" + base::EncodeHex(*rnd));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (logo) out.write(logo->Data.data(), static_cast<std::streamsize>(logo->Data.size()));
    // Closing flushes what is still buffered, so a full disk may show only here; the stream is
    // tested after it.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, fs::path(opts_.dir) / (domain + "." + (logo ? logo->Format : std::string("none"))), ec);
  if (ec) fs::remove(tmp, ec);
}

base::Result<Logo> Finder::lookup(const std::string& domain) {
  // A disk file decides: a logo, or a miss (a Logo without a format).
  auto disk = fromDisk(domain);
  if (!disk) return base::Fail(disk.error());
  if (*disk) {
    if ((*disk)->Format.empty()) {
      remember(domain, std::nullopt);
      return base::Fail(ErrNoLogo);
    }
    remember(domain, **disk);
    return **disk;
  }
  // The budget starts after the disk check and includes the wait for a slot. Release cancels the
  // context on each way out.
  auto [ctx, cancel] = base::WithTimeout(stop_, opts_.budget);
  struct Release {
    base::CancelFunc f;
    ~Release() { f(); }
  } release{cancel};
  if (auto s = sem_.Acquire(ctx); !s) return base::Fail(s.error());
  auto found = search(ctx, domain);
  // The slot is given back before the reachability probe, which therefore does not hold up other
  // searches.
  sem_.Release();
  // An empty search is believed only if the site answers; otherwise being offline would be stored
  // as a miss for the whole ttl.
  if (found && !*found && !ctx.Ended() && !opts_.reachable(ctx, domain)) return base::Fail(ErrUnreachable);
  // A search cut short by the budget can look like a miss, so nothing is stored once the context
  // has ended.
  if (auto err = ctx.Err()) return base::Fail(*err);
  if (!found) return base::Fail(found.error());
  writeDisk(domain, *found);
  remember(domain, *found);
  if (!*found) return base::Fail(ErrNoLogo);
  return **found;
}

base::Result<std::optional<Logo>> Finder::search(const base::Context& ctx, const std::string& domain) {
  if (auto logo = bimi(ctx, domain)) return logo;
  if (auto err = ctx.Err()) return base::Fail(*err);
  std::optional<std::vector<Icon>> icons;
  for (const std::string& site : {"https://" + domain, "https://www." + domain}) {
    auto got = siteIcons(ctx, client_, site);
    if (got) {
      // The first page that can be read decides, even with no icons; the www host is tried only
      // after a failure.
      icons = std::move(*got);
      break;
    }
    if (auto err = ctx.Err()) return base::Fail(*err);
  }
  if (icons) {
    int i = chooseIcon(*icons);
    if (i >= 0) {
      if (auto png = toPNG((*icons)[i].data)) return std::optional<Logo>(Logo{domain, "png", std::move(*png)});
    }
  }
  if (thirdParty_) {
    if (auto logo = iconService(ctx, domain)) return logo;
  }
  return std::optional<Logo>();
}

std::optional<Logo> Finder::bimi(const base::Context& ctx, const std::string& domain) {
  auto records = opts_.resolver(ctx, "default._bimi." + domain);
  if (!records) return std::nullopt;
  for (const auto& record : *records) {
    std::string_view r = base::TrimSpace(record);
    if (r.substr(0, 7) != "v=BIMI1") continue;
    std::string location;
    for (auto tag : base::Split(r, ";")) {
      tag = base::TrimSpace(tag);
      size_t eq = tag.find('=');
      if (eq == std::string_view::npos || tag.substr(0, eq) != "l") continue;
      std::string_view v = tag.substr(eq + 1);
      if (v.substr(0, 8) == "https://") {
        location = std::string(base::TrimSpace(v));
        break;
      }
    }
    if (location.empty()) continue;
    auto resp = fetchCapped(ctx, client_, location, kMaxBIMI);
    if (!resp || resp->status != 200) return std::nullopt;
    // A status of 200 may still carry an HTML error page, so the first 1024 bytes must contain an
    // svg tag.
    if (std::string_view(resp->body).substr(0, 1024).find("<svg") == std::string_view::npos) return std::nullopt;
    return Logo{domain, "svg", std::move(resp->body)};
  }
  return std::nullopt;
}

std::optional<Logo> Finder::iconService(const base::Context& ctx, const std::string& domain) {
  auto resp = fetchCapped(ctx, client_, opts_.iconService + "/ip3/" + domain + ".ico", kMaxService);
  if (!resp || resp->status != 200) return std::nullopt;
  // The answer may be a PNG although the path ends in .ico; it is then kept as it came, and other
  // types are converted.
  if (mime::sniffContentType(resp->body) == "image/png") return Logo{domain, "png", std::move(resp->body)};
  auto png = toPNG(resp->body, false);
  if (!png) return std::nullopt;
  return Logo{domain, "png", std::move(*png)};
}

}  // namespace ostrel::logos
