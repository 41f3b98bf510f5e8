// How the application is started: its data folder, the desktop services it
// uses and the seams tests replace. Empty fields take the system's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts.h"
#include "app/common/background.h"
#include "base/error.h"
#include "base/time.h"
#include "embed/models.h"
#include "engine/timings.h"
#include "oauth/signin.h"
#include "platform/dialogs.h"
#include "platform/login.h"
#include "platform/notifications.h"
#include "platform/passwords.h"
#include "platform/updater.h"

namespace ostrel::mime {
class List;
}
namespace ostrel::oauth {
struct SendAs;
}
namespace ostrel::data {
struct Body;
struct BodyKey;
struct Conversation;
struct ConversationKey;
struct ExploreKey;
}
namespace ostrel::model {
struct ContactRow;
struct ExploreHit;
}
namespace ostrel::ui {
class WebView;
struct WebViewOptions;
}

namespace ostrel::app {

struct Composer;
struct DropAnchor;

// The desktop services the application uses; empty fields take the system's.
// Tests pass fakes that record what was asked.
struct Platform {
  std::shared_ptr<platform::Notifications> Notifications;
  std::shared_ptr<platform::OpenAtLogin> Login;
  std::function<bool()> LaunchedAtLogin;  // read once, by Open
  std::function<bool()> IsActive;         // one of the program's windows has the focus
  // The launcher or taskbar count; none: the system's, once the main window exists.
  std::shared_ptr<platform::Badge> Badge;
  std::shared_ptr<platform::FileDialogs> Dialogs;
  // Where the private folder of opened attachments is made; empty: the
  // platform's choice.
  std::string AttachmentParent;
  std::function<base::Status(const std::string& path)> MarkFromInternet;  // saved files get the zone mark through it
  // Opens an address in the browser (sign-in); empty: platform::OpenURL.
  oauth::Opener OpenURL;
};

struct Options {
  std::string DataDir;          // must exist
  std::string EmbeddingServer;  // empty: the one among the resources
  // For tests: the embedding model files the runtime takes; none: the published ones.
  std::optional<embed::Models> EmbeddingModels;
  std::shared_ptr<platform::Passwords> Passwords;  // none: the system's secret store
  base::Logger* Logger = nullptr;                  // none: the standard logger
  std::shared_ptr<platform::Updater> Updater;      // none in demo mode
  app::Platform Platform;
  app::Timings Timings;
  // The tracker rule list; none: the EasyPrivacy list kept in DataDir.
  std::shared_ptr<mime::List> Trackers;
  // For tests: the engine's bounds and connection seams, and discovery's.
  engine::Timings EngineTimings;
  accounts::DiscoverOptions Discover;
  // For tests: where the notices go instead of the main window; none: the window's.
  std::function<void(const std::string&)> ShowToast;
  // For tests: the web views message bodies are shown in; none: the toolkit's.
  std::function<base::Result<std::shared_ptr<ui::WebView>>(const ui::WebViewOptions&)> BodyWebViews;
  // For tests: where "mailto:" links go instead of a new composer; none: a composer.
  std::function<void(const std::string&)> ComposeLinks;
  // For tests: where the reader's cached conversations are marked stale
  // instead (all when the set is empty); none: the reader's cache.
  std::function<void(const std::set<int64_t>&)> DropConversations;
  // For tests: a Google account's send-as addresses, asked on a background
  // thread; none: the account's token source.
  std::function<base::Result<std::vector<oauth::SendAs>>(const base::Context&, int64_t account)> SendAs;
  // For tests: the contacts section's search by text; none: the view data's.
  std::function<base::Result<std::vector<model::ContactRow>>(const base::Context&, const std::string& text)>
      ContactsSearch;
  // For tests: the explore section's word and meaning searches; none: the view data's.
  std::function<base::Result<std::vector<model::ExploreHit>>(const base::Context&, const data::ExploreKey&)>
      ExploreLiteral, ExploreMeaning;
  // For tests: the calendar time the "Por día" section reads as now; none: the system's.
  std::function<base::Time()> DaysNow;
  // For tests: what takes the files handed to a composer (none: the
  // composer reads and adds them), the composers' Markdown converter (none:
  // cmark-gfm's) and their random source (none: the system's).
  std::function<void(Composer&, std::vector<std::string> paths, std::optional<DropAnchor> anchor)> ComposerFiles;
  std::function<base::Result<std::string>(std::string_view markdown)> MarkdownHTML;
  std::function<base::Result<std::string>(size_t n)> RandomBytes;
  // For tests: told each time the account dialog's details are asked to
  // load again; none: nothing.
  std::function<void()> AccountDetailsReloads;
  // For tests: a loader in place of the reader's conversation query (none:
  // the query), and what is told of each body the reader loads, before it
  // loads (none: nothing).
  std::function<base::Result<data::Conversation>(const base::Context&, const data::ConversationKey&)>
      ConversationLoader;
  std::function<void(const data::BodyKey&)> BodyLoads;
};

}  // namespace ostrel::app
