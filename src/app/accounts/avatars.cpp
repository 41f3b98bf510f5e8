/*
 * Chooses what an avatar shows and loads the images for it. A look is computed at once from what
 * ImageCache holds; a missing photo, logo or remote-image answer starts one background load and
 * the caller falls back to a mark or initials meanwhile. Loaders work through the shared ImageHost
 * and hand results back through its update function, where the cache, if it still exists, stores
 * them. Failed loads leave an empty entry that expires after a growing delay. Photos are also kept
 * as files, so a later run need not download them.
 */
#include "app/accounts/avatars.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>

#include "app/common/icons.h"
#include "app/common/services.h"
#include "base/codecs.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/strings.h"
#include "store/store.h"

namespace ostrel::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPalette[] = {"#e8505b", "#f2994a", "#d9a514", "#27ae60", "#16a3a3",
                                         "#2f80ed", "#5b5fe0", "#9b51e0", "#d6409f", "#8d6e63"};
// 4 MiB, the largest photo body a download may have.
constexpr int64_t kMaxPicture = int64_t{4} << 20;
constexpr auto kLoadTimeout = 30s;
// The wait after a first failure. Each further failure doubles it up to the longest: 60, 120, 240,
// 480, 960, then 1800 s, since 1920 is over the limit.
constexpr auto kFirstDelay = 60s;
constexpr auto kLongestDelay = 1800s;

// Shrinks only, keeping the proportions; an image within the limit on both sides is returned as it
// came.
QImage capped(QImage img) {
  if (img.width() > kMaxImageSide || img.height() > kMaxImageSide)
    img = img.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return img;
}

// Qt's reader keeps its allocation limit, so a huge declared size fails.
std::optional<QImage> readRaster(std::string_view bytes) {
  // The buffer reads from data and the reader from the buffer, so both must live until read
  // returns. QImage, unlike QPixmap, may be used outside the GUI thread, which lets the loaders
  // decode in the background.
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  QImageReader r(&buf);
  QImage img = r.read();
  if (img.isNull()) return std::nullopt;
  return img;
}

std::string domainOf(std::string_view address) {
  size_t at = address.rfind('@');
  return at == std::string_view::npos ? "" : base::ToLower(address.substr(at + 1));
}

}  // namespace

// Tells whether a square image of at least 16 pixels a side fills its whole area, judged by its
// four corner pixels alone.
bool opaqueCorners(const QImage& img) {
  int w = img.width(), h = img.height();
  if (w != h || w < 16) return false;
  // Alpha is compared in 16 bits, so nearly opaque corners pass: an 8-bit alpha of 240 becomes
  // 0xF0F0 and is accepted, 239 becomes 0xEFEF and is not.
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
    if (img.pixelColor(x, y).rgba64().alpha() <= 0xEFFF) return false;
  return true;
}

// Fills either svg or bitmap, or neither when a raster does not decode. SVG data is passed on
// unparsed; logo checks it when the result lands.
DecodedLogo decodeLogo(const logos::Logo& l) {
  DecodedLogo d;
  if (l.Format == "svg") {
    d.svg = l.Data;
    return d;
  }
  std::optional<QImage> img = readRaster(l.Data);
  if (!img) return d;
  d.filled = l.Format == "png" && opaqueCorners(*img);
  d.bitmap = capped(std::move(*img));
  return d;
}

base::Result<QImage> decodePicture(std::string_view bytes) {
  std::optional<QImage> img = readRaster(bytes);
  if (!img) return base::Fail(base::Error("picture does not decode"));
  return capped(std::move(*img));
}

// A 32-bit FNV-1a hash of the lowercased address, modulo the ten palette entries, so an address
// keeps its colour across runs and spellings. Reordering or resizing the palette changes the
// colours of existing addresses.
std::string colorFor(std::string_view address) {
  uint32_t h = 2166136261u;
  for (unsigned char c : base::ToLower(address)) {
    h ^= c;
    h *= 16777619u;
  }
  return std::string(kPalette[h % std::size(kPalette)]);
}

std::string initials(std::string_view name, std::string_view address) {
  std::string_view from = name;
  if (from.empty()) from = address.substr(0, std::min(address.find('@'), address.size()));
  std::string out;
  int words = 0;
  bool inWord = false;
  for (size_t i = 0; i < from.size() && words < 2;) {
    base::Rune r = base::DecodeRune(from, i);
    i += r.len;
    bool part = base::IsLetter(r.cp) || base::IsNumber(r.cp);
    if (part && !inWord) {
      out += base::ToUpper(base::EncodeRune(r.cp));
      words++;
    }
    inWord = part;
  }
  return out.empty() ? "?" : out;
}

