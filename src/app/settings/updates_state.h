// The updater's state mirrored for the system settings page, and what the
// program's own feed check found.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings/updates.h"
#include "app/settings/views/settings.h"
#include "base/time.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

struct UpdatesState {
  ui::Signal<std::optional<bool>> enabled;  // none until the updater answered
  ui::Signal<bool> autoChecks;
  ui::Signal<base::Time> last;
  ui::Signal<std::string> newer;  // a newer version the feed named
  std::string told;               // the version announced this run (UI thread)
  std::string version;            // empty in a development build
  UpdateAddresses addresses;
  net::HTTPOptions feedHTTP = feedOptions();  // tests add their CA and host mapping
  render::UpdatesView view;  // what updatesView hands out, kept for the page's pointer
  // Removes the updater listener when the settings go.
  std::shared_ptr<void> listening;
};

}  // namespace ostrel::app
