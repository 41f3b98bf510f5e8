/*
 * Sets up the state that features share and moves work between the UI thread and worker threads.
 * Work given to run and runInOrder ends in one reporting path, which logs on the worker thread and
 * posts the notice to the UI thread. Those threads and the background tasks hold the Core by
 * shared pointer, so it lives until the last of them ends. Lookups scan the reactive lists and
 * return copies, and a setting changes in memory before its write starts.
 */
#include "app/common/services.h"

#include <exception>
#include <thread>

#include "app/common/error_words.h"
#include "app/common/state.h"
#include "base/format.h"
#include "base/strings.h"
#include "store/store.h"

namespace ostrel::app {

// pw and log read from opts because o has already been moved from; this relies on opts being
// declared before them. The logger must not be null, since the Core is built from a reference to
// it.
Services::Services(Options o, std::shared_ptr<store::Store> st, const data::Settings& settings)
    : opts(std::move(o)), pw(opts.Passwords), log(opts.Logger) {
  core_ = std::make_shared<Core>(*log, opts.Timings);
  core_->store = std::move(st);
  accounts = newSliceState<store::Account>();
  tags = newSliceState<store::Tag>();
  outbox = newSliceState<model::OutboxDisplay>();
  composerSenders = newState<model::ComposerSenders>();
  idents = newState<std::map<int64_t, std::vector<store::Identity>>>();
  folders = newState<std::map<int64_t, std::vector<store::Folder>>>();
  filters = newState<std::vector<store::Filter>>();
  status = newState<std::map<int64_t, engine::Status>>();
  notifyAccounts = newState<std::map<int64_t, bool>>();
  section = ui::Signal<Section>(Section::Mail);
  store::View inbox;
  inbox.Kind = std::string(store::ViewRole);
  inbox.Role = std::string(store::RoleInbox);
  view = ui::Signal<store::View>(inbox);
  settingsValues = newState<data::Settings>(settings);
  Prefs p;
  p.reading = settings.Reading;
  p.contextPanel = settings.On("contextPanel");
  prefs = ui::Signal<Prefs>(p);
  counts = ui::Signal<store::Counts>(store::Counts{}, nullptr);
}

Services::~Services() = default;

namespace {

// Runs fn; a failure or a throw is logged "label: error" and shown as a notice.
void report(const std::shared_ptr<Core>& c, const std::string& label, const std::function<base::Status()>& fn) {
  base::Status st;
  // An exception that left a thread's function would end the process, so both handlers turn it
  // into a failed status.
  try {
    st = fn();
  } catch (const std::exception& e) {
    st = base::Fail(base::Error(e.what()));
  } catch (...) {
    st = base::Fail(base::Error("unknown exception"));
  }
  if (st) return;
  std::string text = st.error().Text();
  c->log->Printf("%s: %s", label, text);
  // The log keeps the raw error text, while the notice shows what forPerson makes of it.
  std::string notice = label + ": " + forPerson(text);
  c->update([c, notice] {
    // The notice goes through the application that is still there.
    if (c->toast) c->toast(notice);
  });
}

}  // namespace

void Services::run(std::string label, std::function<base::Status()> fn) {
  std::shared_ptr<Core> c = core_;
  std::thread([c, label = std::move(label), fn = std::move(fn)] { report(c, label, fn); }).detach();
}

void Services::runInOrder(std::string label, std::function<base::Status()> fn) {
  std::shared_ptr<Core> c = core_;
  {
    std::lock_guard<std::mutex> l(c->orderMu);
    c->ordered.emplace_back(std::move(label), std::move(fn));
    // A drainer that is already running takes the new entry, so if A and then B are queued, only
    // A's call starts a thread.
    if (c->ordering) return;
    c->ordering = true;
  }
  // One thread drains the waiting runs and ends when none is left.
  std::thread([c] {
    for (;;) {
      std::pair<std::string, std::function<base::Status()>> next;
      {
        std::lock_guard<std::mutex> l(c->orderMu);
        if (c->ordered.empty()) {
          // Cleared under the same lock as the empty test. Otherwise a call could queue an entry
          // in between, still see ordering set, and leave that entry waiting with no thread to run
          // it.
          c->ordering = false;
          return;
        }
        next = std::move(c->ordered.front());
        c->ordered.pop_front();
      }
      // Runs outside the lock, so callers can queue more meanwhile. A failed run is reported and
      // the next one still follows.
      report(c, next.first, next.second);
    }
  }).detach();
}

void Services::toast(std::string text) {
  std::shared_ptr<Core> c = core_;
  c->update([c, text = std::move(text)] {
    if (c->toast) c->toast(text);
  });
}

std::function<base::Status()> Services::mutate(std::function<base::Status()> fn) {
  std::weak_ptr<Core> wc = core_;
  Services* self = this;
  return [wc, self, fn = std::move(fn)]() -> base::Status {
    struct Invalidate {
      std::weak_ptr<Core> wc;
      Services* self;
      // Runs after fn returns or throws, so a change that failed halfway also drops the cached
      // answers. Once the Core is gone, nothing is posted.
      ~Invalidate() {
        if (auto c = wc.lock()) c->update([self = self] { self->invalidateMessageQueries(); });
      }
    } on{wc, self};
    return fn();
  };
}

bool Services::go(std::function<void()> fn) {
  std::shared_ptr<Core> c = core_;
  return c->bgWG.Go([c, fn = std::move(fn)] { c->guarded("background", fn); });
}

void Services::invalidateMessageQueries() {
  mailQueries.sidebarQuery->InvalidateAll();
  mailQueries.mailbox->InvalidateAll();
  mailQueries.fragments->InvalidateAll();
  mailQueries.conversation->InvalidateAll();
  // Called after the caches are dropped, so a callback that queries again does not get the old
  // answers. A callback must not call onMailChanged, because growing the vector would break this
  // loop.
  for (const auto& fn : mailChanged_) fn();
}

std::pair<store::Account, bool> Services::account(int64_t id) const {
  for (const auto& a : accounts.Get())
    if (a.ID == id) return {a, true};
  return {store::Account{}, false};
}

std::pair<store::Folder, bool> Services::folder(int64_t id) const {
  for (const auto& [acc, list] : folders.Get())
    for (const auto& f : list)
      if (f.ID == id) return {f, true};
  return {store::Folder{}, false};
}

std::set<std::string, std::less<>> Services::ownedEmails() const {
  std::set<std::string, std::less<>> own;
  const auto& ids = idents.Get();
  for (const store::Account& a : accounts.Get()) {
    // Lower-cased here, so callers must lower-case the address they look up.
    own.insert(base::ToLower(a.Email));
    if (auto it = ids.find(a.ID); it != ids.end())
      for (const store::Identity& i : it->second) own.insert(base::ToLower(i.Email));
  }
  return own;
}

std::pair<store::Account, bool> Services::ownerOf(const std::string& address) const {
  // Peek reads without subscribing the caller, so a later change of accounts does not rerun it.
  const auto& all = accounts.Peek();
  for (const store::Account& acc : all)
    if (base::EqualFold(acc.Email, address)) return {acc, true};
  // A second pass, so an account's own address wins over an identity: if account 1 has an identity
  // equal to account 2's address, account 2 is returned.
  const auto& ids = idents.Peek();
  for (const store::Account& acc : all) {
    auto it = ids.find(acc.ID);
    if (it == ids.end()) continue;
    for (const store::Identity& id : it->second)
      if (base::EqualFold(id.Email, address)) return {acc, true};
  }
  return {store::Account{}, false};
}

void Services::persistSetting(const std::string& key, const std::string& value, std::function<void()> followUp) {
  data::Settings next = settingsValues.Peek();
  next.Values[key] = value;
  settingsValues.Set(std::move(next));
  std::shared_ptr<Core> c = core_;
  settingWrites_[key].start(c->bgWG, [c, key, value, followUp = std::move(followUp)] {
    // A failed write is only logged: followUp is skipped and the value in memory stays.
    if (auto s = c->store->SetSetting(key, value); !s) {
      c->log->Printf("setting %s: %v", key, s.error());
      return;
    }
    if (followUp) followUp();
  });
}

void Services::syncSetting(const std::string& key, const std::string& value) {
  // eng is copied at the call, so it must be set by then; the copy keeps the engine alive until
  // the write is done.
  persistSetting(key, value, [e = eng] { e->SyncNow(0); });
}

}  // namespace ostrel::app
