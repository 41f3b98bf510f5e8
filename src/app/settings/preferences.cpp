/*
 * Turns the settings in memory into the shared Prefs signal and carries out what a flipped switch
 * sets off. A flip changes the memory copy first, hands the store write to a background job, and
 * rebuilds Prefs through loadPrefs without waiting for that write. Tracker rules are fetched and
 * compiled in the background too, then published through update.
 */
#include "app/settings/preferences.h"

#include <utility>

#include "app/accounts/avatars.h"
#include "app/common/error_words.h"
#include "app/common/services.h"
#include "logos/logos.h"
#include "mime/trackers.h"
#include "store/store.h"

namespace ostrel::app {

// trackers is declared before s_, so it is initialised first and has to read the parameter s, not
// the member.
Preferences::Preferences(Services& s, std::shared_ptr<logos::Finder> logos, ImageCache& images)
    : trackers(s.opts.Trackers ? s.opts.Trackers : std::make_shared<mime::List>(mime::List::New(s.opts.DataDir))),
      s_(s),
      logos_(std::move(logos)),
      images_(images) {}

void Preferences::loadPrefs() {
  Prefs p = prefsFrom(s_.settingsValues.Peek(), s_.prefs.Peek());
  s_.prefs.Set(p);
  logos_->SetThirdParty(p.logoSearch);
}

void Preferences::setPref(const std::string& key, bool on) {
  std::string value = on ? "on" : "off";
  std::function<void()> followUp;
  // Runs after the write has succeeded, so message queries are not invalidated before the store
  // holds the new value.
  if (key == "threads") followUp = [this] { s_.update([this] { s_.invalidateMessageQueries(); }); };

  // The new value counts at once; the store follows in the background.
  data::Settings st = s_.settingsValues.Peek();
  st.Values[key] = value;
  s_.settingsValues.Set(std::move(st));
  std::shared_ptr<store::Store> db = s_.Store();
  std::weak_ptr<Core> wc = s_.core();
  s_.go([db, wc, key, value, followUp] {
    auto c = wc.lock();
    if (!c) return;
    // A failed write is logged and skips the follow-up; the new value stays in memory.
    if (auto r = db->SetSetting(key, value); !r) {
      c->log->Printf("setting %s: %s", key, r.error().Text());
      return;
    }
    if (followUp) c->update(followUp);
  });

  // Must come before loadPrefs, which passes the current Prefs to prefsFrom.
  if (key == "contextPanel") {
    Prefs p = s_.prefs.Peek();
    p.contextPanel = on;
    s_.prefs.Set(p);
  }
  loadPrefs();
  // After loadPrefs, so the finder already has third-party search switched on when the misses are
  // forgotten.
  if (key == "logoSearch" && on) {
    logos_->ForgetMissing();
    images_.forgetMissing();
  }
  if (key == "blockTrackers") s_.update([this] { loadTrackers(); });
}

void Preferences::loadTrackers() {
  if (!s_.prefs.Peek().blockTrackers || trackerRules.Peek() || trackerLoading || !s_.win || s_.core()->cancelled())
    return;
  trackerLoading = true;
  std::shared_ptr<mime::List> list = trackers;
  std::shared_ptr<Core> c = s_.core();
  bool started = s_.go([this, list, c] {
    base::Result<ui::ContentRulesPtr> rules = [&]() -> base::Result<ui::ContentRulesPtr> {
      auto text = list->Rules(c->bgCtx);
      if (!text) return base::Fail(text.error());
      return ui::ContentRules::Compile("easyprivacy", *text);
    }();
    c->update([this, c, rules = std::move(rules)] {
      // Cleared before the cancelled check and on failure, so a later call can start again.
      trackerLoading = false;
      if (c->cancelled()) return;
      if (rules) {
        trackerRules.Set(*rules);
        return;
      }
      // The list's errors already say "tracker list: ".
      const std::string& text = rules.error().Text();
      s_.log->Print(text.rfind("tracker list: ", 0) == 0 ? text : "tracker list: " + text);
      s_.toast("No se pudo cargar la lista de rastreadores: " + forPerson(text));
    });
  });
  if (!started) trackerLoading = false;
}

// With blocking off, trackerRules is not read, so a tracked reader depends on prefs alone. With it
// on, the result is null until the rules have compiled.
ui::ContentRulesPtr Preferences::activeTrackerRules() const {
  if (!s_.prefs.Get().blockTrackers) return nullptr;
  return trackerRules.Get();
}

}  // namespace ostrel::app
