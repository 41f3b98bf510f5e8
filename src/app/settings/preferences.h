// The switch preferences: read from the settings into the shared Prefs,
// switched (at once in memory, then stored), and what a switch sets going
// (the list reloaded, logos asked again, the tracker rules loaded); and the
// tracker rules themselves, loaded once while blocking is wanted. UI thread.
#pragma once

#include <memory>
#include <string>

#include "ui/core/content_rules.h"
#include "ui/core/reactive.h"

namespace ostrel::logos {
class Finder;
}
namespace ostrel::mime {
class List;
}

namespace ostrel::app {

class ImageCache;
class Services;

class Preferences {
 public:
  // The tracker list is the options' when they give one, else the one kept
  // in the data folder.
  Preferences(Services& s, std::shared_ptr<logos::Finder> logos, ImageCache& images);

  // The switches read again from the settings in memory.
  void loadPrefs();
  // Stores key as "on" or "off" and applies it at once.
  void setPref(const std::string& key, bool on);
  // Loads and compiles the tracker list once while blocking is on and the
  // main window exists; a failure is logged and shown, and the next call
  // tries again.
  void loadTrackers();
  // The compiled rules while blocking is on, else none; tracked.
  ui::ContentRulesPtr activeTrackerRules() const;

  std::shared_ptr<mime::List> trackers;
  // Kept once loaded, also while blocking is off.
  ui::Signal<ui::ContentRulesPtr> trackerRules{nullptr};
  bool trackerLoading = false;

 private:
  Services& s_;
  std::shared_ptr<logos::Finder> logos_;
  ImageCache& images_;
};

}  // namespace ostrel::app
