#include "app/settings/updates_state.h"

#include <memory>

#include "app/shell/app.h"
#include "platform/open.h"

namespace ostrel::app {

void watchUpdater(App& app) {
  std::shared_ptr<platform::Updater> u = app.opts.Updater;
  if (!u) return;
  UpdatesState* st = &app.updates;
  auto refresh = [st, u] {
    st->autoChecks.Set(u->AutomaticChecks());
    st->last.Set(u->LastCheck());
  };
  // Registered for the life of the program: the updater outlives no one here,
  // so the listener only posts.
  std::weak_ptr<Core> wc = app.core();
  App* a = &app;
  auto remove = u->OnChange([wc, a, refresh] {
    if (auto c = wc.lock(); c && !c->cancelled()) a->updateSettings(refresh);
  });
  st->listening = std::shared_ptr<void>(nullptr, [remove](void*) { remove(); });
  app.update(refresh);
  app.go([a, st, u, wc] {
    bool enabled = u->Enabled();
    auto c = wc.lock();
    if (!c || c->cancelled()) return;
    a->updateSettings([st, enabled] { st->enabled.Set(enabled); });
    if (!enabled) c->update([a] { watchNewVersions(*a); });
  });
}

const render::UpdatesView* updatesView(App& app) {
  std::shared_ptr<platform::Updater> u = app.opts.Updater;
  if (!u) return nullptr;
  UpdatesState& st = app.updates;
  render::UpdatesView& v = st.view;
  v.Version = st.version;
  v.Enabled = st.enabled.Reader();
  v.Auto = st.autoChecks;
  v.SetAuto = [u](bool on) { u->SetAutomaticChecks(on); };
  v.LastCheck = [last = st.last] { return lastCheckText(last.Get(), base::Time::Now()); };
  v.Check = [u] { u->Check(); };
  v.Newer = st.newer.Reader();
  std::string page = st.addresses.Download;
  base::Logger* log = app.log;
  v.Download = [page, log] {
    if (auto r = platform::OpenURL(page); !r) log->Printf("download page: %s", r.error().Text());
  };
  return &v;
}

void watchNewVersions(App& app) {
  FeedCheck f;
  f.updater = app.opts.Updater;
  f.version = app.updates.version;
  f.feed = app.updates.addresses.Feed;
  f.ctx = app.core()->bgCtx;
  if (!feedCheckWanted(f) || f.feed.empty()) return;
  f.client = std::make_shared<net::HTTPClient>(app.updates.feedHTTP);
  f.clock = app.opts.Timings.Clock;
  f.log = app.log;
  App* a = &app;
  std::weak_ptr<Core> wc = app.core();
  f.newer = [a, wc](const std::string& found) {
    auto c = wc.lock();
    if (!c) return;
    a->updateSettings([a, found] { a->updates.newer.Set(found); });
    c->update([a, wc, found] {
      auto c2 = wc.lock();
      if (!c2 || c2->cancelled()) return;
      if (auto n = newVersionNotice(a->updates.told, found); !n.empty()) a->toast(n);
    });
  };
  app.go([f] { runFeedCheck(f); });
}

}  // namespace ostrel::app
