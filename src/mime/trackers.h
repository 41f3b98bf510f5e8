// The tracker rule list: the EasyPrivacy list in the web view's JSON
// content-blocker format, kept as "trackers/easyprivacy.json" in the data
// folder and downloaded again once it is a week old.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace ostrel::mime {

// Where the list comes from unless the settings say otherwise.
inline constexpr std::string_view kTrackerListURL = "https://easylist-downloads.adblockplus.org/easyprivacy.json";
// Bound on the list, in memory and on disk.
inline constexpr int64_t kMaxTrackerList = int64_t{64} << 20;
// A file this old or older is downloaded again.
inline constexpr std::chrono::seconds kTrackerListMaxAge{7 * 24 * 3600};

class List {
 public:
  // The list kept below dataDir ("<dataDir>/trackers/easyprivacy.json"),
  // downloaded from url (https only) with 60 seconds per request.
  static List New(std::string_view dataDir, std::string url = std::string(kTrackerListURL));

  // The list at the cache file path, downloaded with the given HTTP options
  // (tests pass their CA here); the body cap is always kMaxTrackerList.
  List(std::string path, std::string url, net::HTTPOptions http);

  // The rules' JSON text. A fresh file costs one read and no network; a
  // missing or stale one is downloaded and replaced in one rename. When the
  // download fails, a stale file's text is returned without error; with no
  // file the download's error is ("tracker list: 404 Not Found", "tracker
  // list: not a list of rules", or a network, file or cancellation error).
  // Takes no lock: concurrent calls each write their own temporary file.
  base::Result<std::string> Rules(const base::Context& ctx) const;

  const std::string& Path() const { return path_; }

 private:
  base::Result<std::string> download(const base::Context& ctx) const;

  std::string path_;
  std::string url_;
  net::HTTPClient client_;
};

}  // namespace ostrel::mime