// Most functions hold the services by reference, so the services must outlive the host. The
// remote-image check holds the core instead, as it runs on a background thread.
ImageHost imageHostOf(Services& a, std::shared_ptr<logos::Finder> logos) {
  ImageHost h;
  h.go = [&a](std::function<void()> fn) { return a.go(std::move(fn)); };
  h.update = [&a](std::function<void()> fn) { a.update(std::move(fn)); };
  h.after = [&a](base::Clock::duration d, std::function<void()> fn) { a.after(d, std::move(fn)); };
  h.logosOn = [&a] { return a.prefs.Get().logos; };
  h.find = [f = std::move(logos)](const base::Context& ctx, const std::string& domain) { return f->Find(ctx, domain); };
  h.remoteAllowed = [c = a.core()](const std::string& address) { return c->store && c->store->RemoteAllowed(address); };
  h.account = [&a](int64_t id) -> std::optional<store::Account> {
    auto [acc, ok] = a.account(id);
    if (!ok) return std::nullopt;
    return acc;
  };
  h.ownerOf = [&a](std::string_view address) -> std::optional<store::Account> {
    // Tracked, so that an avatar follows a picture that arrives later.
    a.accounts.Get();
    a.idents.Get();
    auto [acc, ok] = a.ownerOf(std::string(address));
    if (!ok) return std::nullopt;
    return acc;
  };
  h.ctx = a.core()->bgCtx;
  h.log = &a.Log();
  h.photoDir = (fs::path(a.opts.DataDir) / "photos").string();
  return h;
}

ImageCache::ImageCache(ImageHost host)
    : host_(std::make_shared<const ImageHost>(std::move(host))), self_(std::make_shared<ImageCache*>(this)) {}

// Loads still running hold only weak references to self_; the null also stops a callback that has
// one locked.
ImageCache::~ImageCache() { *self_ = nullptr; }

// Returns what is known now and starts the loader at most once per key. The ready set and entries_
// must name the same keys, since at() throws for a missing one; put, evict, expire and
// forgetMissing change both together. An entry without image is an answer too and starts no load.
std::optional<Image> ImageCache::lookup(const std::string& key, std::function<void()> loader) {
  if (ready_.Has(key)) {
    Entry& e = entries_.at(key);
    touch(e);
    return e.image;
  }
  if (!pending_[key]) {
    pending_[key] = true;
    // Work that was refused will never land, so the mark is taken back and a later call can try
    // again.
    if (!host_->go(std::move(loader))) pending_.erase(key);
  }
  return std::nullopt;
}

// Brings a loader's result back to the cache. The pending mark goes before fn runs, and nothing
// happens when the cache is gone.
void ImageCache::loaded(const ImageHost& h, std::weak_ptr<ImageCache*> self, const std::string& key,
                        std::function<void(ImageCache&)> fn) {
  h.update([self = std::move(self), key, fn = std::move(fn)] {
    auto s = self.lock();
    if (!s || !*s) return;
    (*s)->pending_.erase(key);
    fn(**s);
  });
}

std::optional<Image> ImageCache::photo(const std::string& url) {
  if (url.empty()) return std::nullopt;
  // The prefixes "photo:" and "remote:" keep those keys apart from logos, which are stored under
  // the bare domain in the same map.
  std::string key = "photo:" + url;
  // The loaders hold the host, never the cache, which they reach only
  // through update.
  return lookup(key, [h = host_, self = std::weak_ptr<ImageCache*>(self_), key, url] {
    base::Result<QImage> img = [&]() -> base::Result<QImage> {
      base::Result<std::string> bytes = app::loadPhoto(*h, url);
      if (!bytes) return base::Fail(bytes.error());
      return decodePicture(*bytes);
    }();
    if (!img && h->log) h->log->Printf("account photo: %v", img.error());
    std::optional<QImage> got;
    if (img) got = std::move(*img);
    loaded(*h, self, key, [key, got = std::move(got)](ImageCache& c) {
      if (!got) return c.failed(key);
      c.put(key, Image(*got), true);
      c.backoff_.erase(key);
    });
  });
}

std::optional<Image> ImageCache::logo(const std::string& domain) {
  // Tested on every call, so switching logos off also hides those already cached.
  if (domain.empty() || !host_->logosOn()) return std::nullopt;
  return lookup(domain, [h = host_, self = std::weak_ptr<ImageCache*>(self_), domain] {
    auto [ctx, cancel] = base::WithTimeout(h->ctx, kLoadTimeout);
    base::Result<logos::Logo> l = h->find(ctx, domain);
    cancel();
    // "No logo" is an answer and is kept without a retry timer. Other errors count as failures and
    // are tried again after the delay.
    bool definite = !l && base::Is(l.error(), logos::ErrNoLogo);
    DecodedLogo d;
    if (l) d = decodeLogo(*l);
    loaded(*h, self, domain, [domain, failure = !l && !definite, d = std::move(d)](ImageCache& c) {
      if (failure) return c.failed(domain);
      std::optional<Image> img;
      if (d.bitmap) img = Image(*d.bitmap);
      if (!d.svg.empty()) {
        // A valid SVG becomes the image; an invalid one leaves the entry empty, and that is not
        // retried on a timer either.
        ui::Svg s = ui::Svg::FromData(d.svg);
        if (s.Valid()) img = Image(s);
      }
      c.put(domain, std::move(img), d.filled);
      c.backoff_.erase(domain);
    });
  });
}

