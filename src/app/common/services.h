// What every feature of the application is built with: the options, the
// store and the engine, the crossing to and from the UI thread, the mail
// queries, the main window's host and dialog layer, and the reactive state
// that several features read (accounts, folders, tags, filters, the section
// and view shown, settings and preferences). The application owns it; the
// features get it at construction. UI thread unless said.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/background.h"
#include "app/common/latest.h"
#include "app/common/options.h"
#include "app/common/prefs.h"
#include "app/common/queries.h"
#include "app/common/section.h"
#include "app/data/settings.h"
#include "app/model/composer.h"
#include "app/model/outbox.h"
#include "app/shell/dialogs.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/engine.h"
#include "store/records.h"
#include "ui/controls/windows.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class Services {
 public:
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  std::shared_ptr<store::Store> Store() const { return core_->store; }
  std::shared_ptr<platform::Passwords> Passwords() const { return pw; }
  const std::shared_ptr<engine::Engine>& Engine() const { return eng; }
  ui::Window* Window() const { return win.get(); }
  base::Logger& Log() const { return *log; }
  const std::shared_ptr<Core>& core() const { return core_; }

  // ---- Crossing to and from the UI thread ----

  // From any thread: fn runs on the UI thread later, never on this stack.
  void update(std::function<void()> fn) { core_->update(std::move(fn)); }
  // From any thread: fn on a new thread; a failure is logged "label: error"
  // and shown as a notice. Not waited for at shutdown.
  void run(std::string label, std::function<base::Status()> fn);
  // As run, but each starts once the ones asked before it have ended, so
  // two changes of the same flag land in the order they were asked.
  void runInOrder(std::string label, std::function<base::Status()> fn);
  // From any thread: a transient notice (the same text twice is one notice).
  void toast(std::string text);
  // fn, then on every way out the mail queries' invalidation on the UI thread.
  std::function<base::Status()> mutate(std::function<base::Status()> fn);
  // From any thread: fn on the UI thread after d, unless shutdown began first.
  void after(base::Clock::duration d, std::function<void()> fn) { core_->after(d, std::move(fn)); }
  void stopTimers() { core_->stopTimers(); }
  // Starts a counted background task; false once shutdown began.
  bool go(std::function<void()> fn);

  // ---- Changes of the stored mail ----

  // Drops every cached answer about mail, then runs what the features
  // asked to run on such a change, in the order they asked.
  void invalidateMessageQueries();
  // fn runs at every invalidateMessageQueries, until shutdown.
  void onMailChanged(std::function<void()> fn) { mailChanged_.push_back(std::move(fn)); }

  // ---- Lookups in the shared state (tracked reads) ----

  std::pair<store::Account, bool> account(int64_t id) const;
  std::pair<store::Folder, bool> folder(int64_t id) const;
  // The accounts' and identities' addresses in lower case.
  std::set<std::string, std::less<>> ownedEmails() const;
  // The first account whose address is address (any case), else the first
  // with an identity of that address; none when neither.
  std::pair<store::Account, bool> ownerOf(const std::string& address) const;

  // ---- Settings ----

  // Sets the value in memory at once, then writes it (latest wins per key);
  // followUp runs after a successful write, on its thread.
  void persistSetting(const std::string& key, const std::string& value, std::function<void()> followUp = {});
  // persistSetting, then a sync of every account.
  void syncSetting(const std::string& key, const std::string& value);

  // ---- What the features share ----

  Options opts;
  std::shared_ptr<platform::Passwords> pw;
  base::Logger* log = nullptr;
  std::shared_ptr<engine::Engine> eng;
  MailQueries mailQueries;

  // The main window, once it is made; none in a host's window (View).
  std::unique_ptr<ui::Window> win;
  // View built the main content in a host's window.
  bool viewHosted = false;
  // Set while the application quits, so that a composer that is sending closes too.
  bool quitting = false;
  // The main window's dialog layer: undo bars, notices, the account,
  // filter, tag and outbox dialogs.
  Dialogs dialogs = newDialogs();

  ui::Signal<std::vector<store::Account>> accounts;
  ui::Signal<model::ComposerSenders> composerSenders;
  ui::Signal<std::map<int64_t, std::vector<store::Identity>>> idents;
  ui::Signal<std::map<int64_t, std::vector<store::Folder>>> folders;
  ui::Signal<std::vector<store::Tag>> tags;
  ui::Signal<std::vector<store::Filter>> filters;
  ui::Signal<std::map<int64_t, engine::Status>> status;
  ui::Signal<std::vector<model::OutboxDisplay>> outbox;
  ui::Signal<std::map<int64_t, bool>> notifyAccounts;
  ui::Signal<Section> section;
  ui::Signal<store::View> view;
  ui::Signal<data::Settings> settingsValues;
  ui::Signal<Prefs> prefs;
  ui::Signal<store::Counts> counts;

 protected:
  // The state at its start values; the store is opened and settings read by the owner.
  Services(Options o, std::shared_ptr<store::Store> store, const data::Settings& settings);
  ~Services();

  std::shared_ptr<Core> core_;

 private:
  // Latest-wins writes, one runner per setting key.
  std::map<std::string, LatestAction> settingWrites_;
  std::vector<std::function<void()>> mailChanged_;
};

// When the endpoint's entry for key failed, fn runs once its back-off ends
// (through after); otherwise nothing.
template <class K, class V>
void retryFailed(Services& s, query::Endpoint<K, V>& e, const K& key, std::function<void()> fn) {
  auto [left, failed] = e.RetryIn(key);
  if (failed) s.after(left, std::move(fn));
}

}  // namespace ostrel::app
