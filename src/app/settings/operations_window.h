// The operations window: per-account sync state and offline storage, the
// engine's recent failures and the program's log, refreshed while it is open;
// a click on an account that must sign in again opens its account dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings/views/operations.h"
#include "base/timer_queue.h"
#include "ui/controls/windows.h"
#include "ui/core/reactive.h"
#include "engine/engine.h"
#include "store/records.h"

namespace ostrel::app {

class AccountSetup;
class ImageCache;
class Services;

// An account's status line.
std::string operationText(const engine::Status& s);
// An account's offline line; empty when it has nothing to store.
std::string offlineText(const engine::OfflineStatus& o);

// One row per account, in the list's order. dialogAccount is the account
// the account dialog is open on (none: 0 with dialogOpen false).
std::vector<render::OperationAccount> accountRows(const std::vector<store::Account>& accounts,
                                                  const std::map<int64_t, engine::Status>& status,
                                                  const std::map<int64_t, engine::OfflineStatus>& offline,
                                                  bool dialogOpen, int64_t dialogAccount);
// The engine's errors, newest first, labelled with the account's address
// and the local time ("dd/mm hh:mm:ss").
std::vector<render::OperationError> errorRows(const std::vector<engine::ErrorEntry>& errors,
                                              const std::vector<store::Account>& accounts);

// The open window's refresh: every period on the timer queue's clock, tick n
// (from 1) hands post a function that refreshes (the offline counts too on
// every tenth) unless current() says the window it was started for is gone.
// Lives as long as the window; destroying it stops the ticks.
class OperationsTicker {
 public:
  using Post = std::function<void(std::function<void()>)>;
  OperationsTicker(base::TimerQueue& q, base::Clock::duration period, Post post, std::function<bool()> current,
                   std::function<void(bool offline)> refresh);
  ~OperationsTicker();
  OperationsTicker(const OperationsTicker&) = delete;
  OperationsTicker& operator=(const OperationsTicker&) = delete;
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// The window and its state; the values outlive the window, so a reopening
// shows the last ones at once.
class OperationsWindow {
 public:
  OperationsWindow(Services& s, AccountSetup& accounts, ImageCache& images);
  OperationsWindow(const OperationsWindow&) = delete;
  OperationsWindow& operator=(const OperationsWindow&) = delete;

  // Shows the window, or raises the open one. UI thread.
  void open();
  // Reads the engine's status, errors and the log (refreshOffline: the
  // offline counts) in the background and publishes what changed.
  void refresh();
  void refreshOffline();
  // The window's content.
  render::OperationsView view();

  std::unique_ptr<ui::Window> win;
  uint64_t opened = 0;  // counts openings: a tick or close of an older window is dropped
  ui::Signal<int> tab;
  ui::Signal<std::map<int64_t, engine::Status>> status;
  ui::Signal<std::vector<engine::ErrorEntry>> errors;
  ui::Signal<std::string> logs;
  ui::Signal<std::map<int64_t, engine::OfflineStatus>> offline;
  std::unique_ptr<OperationsTicker> ticker;
  int renders = 0;  // row lists built, for tests

 private:
  Services& s_;
  AccountSetup& accounts_;
  ImageCache& images_;
};

}  // namespace ostrel::app
