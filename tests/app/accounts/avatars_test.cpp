/*
 * Drives the image cache, the photo download and the look helpers without leaving the machine.
 * Cache tests hand the cache an ImageHost built by a fake that loads inline but queues updates and
 * timers, so a test steps through request, result and retry by calling run() and fire(). Download
 * tests start a local HTTPS server and route real host names to it. The look tests check the pure
 * helpers with tables, then the order in which a photo, a brand mark and letters win for an
 * account. The last test writes avatar sheets in both themes.
 */
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/accounts/avatars.h"
#include "app/common/icons.h"
#include "base/codecs.h"
#include "net/http_server.h"
#include "net/testcert.h"
#include "temp_dir.h"
#include "ui/element.h"
#include "ui/testing/harness.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Encodes a plain blue picture as PNG bytes. The format has an alpha channel so that clearCorner
// can make just the top right pixel transparent, which is enough for opaqueCorners() to refuse the
// picture.
std::string png(int w, int h, bool clearCorner) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(QColor("#336699"));
  if (clearCorner) img.setPixelColor(w - 1, 0, QColor(0, 0, 0, 0));
  QByteArray b;
  QBuffer buf(&b);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// A cache whose loads run at once, whose updates wait until run() and
// whose delayed calls are kept with their delays; the finder counts.
struct Host {
  std::vector<std::function<void()>> updates;
  // Kept in the order they were asked for; fire() takes them from the front.
  std::vector<std::pair<base::Clock::duration, std::function<void()>>> timers;
  // Requests per domain. Reading with [] adds a zero entry, so tests that expect no request at all
  // check empty() instead.
  std::map<std::string, int> asked;
  std::map<std::string, base::Result<logos::Logo>> answers;
  bool logos = true;
  std::vector<std::string> logged;
  base::Logger log;
  // The callbacks hold this, so the Host must stay where it is and outlive the cache. The tests
  // declare it before the cache, which destroys it afterwards.
  ImageHost host() {
    log.SetOutput([this](std::string_view l) { logged.emplace_back(l); });
    ImageHost h;
    // Runs the load before returning, so its result is already queued in updates when the cache
    // call comes back; true reports that the load was taken on.
    h.go = [](std::function<void()> fn) {
      fn();
      return true;
    };
    h.update = [this](std::function<void()> fn) { updates.push_back(std::move(fn)); };
    h.after = [this](base::Clock::duration d, std::function<void()> fn) { timers.emplace_back(d, std::move(fn)); };
    h.logosOn = [this] { return logos; };
    h.find = [this](const base::Context&, const std::string& d) -> base::Result<logos::Logo> {
      // Counted before the answer is looked up, so failed requests count as well.
      asked[d]++;
      auto it = answers.find(d);
      // A domain without an answer is unreachable, the failure that gets retried. A definite miss
      // has to be put into answers as ErrNoLogo.
      if (it == answers.end()) return base::Fail(logos::ErrUnreachable);
      return it->second;
    };
    h.log = &log;
    return h;
  }
  void run() {
    // The queue is moved out first: an update may queue another one, and appending to the vector
    // being walked would invalidate the loop. Such follow-ups wait for the next run().
    auto u = std::move(updates);
    updates.clear();
    for (auto& f : u) f();
  }
  // The next delayed call, run; its delay.
  base::Clock::duration fire() {
    // Taken off the list before it runs, so the call may schedule a new timer without disturbing
    // this one. There must be a timer waiting, since front() of an empty vector is undefined.
    auto t = std::move(timers.front());
    timers.erase(timers.begin());
    t.second();
    return t.first;
  }
};

// 64 by 64 is square and large enough to fill the avatar circle, so clearCorner alone decides
// whether the logo counts as filled.
logos::Logo pngLogo(const std::string& domain, bool clearCorner = false) {
  return logos::Logo{domain, "png", png(64, 64, clearCorner)};
}

