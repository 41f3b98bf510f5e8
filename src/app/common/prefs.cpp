/*
 * Builds a new Prefs from the stored settings, one key per switch, taking the two remaining fields
 * from the current one.
 */
#include "app/common/prefs.h"

namespace ostrel::app {

Prefs prefsFrom(const data::Settings& s, const Prefs& current) {
  // Starts from the defaults, not from current: a new switch without its own line here would go
  // back to false on every rebuild.
  Prefs p;
  p.reading = current.reading;
  p.contextPanel = current.contextPanel;
  p.logos = s.On("logos");
  p.logoSearch = s.On("logoSearch");
  p.blockTrackers = s.On("blockTrackers");
  p.ai = s.On("ai");
  p.markRead = s.On("markRead");
  p.threadView = s.On("threads");
  p.startHidden = s.On("startHidden");
  p.keepRunning = s.On("keepRunning");
  p.dockBadge = s.On("dockBadge");
  p.notify = s.On("notify");
  p.notifyPreview = s.On("notifyPreview");
  p.notifySound = s.On("notifySound");
  p.notifyFront = s.On("notifyFront");
  return p;
}

}  // namespace ostrel::app
