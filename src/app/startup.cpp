/*
 * Loads the environment file, empties the demo folder, sets up the demo server and account, and
 * filters URLs. resetDemoFolder judges the top folder itself, then leaves its contents to the
 * recursive emptyFolder, which gathers the first error. addDemoAccount builds its account from a
 * server such as startDemo returns.
 */
#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/app.h"
#include "base/dotenv.h"
#include "base/format.h"
#include "base/strings.h"
#include "demo/demo.h"
#include "store/store.h"

namespace ostrel::app {

namespace fs = std::filesystem;

base::Status loadDotEnv(std::string_view version, const std::string& dir) {
  if (!version.empty()) return {};
  auto r = base::LoadEnvFile((fs::path(dir) / ".env").string());
  if (!r) return base::Fail(r.error());
  return {};
}

namespace {

bool ownedByUs(const fs::path& p) {
#ifndef _WIN32
  struct stat st {};
  // lstat describes a link itself rather than its target; a path that cannot be examined counts as
  // not owned.
  if (::lstat(p.c_str(), &st) != 0) return false;
  return st.st_uid == ::getuid();
#else
  (void)p;
  return true;
#endif
}

// Removes what is inside dir, entry by entry, never following a link.
void emptyFolder(const fs::path& dir, std::optional<base::Error>& first) {
  std::error_code ec;
  auto note = [&](const fs::path& p, const std::string& why) {
    // Later failures are tried but not recorded, so the caller sees the earliest cause.
    if (!first) first = base::Errorf("remove %s: %s", p.string(), why);
  };
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    // symlink_status does not follow links, so a link to a folder is never entered as a folder.
    fs::file_status s = fs::symlink_status(p, ec);
    if (ec) {
      note(p, ec.message());
      ec.clear();
      continue;
    }
    if (fs::is_symlink(s)) {
      if (!fs::remove(p, ec)) note(p, ec ? ec.message() : "not removed");
    } else if (!ownedByUs(p)) {
      note(p, "not ours");
    } else if (fs::is_directory(s)) {
      // Contents go first, since remove only takes an empty folder. If a foreign file stays
      // inside, this remove fails too, but first already names that file.
      emptyFolder(p, first);
      if (!fs::remove(p, ec)) note(p, ec ? ec.message() : "not empty");
    } else if (fs::is_regular_file(s)) {
      if (!fs::remove(p, ec)) note(p, ec ? ec.message() : "not removed");
    } else {
      note(p, "not a plain file or folder");
    }
    // The loop condition tests ec, so an error left from one entry would end the walk early.
    ec.clear();
  }
  if (ec) note(dir, ec.message());
}

}  // namespace

base::Status resetDemoFolder(const std::string& dir) {
  std::error_code ec;
  fs::file_status s = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(s)) return {};
  if (fs::is_symlink(s)) {
    if (!fs::remove(dir, ec)) return base::Fail(base::Errorf("remove %s: %s", dir, ec.message()));
    return {};
  }
  if (!fs::is_directory(s) || !ownedByUs(dir))
    return base::Fail(base::Errorf("remove %s: not a folder of ours", dir));
  std::optional<base::Error> first;
  // Only the contents are removed; dir itself stays.
  emptyFolder(dir, first);
  if (first) return base::Fail(*first);
  return {};
}

base::Result<std::unique_ptr<demo::Server>> startDemo() {
  return demo::Server::Start(demo::DefaultEmail, demo::ConfiguredPassword(), true);
}

base::Result<store::Account> addDemoAccount(App& app, const demo::Server& srv) {
  store::Account acc = srv.Account("Demo", demo::DisplayName);
  acc.IMAP.Security = "none";
  acc.SMTP.Security = "none";
  acc.Color = "#4f46e5";
  auto id = app.Store()->SaveAccount(acc);
  if (!id) return base::Fail(id.error());
  // The password is filed under the ID that saving assigned, so saving must come first.
  acc.ID = *id;
  (void)app.Passwords()->Set(acc.ID, srv.Password);
  return acc;
}

bool isMailto(std::string_view url) {
  constexpr std::string_view scheme = "mailto:";
  if (url.size() < scheme.size()) return false;
  // Only the URL's side is lowered, as scheme is already lower case: "MailTo:x" matches, while
  // "mail" was refused above for its length. The cast keeps bytes above 127 valid for tolower.
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

void openURL(App& app, const std::string& url) {
  if (isMailto(url)) app.OpenMailto(url);
}

}  // namespace ostrel::app