// The cache holds 512 entries. k0 to k511 fill it exactly, so each later put pushes out one entry:
// "new" drops k1 and "miss" drops k2, while k0 survives through its lookup.
TEST(ImageCache, EvictsTheLeastRecentlyUsed) {
  ui::Harness h;
  Host fake;
  ImageCache c(fake.host());
  QImage img(4, 4, QImage::Format_ARGB32);
  for (int i = 0; i < 512; i++) c.put("k" + std::to_string(i), Image(img));
  // k0 is used again, so k1 is now the oldest.
  EXPECT_TRUE(c.lookup("k0", [] {}).has_value());
  c.put("new", Image(img));
  EXPECT_EQ(c.size(), 512u);
  EXPECT_TRUE(c.has("k0"));
  EXPECT_FALSE(c.has("k1"));
  EXPECT_TRUE(c.has("new"));
  // A miss counts as an entry too.
  c.put("miss", std::nullopt);
  EXPECT_FALSE(c.has("k2"));
  EXPECT_EQ(c.size(), 512u);
}

// The wait doubles from 60 seconds and stops at 1800: after 960 the next would be 1920, which is
// cut to 1800. A success or an eviction clears the count of failures.
TEST(ImageCache, FailuresBackOffAndASuccessResets) {
  ui::Harness h;
  Host fake;
  ImageCache c(fake.host());
  std::vector<long> delays;
  for (int i = 0; i < 8; i++) {
    // The first call starts the load and its failure waits in updates; run() then stores the miss
    // and schedules the timer.
    EXPECT_FALSE(c.logo("acme.example").has_value());
    fake.run();
    ASSERT_EQ(fake.timers.size(), 1u);
    EXPECT_TRUE(c.has("acme.example"));  // a miss until the delay ends
    // Asked again during the wait, the cache answers from the stored miss. The total of 8 requests
    // for 16 calls below depends on this.
    EXPECT_FALSE(c.logo("acme.example").has_value());
    delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(fake.fire()).count());
    EXPECT_FALSE(c.has("acme.example"));
  }
  EXPECT_EQ(delays, (std::vector<long>{60, 120, 240, 480, 960, 1800, 1800, 1800}));
  EXPECT_EQ(fake.asked["acme.example"], 8);

  // The last timer has removed the miss, so the next call asks the finder again and now gets an
  // answer.
  fake.answers.emplace("acme.example", pngLogo("acme.example"));
  c.logo("acme.example");
  fake.run();
  ASSERT_TRUE(c.logo("acme.example").has_value());
  EXPECT_TRUE(c.filled("acme.example"));
  // A success leaves no retry delay behind.
  EXPECT_FALSE(c.delay("acme.example"));
  // An expiry that was still due leaves the loaded image alone.
  c.expire("acme.example");
  EXPECT_TRUE(c.logo("acme.example").has_value());

  // Evicted, then failing again: the delay starts over.
  fake.answers.erase("acme.example");
  // 600 misses are more than the 512 places, so the logo is certain to be pushed out. Misses are
  // used because they need no picture.
  for (int i = 0; i < 600; i++) c.put("x" + std::to_string(i), std::nullopt);
  ASSERT_FALSE(c.has("acme.example"));
  c.logo("acme.example");
  fake.run();
  // 60 seconds and not 1800, so the failures from before the success no longer count.
  EXPECT_EQ(fake.fire(), 60s);
}

// ErrNoLogo means the domain has no logo, unlike ErrUnreachable. The miss is kept without a timer,
// so three calls make one request.
TEST(ImageCache, ADefiniteMissIsNotAskedAgainUntilForgotten) {
  ui::Harness h;
  Host fake;
  ImageCache c(fake.host());
  fake.answers.emplace("none.example", base::Fail(logos::ErrNoLogo));
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(c.logo("none.example").has_value());
    fake.run();
  }
  EXPECT_EQ(fake.asked["none.example"], 1);
  EXPECT_TRUE(fake.timers.empty());  // never retried on its own
  // Without a logo the look falls back to letters, taken from the name when there is one: "Ana
  // Ruiz" gives AR.
  render::AvatarLook l = c.avatarLook("Ana Ruiz", "ana@none.example", "none.example");
  EXPECT_FALSE(l.Image);
  EXPECT_EQ(l.Initials, "AR");

  // Dropping the kept misses is what lets the next call reach the finder, raising the count from 1
  // to 2.
  c.forgetMissing();
  c.logo("none.example");
  fake.run();
  EXPECT_EQ(fake.asked["none.example"], 2);
}

