// The switch preferences and reading style the views read.
#pragma once

#include <string_view>

#include "app/data/reading_style.h"
#include "app/data/settings.h"

namespace ostrel::app {

struct Prefs {
  data::BodyStyle reading;
  bool logos = false;
  bool logoSearch = false;
  bool blockTrackers = false;
  bool contextPanel = false;
  bool ai = false;
  bool markRead = false;
  bool threadView = false;  // "threads"
  bool startHidden = false;
  bool keepRunning = false;  // read by nothing: closing the last window always quits
  bool dockBadge = false;
  bool notify = false;
  bool notifyPreview = false;
  bool notifySound = false;
  bool notifyFront = false;
  bool operator==(const Prefs&) const = default;
};

// The switches from the settings (on only for exactly "on"); reading and
// contextPanel are carried over from current, since only their own controls
// change them.
Prefs prefsFrom(const data::Settings& settings, const Prefs& current);

}  // namespace ostrel::app
