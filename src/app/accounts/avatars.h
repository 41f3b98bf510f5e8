// The avatar image cache: account pictures and sender logos loaded in the
// background, at most 512 kept, misses remembered, failures retried after a
// growing delay; and the rules that choose what an avatar shows. Touched on
// the UI thread only; loads run on counted background threads.
#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/accounts/views/avatar.h"
#include "base/strings.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "logos/logos.h"
#include "net/http_client.h"
#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class Services;

using Image = render::AvatarImage;

// What the cache needs of the application; tests pass fakes.
struct ImageHost {
  // A counted background task; false once shutdown began.
  std::function<bool(std::function<void()>)> go;
  // fn on the UI thread later.
  std::function<void(std::function<void()>)> update;
  // fn on the UI thread after d.
  std::function<void(base::Clock::duration, std::function<void()>)> after;
  // The preference "logos" (a tracked read).
  std::function<bool()> logosOn;
  // The logo finder.
  std::function<base::Result<logos::Logo>(const base::Context&, const std::string&)> find;
  // Whether the sender may show remote content (a store read, on a
  // background task); unset: every sender may. A logo is looked up only for
  // those who may: the look-up itself tells the logo's host who wrote.
  std::function<bool(const std::string& address)> remoteAllowed;
  // An account by ID, if any.
  std::function<std::optional<store::Account>(int64_t)> account;
  // The account a sender address belongs to (its own or an identity's).
  std::function<std::optional<store::Account>(std::string_view address)> ownerOf;
  base::Context ctx;  // ended at shutdown
  base::Logger* log = nullptr;
  std::string photoDir;  // "photos" in the data folder
  net::HTTPOptions http;  // picture downloads; tests set a CA and host mapping
};

// The bytes of a picture: a "data:" URL's payload, the disk copy in
// photoDir, or a download (then kept there). Any thread.
base::Result<std::string> loadPhoto(const ImageHost& host, const std::string& url);
// The disk copy's name: the first 16 bytes of the URL's SHA-256 in hex.
std::string photoFileName(const std::string& url);

// The host of a running application.
ImageHost imageHostOf(Services& s, std::shared_ptr<logos::Finder> logos);

// Google's profile-photo host, whose pictures are asked at 128 pixels.
inline constexpr std::string_view kGooglePhotoHost = "lh3.googleusercontent.com";
// Entries kept in memory.
inline constexpr size_t kMaxImages = 512;
// Longer side of a kept bitmap: the largest avatar is 44 px.
inline constexpr int kMaxImageSide = 128;

class ImageCache {
 public:
  explicit ImageCache(ImageHost host);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The entry of key (tracked; none for a miss or while loading); a key
  // neither ready nor pending starts loader on a background task.
  std::optional<Image> lookup(const std::string& key, std::function<void()> loader);
  // An account picture by URL; none for "".
  std::optional<Image> photo(const std::string& url);
  // A sender domain's logo; none for "" or while "logos" is off.
  std::optional<Image> logo(const std::string& domain);

  void put(const std::string& key, std::optional<Image> image, bool filled = false);
  void evict();
  // A failed load: a miss now, dropped after the key's doubled delay.
  void failed(const std::string& key);
  // Drops a miss so the next lookup loads again; a loaded image stays.
  void expire(const std::string& key);
  // The sender's remote-content choice changed: it is read again.
  void remoteChanged(const std::string& address) { expire("remote:" + base::ToLower(address)); }
  // Drops every miss and every delay.
  void forgetMissing();

  // The picture's bytes: a "data:" URL's payload, the disk copy, or a
  // download (then kept on disk).
  base::Result<std::string> loadPhoto(const std::string& url) const { return app::loadPhoto(*host_, url); }

  bool has(const std::string& key) const { return entries_.count(key) > 0; }
  bool filled(const std::string& key) const;
  size_t size() const { return entries_.size(); }
  std::optional<base::Clock::duration> delay(const std::string& key) const;

  // What an avatar shows.
  render::AvatarLook accountLook(const store::Account& a);
  render::AvatarLook accountLookOf(int64_t accountID);
  // A logo only for a sender whose remote content is allowed (a lettermark
  // while that is being read).
  render::AvatarLook avatarLook(const std::string& name, const std::string& address, const std::string& domain);
  render::AvatarLook senderLook(const std::string& name, const std::string& address);
  ui::Element& senderAvatar(std::string name, std::string address, float size);
  ui::Element& accountAvatarOf(int64_t accountID, float size);

 private:
  struct Entry {
    std::optional<Image> image;
    uint64_t used = 0;
    bool filled = false;
  };
  void touch(Entry& e) { e.used = ++clock_; }
  // Whether the sender's remote content is allowed, read once in the
  // background (tracked); false until known.
  bool remoteAllowed(const std::string& address);
  // Back on the UI thread: the key is no longer pending, then fn.
  static void loaded(const ImageHost& h, std::weak_ptr<ImageCache*> self, const std::string& key,
                     std::function<void(ImageCache&)> fn);

  // Shared with the loaders, which may outlive the cache.
  std::shared_ptr<const ImageHost> host_;
  std::unordered_map<std::string, Entry> entries_;
  ui::SignalSet<std::string> ready_;
  std::unordered_map<std::string, bool> pending_;
  std::unordered_map<std::string, base::Clock::duration> backoff_;
  uint64_t clock_ = 0;
  // Loads hand back through update; a cache gone by then is left alone.
  std::shared_ptr<ImageCache*> self_;
};

// A decoded logo: a bitmap (made at most kMaxImageSide) or SVG source.
struct DecodedLogo {
  std::optional<QImage> bitmap;
  std::string svg;
  bool filled = false;
  bool ok() const { return bitmap || !svg.empty(); }
};
// Off the UI thread: "svg" is kept as source (parsed later on the UI
// thread), anything else decoded as a raster; bad bytes give nothing.
DecodedLogo decodeLogo(const logos::Logo& l);
// Decodes picture bytes off the UI thread, kept at most kMaxImageSide.
base::Result<QImage> decodePicture(std::string_view bytes);
// Square, at least 16 px, and all four corners nearly opaque.
bool opaqueCorners(const QImage& img);
// The initials colour of an address (case ignored).
std::string colorFor(std::string_view address);
// The first letters of the first two words of the name (or of the address
// before "@"), upper-cased; "?" when there are none.
std::string initials(std::string_view name, std::string_view address);

}  // namespace ostrel::app