// The answer is there to be found, so an empty asked map shows that the setting stops the request
// itself and does not just hide the result.
TEST(ImageCache, LogosOffAsksTheFinderNothing) {
  ui::Harness h;
  Host fake;
  fake.logos = false;
  ImageCache c(fake.host());
  fake.answers.emplace("acme.example", pngLogo("acme.example"));
  EXPECT_FALSE(c.logo("acme.example"));
  EXPECT_FALSE(c.logo(""));
  fake.run();
  EXPECT_TRUE(fake.asked.empty());
  // With no name the letter comes from the address, here B from bob.
  EXPECT_EQ(c.avatarLook("", "bob@acme.example", "acme.example").Initials, "B");
}

// Looking up a logo tells its host who wrote: only senders whose remote
// content is allowed get one; the others keep their lettermark and nothing
// goes out for them.
TEST(ImageCache, LogosOnlyForSendersWhoMayShowRemoteContent) {
  // The permission is read through the same queue as the pictures, so an allowed sender needs two
  // run() calls: one delivers the permission, the next the logo. Until then the look shows
  // letters.
  ui::Harness h;
  Host fake;
  ImageHost ih = fake.host();
  std::vector<std::string> checked;
  // The capital A matters: the callback compares exactly, so the cache has to pass the address on
  // as it was given.
  std::set<std::string> allowed = {"Ana@acme.example"};
  // Captures the locals by reference; they are declared before the cache and so outlive it.
  ih.remoteAllowed = [&](const std::string& address) {
    checked.push_back(address);
    return allowed.count(address) > 0;
  };
  ImageCache c(std::move(ih));
  fake.answers.emplace("acme.example", pngLogo("acme.example"));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(c.avatarLook("", "bob@acme.example", "acme.example").Initials, "B");
    fake.run();
  }
  EXPECT_EQ(fake.asked["acme.example"], 0);
  // Three looks, one check: a refusal is remembered too and is not read again for each drawing.
  EXPECT_EQ(checked, std::vector<std::string>{"bob@acme.example"}) << "the answer is kept";

  // This look starts the permission check, the one after the next run() starts the logo load, and
  // the third finds the image.
  EXPECT_EQ(c.avatarLook("", "Ana@acme.example", "acme.example").Initials, "A");
  fake.run();
  EXPECT_FALSE(c.avatarLook("", "Ana@acme.example", "acme.example").Image);  // the logo is loading now
  fake.run();
  EXPECT_TRUE(c.avatarLook("", "Ana@acme.example", "acme.example").Image);
  EXPECT_EQ(fake.asked["acme.example"], 1);

  // Once Bob is allowed, his avatar reads the choice again and shows the logo.
  allowed.insert("bob@acme.example");
  // The address differs in case from the one in the look, yet its kept answer is dropped, so case
  // does not count here.
  c.remoteChanged("BOB@acme.example");
  // One run() is enough this time: it delivers the new permission, and the logo of the domain is
  // already in the cache from Ana's look.
  c.avatarLook("", "bob@acme.example", "acme.example");
  fake.run();
  EXPECT_TRUE(c.avatarLook("", "bob@acme.example", "acme.example").Image);
}

// Covers a data URL without base64 and one whose decoded bytes are no picture. Both count as
// failures with a retry delay, and each writes one log line.
TEST(ImageCache, BadPicturesAreFailuresAndLogged) {
  ui::Harness h;
  Host fake;
  ImageCache c(fake.host());
  for (std::string url : {std::string("data:image/png,abc"), "data:image/png;base64," + base::EncodeBase64("not an image")}) {
    EXPECT_FALSE(c.photo(url));
    fake.run();
    // Photos and logos share one cache; the "photo:" prefix keeps a picture URL from being taken
    // for a domain.
    EXPECT_TRUE(c.delay("photo:" + url)) << url;
  }
  ASSERT_EQ(fake.logged.size(), 2u);
  EXPECT_NE(fake.logged[0].find("account photo: "), std::string::npos);

  std::string good = "data:image/png;base64," + base::EncodeBase64(png(300, 200, false));
  c.photo(good);
  fake.run();
  auto img = c.photo(good);
  ASSERT_TRUE(img);
  // Kept small: the largest avatar is far below it.
  EXPECT_EQ(std::get<QImage>(*img).size(), QSize(128, 85));
}

