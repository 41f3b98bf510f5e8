// What the settings window shows about updates, and the program's own daily
// read of the update feed for machines whose updater cannot install.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "base/log.h"
#include "net/http_client.h"
#include "platform/updater.h"

namespace ostrel::app {

// Where the feed and the download page are; kept among the resources
// ("updates" in oauth-clients.json) so a build can point elsewhere.
struct UpdateAddresses {
  std::string Feed;
  std::string Download;
  bool operator==(const UpdateAddresses&) const = default;
};
// Reads {"updates": {"feed": …, "download": …}}; both must be https.
base::Result<UpdateAddresses> ParseUpdateAddresses(std::string_view json);
base::Result<UpdateAddresses> LoadUpdateAddresses(const std::string& path);

// The feed's bounds: the whole exchange and the body read.
inline constexpr std::chrono::seconds kFeedTimeout{20};
inline constexpr int64_t kFeedMaxBody = int64_t{1} << 20;
// Options of the client the feed is read with: kFeedTimeout, kFeedMaxBody.
net::HTTPOptions feedOptions();

// The newest version the feed names for platform ("windows"); empty with no
// error when the feed has no entry for it. clock times the 20 s bound.
base::Result<std::string> latestVersion(const base::Context& ctx, const net::HTTPClient& client,
                                        const std::string& url, const std::string& platform,
                                        const base::Clock& clock = base::SystemClock());

// Whether found is a later version than current; both must be exactly three
// dot-separated signed integers, else false.
bool newerVersion(std::string_view found, std::string_view current);

// The sentence under the automatic-check switch, in now's zone.
std::string lastCheckText(base::Time last, base::Time now);

// The daily feed check, apart from the application object so that it runs
// over a fake clock and a loopback feed.
struct FeedCheck {
  std::shared_ptr<platform::Updater> updater;
  std::string version;  // the running program's; empty in a development build
  std::string feed;
  std::shared_ptr<const net::HTTPClient> client;
  const base::Clock* clock = &base::SystemClock();
  base::Context ctx;  // the application's background context
  base::Logger* log = &base::Logger::Default();
  // A newer version than the running one; called on the checking thread.
  std::function<void(const std::string&)> newer;
};
// Whether the check may start: an updater, a version and a running context.
bool feedCheckWanted(const FeedCheck& f);
// Reads the feed now and every 24 hours while automatic checks are on,
// until the context ends. Blocks: run it as counted background work.
void runFeedCheck(const FeedCheck& f);

// The notice for a newer version, at most once per version in a run: told
// holds the version announced last. Empty when nothing is to be shown.
std::string newVersionNotice(std::string& told, const std::string& found);

}  // namespace ostrel::app
