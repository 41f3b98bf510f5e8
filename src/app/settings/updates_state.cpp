/*
 * Mirrors the platform updater into the settings page and starts the program's own feed check when
 * the updater cannot install. watchUpdater copies the updater's state into signals, then asks in
 * the background whether it is enabled; a no leads to watchNewVersions, whose finding returns
 * through the newer signal and a notice. updatesView hands the page a view made of readers over
 * those same signals and callbacks into the updater, or null without an updater.
 */
#include "app/settings/updates_state.h"

#include <memory>

#include "app/common/services.h"
#include "app/settings/settings_window.h"
#include "platform/open.h"

namespace ostrel::app {

void SettingsWindow::watchUpdater() {
  std::shared_ptr<platform::Updater> u = s_.opts.Updater;
  if (!u) return;
  UpdatesState* st = &updates;
  auto refresh = [st, u] {
    st->autoChecks.Set(u->AutomaticChecks());
    st->last.Set(u->LastCheck());
  };
  // Registered for the life of the program: the updater outlives no one here,
  // so the listener only posts.
  std::weak_ptr<Core> wc = s_.core();
  SettingsWindow* a = this;
  auto remove = u->OnChange([wc, a, refresh] {
    if (auto c = wc.lock(); c && !c->cancelled()) a->updateSettings(refresh);
  });
  // The pointer holds nothing, yet a shared_ptr given a deleter runs it when its last owner goes,
  // and that unregisters the listener.
  st->listening = std::shared_ptr<void>(nullptr, [remove](void*) { remove(); });
  s_.update(refresh);
  s_.go([a, st, u, wc] {
    bool enabled = u->Enabled();
    auto c = wc.lock();
    if (!c || c->cancelled()) return;
    a->updateSettings([st, enabled] { st->enabled.Set(enabled); });
    if (!enabled) c->update([a] { a->watchNewVersions(); });
  });
}

const render::UpdatesView* SettingsWindow::updatesView() {
  std::shared_ptr<platform::Updater> u = s_.opts.Updater;
  if (!u) return nullptr;
  UpdatesState& st = updates;
  render::UpdatesView& v = st.view;
  v.Version = st.version;
  v.Enabled = st.enabled.Reader();
  v.Auto = st.autoChecks;
  v.SetAuto = [u](bool on) { u->SetAutomaticChecks(on); };
  v.LastCheck = [last = st.last] { return lastCheckText(last.Get(), base::Time::Now()); };
  v.Check = [u] { u->Check(); };
  v.Newer = st.newer.Reader();
  std::string page = st.addresses.Download;
  base::Logger* log = s_.log;
  v.Download = [page, log] {
    if (auto r = platform::OpenURL(page); !r) log->Printf("download page: %s", r.error().Text());
  };
  return &v;
}

void SettingsWindow::watchNewVersions() {
  FeedCheck f;
  f.updater = s_.opts.Updater;
  f.version = updates.version;
  f.feed = updates.addresses.Feed;
  f.ctx = s_.core()->bgCtx;
  if (!feedCheckWanted(f) || f.feed.empty()) return;
  f.client = std::make_shared<net::HTTPClient>(updates.feedHTTP);
  f.clock = s_.opts.Timings.Clock;
  f.log = s_.log;
  SettingsWindow* a = this;
  std::weak_ptr<Core> wc = s_.core();
  f.newer = [a, wc](const std::string& found) {
    auto c = wc.lock();
    if (!c) return;
    a->updateSettings([a, found] { a->updates.newer.Set(found); });
    // The row on the page is updated for any finding, while the toast goes through update because
    // told belongs to the UI thread, and a version already told gives an empty notice.
    c->update([a, wc, found] {
      auto c2 = wc.lock();
      if (!c2 || c2->cancelled()) return;
      if (auto n = newVersionNotice(a->updates.told, found); !n.empty()) a->s_.toast(n);
    });
  };
  s_.go([f] { runFeedCheck(f); });
}

}  // namespace ostrel::app