// A local HTTPS server whose certificate names both photo hosts, so tests can use real looking
// URLs with certificate checks in place.
struct PhotoServer {
  ostrel::testing::TestCerts tls = ostrel::testing::MakeTestCerts("DNS:lh3.googleusercontent.com,DNS:photos.example");
  std::unique_ptr<net::HTTPServer> srv;
  std::vector<std::string> paths;
  // Guards paths, which the request handler fills. Tests read it after loadPhoto() has returned,
  // when the handler has already recorded the request.
  std::mutex mu;
  std::string body = png(96, 96, false);
  PhotoServer() {
    auto s = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest& r) {
          std::lock_guard l(mu);
          paths.push_back(r.path);
          // Any path that contains "missing" is answered with 404, the rest with the same picture.
          if (r.path.find("missing") != std::string::npos)
            return net::HTTPServerResponse{404, "text/plain", "no", {}};
          return net::HTTPServerResponse{200, "image/png", body, {}};
        },
        net::HTTPServerOptions{tls.CertPEM, tls.KeyPEM});
    EXPECT_TRUE(s);
    srv = std::move(*s);
  }
  ImageHost host(const std::string& dir) {
    ImageHost h;
    h.photoDir = dir;
    h.http.testCAPEM = tls.CAPEM;
    // Sends connections for these names on port 443 to the port the local server got, while the
    // URL and the certificate name stay as they are.
    h.http.testHosts = {{std::string(kGooglePhotoHost), 443, static_cast<uint16_t>(srv->Port())},
                        {"photos.example", 443, static_cast<uint16_t>(srv->Port())}};
    return h;
  }
};

// The size at the end of a Google URL is rewritten for the request, =s96-c to =s128-c, but the
// file on disk is named after the URL passed in, so a later call with the same URL finds it.
TEST(LoadPhoto, DownloadsOnceAndAsksGoogleFor128Pixels) {
  PhotoServer s;
  ostrel::testing::TempDir dir{"ostrel-photos"};
  std::string photos = dir.path().string() + "/photos";
  ImageHost h = s.host(photos);
  std::string url = "https://" + std::string(kGooglePhotoHost) + "/a/ACg8=s96-c";
  auto got = loadPhoto(h, url);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, s.body);
  ASSERT_EQ(s.paths.size(), 1u);
  EXPECT_EQ(s.paths[0], "/a/ACg8=s128-c");
  // Named by the URL as given, not as asked.
  EXPECT_TRUE(fs::exists(fs::path(photos) / photoFileName(url)));
  EXPECT_EQ(photoFileName(url).size(), 32u);
  // Account pictures are private: loadPhoto() creates the missing folder with rights for its owner
  // alone.
  EXPECT_EQ((fs::status(photos).permissions() & fs::perms::all), fs::perms::owner_all);

  auto again = loadPhoto(h, url);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s.body);
  EXPECT_EQ(s.paths.size(), 1u);  // the disk copy answered

  // Other hosts are asked as they are.
  ASSERT_TRUE(loadPhoto(h, "https://photos.example/p=s64"));
  // The size suffix means something on the Google host alone, so =s64 stays untouched here.
  EXPECT_EQ(s.paths.back(), "/p=s64");
}