bool ImageCache::remoteAllowed(const std::string& address) {
  // Without a check in the host everything is allowed. With one the answer is no until the
  // background lookup lands, so no logo is fetched on a guess.
  if (!host_->remoteAllowed) return true;
  // Kept as an entry without image whose filled mark is the answer.
  std::string key = "remote:" + base::ToLower(address);
  if (ready_.Has(key)) {
    Entry& e = entries_.at(key);
    touch(e);
    return e.filled;
  }
  if (!pending_[key]) {
    pending_[key] = true;
    bool started = host_->go([h = host_, self = std::weak_ptr<ImageCache*>(self_), key, address] {
      bool ok = h->remoteAllowed(address);
      loaded(*h, self, key, [key, ok](ImageCache& c) { c.put(key, std::nullopt, ok); });
    });
    if (!started) pending_.erase(key);
  }
  return false;
}

void ImageCache::put(const std::string& key, std::optional<Image> image, bool filled) {
  Entry& e = entries_[key];
  e.image = std::move(image);
  e.filled = filled;
  touch(e);
  ready_.Add(key);
  // May remove entries, so the reference e must not be used after this call.
  evict();
}

void ImageCache::evict() {
  while (entries_.size() > kMaxImages) {
    auto victim = entries_.begin();
    if (victim == entries_.end()) break;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // The entry with the smallest use mark goes; on a tie the smaller key, which makes the
      // choice independent of the map's order.
      if (it->second.used < victim->second.used ||
          (it->second.used == victim->second.used && it->first < victim->first))
        victim = it;
    }
    std::string key = victim->first;
    entries_.erase(victim);
    ready_.Remove(key);
  }
}

// The empty entry keeps lookup from asking again until the timer removes it. The delay stays in
// backoff_ after that, so the next failure doubles it; a success or forgetMissing starts over.
void ImageCache::failed(const std::string& key) {
  auto it = backoff_.find(key);
  base::Clock::duration d = it == backoff_.end() ? kFirstDelay : std::clamp<base::Clock::duration>(
                                                                     it->second * 2, kFirstDelay, kLongestDelay);
  backoff_[key] = d;
  put(key, std::nullopt);
  host_->after(d, [self = std::weak_ptr<ImageCache*>(self_), key] {
    auto s = self.lock();
    if (s && *s) (*s)->expire(key);
  });
}

void ImageCache::expire(const std::string& key) {
  auto it = entries_.find(key);
  // A timer may fire after the entry was evicted or has got an image; an image must survive it.
  if (it == entries_.end() || it->second.image) return;
  entries_.erase(it);
  ready_.Remove(key);
}

// Drops failures, definite "no logo" answers and the remote-image answers alike, as none of them
// has an image, so the next look asks for them again.
void ImageCache::forgetMissing() {
  backoff_.clear();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.image) {
      ++it;
      continue;
    }
    ready_.Remove(it->first);
    it = entries_.erase(it);
  }
}

bool ImageCache::filled(const std::string& key) const {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.filled;
}

std::optional<base::Clock::duration> ImageCache::delay(const std::string& key) const {
  auto it = backoff_.find(key);
  if (it == backoff_.end()) return std::nullopt;
  return it->second;
}

// The first 16 bytes of the hash as 32 hex digits: a fixed-length name without characters a path
// could trip over. An account whose picture URL changes gets another file.
std::string photoFileName(const std::string& url) {
  return base::EncodeHex(base::SHA256(url).substr(0, 16));
}

