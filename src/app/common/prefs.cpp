#include "app/common/prefs.h"

#include "app/common/error_words.h"
#include "app/shell/app.h"
#include "logos/logos.h"
#include "mime/trackers.h"
#include "store/store.h"

namespace ostrel::app {

Prefs prefsFrom(const data::Settings& s, const Prefs& current) {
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

void App::loadPrefs() {
  Prefs p = prefsFrom(settingsValues.Peek(), prefs.Peek());
  prefs.Set(p);
  logos->SetThirdParty(p.logoSearch);
}

void App::setPref(const std::string& key, bool on) {
  std::string value = on ? "on" : "off";
  std::function<void()> followUp;
  if (key == "threads") followUp = [this] { reload(); };

  // The new value counts at once; the store follows in the background.
  data::Settings s = settingsValues.Peek();
  s.Values[key] = value;
  settingsValues.Set(std::move(s));
  std::shared_ptr<store::Store> st = core_->store;
  std::weak_ptr<Core> wc = core_;
  go([st, wc, key, value, followUp] {
    auto c = wc.lock();
    if (!c) return;
    if (auto r = st->SetSetting(key, value); !r) {
      c->log->Printf("setting %s: %s", key, r.error().Text());
      return;
    }
    if (followUp) c->update(followUp);
  });

  if (key == "contextPanel") {
    Prefs p = prefs.Peek();
    p.contextPanel = on;
    prefs.Set(p);
  }
  loadPrefs();
  if (key == "logoSearch" && on) {
    logos->ForgetMissing();
    if (images) images->forgetMissing();
  }
  if (key == "blockTrackers") update([this] { loadTrackers(); });
}

void App::loadTrackers() {
  if (!prefs.Peek().blockTrackers || trackerRules.Peek() || trackerLoading || !win || core_->cancelled()) return;
  trackerLoading = true;
  std::shared_ptr<mime::List> list = trackers;
  std::shared_ptr<Core> c = core_;
  bool started = go([this, list, c] {
    base::Result<ui::ContentRulesPtr> rules = [&]() -> base::Result<ui::ContentRulesPtr> {
      auto text = list->Rules(c->bgCtx);
      if (!text) return base::Fail(text.error());
      return ui::ContentRules::Compile("easyprivacy", *text);
    }();
    c->update([this, c, rules = std::move(rules)] {
      trackerLoading = false;
      if (c->cancelled()) return;
      if (rules) {
        trackerRules.Set(*rules);
        return;
      }
      // The list's errors already say "tracker list: ".
      const std::string& text = rules.error().Text();
      log->Print(text.rfind("tracker list: ", 0) == 0 ? text : "tracker list: " + text);
      toast("No se pudo cargar la lista de rastreadores: " + forPerson(text));
    });
  });
  if (!started) trackerLoading = false;
}

ui::ContentRulesPtr App::activeTrackerRules() const {
  if (!prefs.Get().blockTrackers) return nullptr;
  return trackerRules.Get();
}

}  // namespace ostrel::app