// A failed download is an error with the URL and the status. A failed write to disk is not: the
// downloaded bytes are still returned.
TEST(LoadPhoto, ErrorsAndAFolderThatCannotBeWritten) {
  PhotoServer s;
  ostrel::testing::TempDir dir{"ostrel-photos"};
  ImageHost h = s.host(dir.path().string());
  auto missing = loadPhoto(h, "https://photos.example/missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "download https://photos.example/missing.png: 404 Not Found");

  // Readable but not writable, so the file for the photo cannot be created.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() == 0) {
    // root writes anyway: a plain file where the folder should be stops it.
    fs::permissions(dir.path(), fs::perms::owner_all);
    // A path below a plain file cannot be created by any user, which gives root the same failure.
    h.photoDir = dir.path().string() + "/blocked";
    std::FILE* f = std::fopen(h.photoDir.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  auto got = loadPhoto(h, "https://photos.example/p.png");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, s.body);
  // Write access has to return before TempDir goes out of scope, or its contents could not be
  // removed.
  fs::permissions(dir.path(), fs::perms::owner_all);
  // Looks through subfolders as well, so no half-written temporary file may remain anywhere below
  // the folder.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Takes the first letters of the first two words, so "maría de la luz" gives MD and not ML. An
// apostrophe separates words too: "O'Brien, Kate" gives OB. Without a name the part before the @
// is used, split at the dot; with nothing there the result is "?".
TEST(Looks, Initials) {
  struct Case {
    const char* name;
    const char* address;
    const char* want;
  } cases[] = {
      {"José Álvarez", "jose@example.com", "JÁ"},
      {"", "ana.garcia@example.com", "AG"},
      {"", "@x", "?"},
      {"", "", "?"},
      {"2024", "x@example.com", "2"},
      {"  maría   de la luz ", "", "MD"},
      {"O'Brien, Kate", "", "OB"},
      {"łukasz", "", "Ł"},
  };
  for (const Case& c : cases) EXPECT_EQ(initials(c.name, c.address), c.want) << c.name << " " << c.address;
}

TEST(Looks, ColorIgnoresCase) {
  EXPECT_EQ(colorFor("Ana@Example.COM"), colorFor("ana@example.com"));
  // The color for an empty address is fixed, and an unknown account is drawn with it in
  // AccountLook below.
  EXPECT_EQ(colorFor(""), "#f2994a");
}

// A picture may fill the circle if it is square, at least 16 pixels wide and has corners with an
// alpha of 240 or more. 15 by 15 and 64 by 32 fail although they are fully opaque.
TEST(Looks, OpaqueCorners) {
  struct Case {
    int w, h;
    bool clear;
    bool want;
  } cases[] = {{64, 64, false, true}, {64, 64, true, false}, {16, 16, false, true},
               {15, 15, false, false}, {64, 32, false, false}};
  for (const Case& c : cases) {
    QImage img = QImage::fromData(QByteArray::fromStdString(png(c.w, c.h, c.clear)));
    EXPECT_EQ(opaqueCorners(img), c.want) << c.w << "x" << c.h << " " << c.clear;
  }
  // A corner nearly, not quite, opaque.
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(QColor(10, 10, 10, 239));
  EXPECT_FALSE(opaqueCorners(img));
  img.fill(QColor(10, 10, 10, 240));
  EXPECT_TRUE(opaqueCorners(img));
}

// Decides how a logo is drawn: filling the circle, as a bitmap inside it, or as SVG. Bytes that do
// not decode give a result whose ok() is false.
TEST(Looks, DecodeLogo) {
  ui::Harness h;
  DecodedLogo clear = decodeLogo(pngLogo("a.example", true));
  EXPECT_TRUE(clear.bitmap);
  EXPECT_FALSE(clear.filled);  // drawn inside the circle
  EXPECT_TRUE(decodeLogo(pngLogo("a.example")).filled);
  // The bytes are a PNG with opaque corners and only the type says jpeg, so filled depends on the
  // stated type and not on the content.
  DecodedLogo jpeg = decodeLogo(logos::Logo{"a.example", "jpeg", png(64, 64, false)});
  EXPECT_TRUE(jpeg.bitmap);
  EXPECT_FALSE(jpeg.filled);  // only a PNG fills
  EXPECT_FALSE(decodeLogo(logos::Logo{"a.example", "png", "garbage"}).ok());
  DecodedLogo svg = decodeLogo(logos::Logo{"a.example", "svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"});
  EXPECT_FALSE(svg.filled);
  EXPECT_FALSE(svg.svg.empty());
}

// Walks down the order of preference: the account's own photo, the brand mark of the mail domain,
// the mark of the sign-in provider, then letters.
TEST(Looks, AccountLook) {
  ui::Harness h;
  Host fake;
  ImageHost ih = fake.host();
  std::string photoURL = "data:image/png;base64," + base::EncodeBase64(png(64, 64, false));
  store::Account known;
  known.ID = 7;
  known.Email = "ana@acme.example";
  known.Picture = photoURL;
  // Holds a copy of the account, so the callback does not depend on the local variable.
  ih.account = [known](int64_t id) -> std::optional<store::Account> {
    if (id == known.ID) return known;
    return std::nullopt;
  };
  ImageCache c(std::move(ih));
  // Loads the photo beforehand, so that accountLookOf() finds it in the cache at the first call.
  c.photo(photoURL);
  fake.run();

  render::AvatarLook photo = c.accountLookOf(7);
  EXPECT_TRUE(photo.Image && std::holds_alternative<QImage>(*photo.Image));
  EXPECT_TRUE(photo.Filled);

  render::AvatarLook unknown = c.accountLookOf(99);
  EXPECT_EQ(unknown.Initials, "?");
  EXPECT_EQ(unknown.Color, ui::Hex("#f2994a"));

  store::Account gmail;
  // The domain is in capitals to show that brands are matched without regard to case.
  gmail.Email = "ana@GMAIL.com";
  render::AvatarLook mark = c.accountLook(gmail);
  EXPECT_TRUE(mark.Brand);
  EXPECT_TRUE(mark.Image && std::holds_alternative<ui::Svg>(*mark.Image));

  // A company domain signed in through Google, with no logo: the OAuth mark.
  store::Account work;
  work.Email = "ana@acme.example";
  work.Auth = "google";
  render::AvatarLook oauth = c.accountLook(work);
  EXPECT_TRUE(oauth.Brand);
  ASSERT_TRUE(oauth.Image);
  // Both marks share one renderer, so comparing it proves this is the Gmail drawing and not just
  // some SVG.
  EXPECT_EQ(std::get<ui::Svg>(*oauth.Image).renderer(), brandMark("gmail").renderer());

  store::Account plain;
  plain.Email = "luis.perez@acme.example";
  render::AvatarLook letters = c.accountLook(plain);
  // The same domain as above but without Auth, so no mark applies and the letters are left.
  EXPECT_FALSE(letters.Image);
  EXPECT_EQ(letters.Initials, "LP");
  EXPECT_EQ(letters.Color, ui::Hex(colorFor("luis.perez@acme.example")));
  // A name wins over the address, so LP from luis.perez becomes L.
  plain.Name = "Luisa";
  EXPECT_EQ(c.accountLook(plain).Initials, "L");
}

// Puts the kinds of avatar side by side for the eye; the test itself fails just when a screenshot
// cannot be taken.
TEST(Looks, AvatarSheetShots) {
  ui::Harness h;
  Host fake;
  ImageCache c(fake.host());
  std::string photoURL = "data:image/png;base64," + base::EncodeBase64(png(64, 64, false));
  fake.answers.emplace("acme.example", pngLogo("acme.example", true));
  c.photo(photoURL);
  c.logo("acme.example");
  // Delivers both pictures before the looks are built, since a look is a snapshot and would keep
  // its letters.
  fake.run();
  std::vector<render::AvatarLook> looks;
  store::Account withPhoto;
  withPhoto.Picture = photoURL;
  looks.push_back(c.accountLook(withPhoto));
  for (const std::string& b : brandNames()) {
    render::AvatarLook l;
    l.Image = Image(brandMark(b));
    l.Brand = true;
    looks.push_back(l);
  }
  looks.push_back(c.avatarLook("Acme", "info@acme.example", "acme.example"));
  looks.push_back(c.avatarLook("José Álvarez", "jose@example.com", ""));
  looks.push_back(c.avatarLook("", "ana.garcia@example.com", ""));
  // Created first, as the screenshots are written straight into it; an existing folder is no
  // error.
  fs::create_directories(OSTREL_APP_SHOT_DIR);
  for (const char* mode : {"light", "dark"}) {
    h.SetTheme(std::string(mode) == "dark" ? ui::Theme::Dark() : ui::Theme::Light());
    h.Mount(
        [&] {
          ui::Row(ui::Style().Gap(8).Padding(12).Background(ui::Color(ui::Role::Background)), [&] {
            for (const auto& l : looks) render::Avatar([l] { return l; }, 44);
          });
        },
        QSize(600, 80));
    EXPECT_TRUE(h.Screenshot(std::string(OSTREL_APP_SHOT_DIR) + "/avatars-" + mode + ".png"));
  }
}

}  // namespace
}  // namespace ostrel::app