base::Result<std::string> loadPhoto(const ImageHost& host, const std::string& url) {
  if (url.starts_with("data:")) {
    size_t m = url.find(";base64,");
    // Only base64 data is read. The empty result then fails to decode, so photo treats it as a
    // failed load. The 8 below is the length of ";base64,".
    if (m == std::string::npos) return std::string();
    return base::DecodeBase64(std::string_view(url).substr(m + 8));
  }
  fs::path file = fs::path(host.photoDir) / photoFileName(url);
  {
    QFile in(QString::fromStdString(file.string()));
    if (in.open(QIODevice::ReadOnly)) {
      QByteArray b = in.readAll();
      return std::string(b.constData(), static_cast<size_t>(b.size()));
    }
  }
  std::string asked = url;
  // Asks for a 128-pixel version by replacing a size suffix: "…/a=s96-c" becomes "…/a=s128-c", and
  // a URL without one just gets it appended. The file name still comes from the URL as given, so
  // the lookup above finds it.
  if (url.starts_with("https://" + std::string(kGooglePhotoHost) + "/")) {
    static const std::regex size(R"(=s\d+(-c)?$)");
    asked = std::regex_replace(url, size, "") + "=s128-c";
  }
  net::HTTPOptions o = host.http;
  o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLoadTimeout);
  o.maxBody = kMaxPicture;
  auto r = net::HTTPClient(o).Get(host.ctx, asked);
  if (!r) return base::Fail(r.error());
  if (r->status != 200) return base::Fail(base::Errorf("download %s: %s", asked, r->statusText));
  // A folder that cannot be written only costs a download next time.
  std::error_code ec;
  fs::create_directories(host.photoDir, ec);
  fs::permissions(host.photoDir, fs::perms::owner_all, ec);
  auto rnd = base::RandomBytes(8);
  // Written under a random name and then renamed, so a reader never finds half a photo and two
  // loads of one URL do not write into the same file.
  fs::path tmp = fs::path(host.photoDir) / (".tmp-" + base::EncodeHex(rnd ? *rnd : std::string("x")));
  bool ok = false;
  {
    QFile out(QString::fromStdString(tmp.string()));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      ok = out.write(r->body.data(), static_cast<qint64>(r->body.size())) == static_cast<qint64>(r->body.size());
      out.close();
      // Checked after close, since buffered bytes may fail to reach the disk only then.
      ok = ok && out.error() == QFileDevice::NoError;
    }
  }
  if (ok) fs::rename(tmp, file, ec);
  if (!ok || ec) fs::remove(tmp, ec);
  return std::move(r->body);
}

render::AvatarLook ImageCache::avatarLook(const std::string& name, const std::string& address,
                                          const std::string& domain) {
  render::AvatarLook l;
  // The permission is asked before the logo, so a sender whose remote images are not allowed
  // causes no logo request.
  if (!domain.empty() && remoteAllowed(address)) {
    if (std::optional<Image> img = logo(domain)) {
      l.Image = std::move(img);
      l.Filled = filled(domain);
      return l;
    }
  }
  l.Initials = initials(name, address);
  l.Color = ui::Hex(colorFor(address));
  return l;
}

// The order is the account's photo, the brand mark of its domain, the domain's logo, the mark of
// its sign-in provider, then initials. While a logo loads, a Google or Microsoft account on its
// own domain shows the provider's mark.
render::AvatarLook ImageCache::accountLook(const store::Account& a) {
  render::AvatarLook l;
  if (std::optional<Image> img = photo(a.Picture)) {
    l.Image = std::move(img);
    l.Filled = true;
    return l;
  }
  std::string domain = domainOf(a.Email);
  if (std::optional<ui::Svg> mark = brandFor(domain)) {
    l.Image = Image(*mark);
    l.Brand = true;
    return l;
  }
  std::optional<Image> logoImg = logo(domain);
  if (!logoImg && (a.Auth == "google" || a.Auth == "microsoft")) {
    l.Image = Image(brandMark(a.Auth == "google" ? "gmail" : "microsoft-outlook"));
    l.Brand = true;
    return l;
  }
  return avatarLook(a.Name.empty() ? a.Email : a.Name, a.Email, domain);
}

render::AvatarLook ImageCache::accountLookOf(int64_t accountID) {
  std::optional<store::Account> a = host_->account ? host_->account(accountID) : std::nullopt;
  // An unknown ID goes on as an empty account, for which neither a photo nor a logo is requested.
  return accountLook(a.value_or(store::Account{}));
}

render::AvatarLook ImageCache::senderLook(const std::string& name, const std::string& address) {
  // One of the user's own addresses shows that account's photo; until it is loaded, or without
  // one, the address is treated like any other sender.
  if (host_->ownerOf) {
    if (std::optional<store::Account> a = host_->ownerOf(address)) {
      if (std::optional<Image> img = photo(a->Picture)) {
        render::AvatarLook l;
        l.Image = std::move(img);
        l.Filled = true;
        return l;
      }
    }
  }
  return avatarLook(name, address, logos::Domain(address));
}

ui::Element& ImageCache::senderAvatar(std::string name, std::string address, float size) {
  // Passes a function and not a finished look, so the look can be worked out again once an image
  // has landed. It holds the bare cache pointer, so the cache must outlive its use.
  return render::Avatar([this, name = std::move(name), address = std::move(address)] { return senderLook(name, address); },
                        size);
}

ui::Element& ImageCache::accountAvatarOf(int64_t accountID, float size) {
  return render::Avatar([this, accountID] { return accountLookOf(accountID); }, size);
}

}  // namespace ostrel::app
