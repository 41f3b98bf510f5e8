/*
 * Keeps each account's status and a bounded list of recent errors, both guarded by mu_. setStatus
 * and setProgress accept a report only from the worker now registered for the account, and readers
 * get copies. Only a changed state or error text raises an event; progress is just stored.
 */
#include "engine/engine.h"
#include "engine/worker.h"

namespace ostrel::engine {

std::map<int64_t, engine::Status> Engine::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::vector<ErrorEntry> Engine::Errors() const {
  std::lock_guard lock(mu_);
  return {errors_.begin(), errors_.end()};
}

void Engine::recordError(int64_t accountID, const base::Error& err) {
  ErrorEntry e{timings_.Wall->Now(), accountID, err.Text()};
  std::lock_guard lock(mu_);
  // Added at the back and trimmed at the front, so Errors() lists the oldest first.
  errors_.push_back(std::move(e));
  while (errors_.size() > kMaxErrors) errors_.pop_front();
}

void Engine::setStatus(const Worker* w, int64_t accountID, std::string_view state, std::string_view errorText,
                       base::Time t) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    // A removed or replaced worker's late reports must not bring its
    // account back.
    auto it = workers_.find(accountID);
    if (it == workers_.end() || it->second.get() != w) return;
    engine::Status& s = status_[accountID];
    // Compared before the fields are overwritten; a new LastSync alone is no change.
    changed = s.State != state || s.Error != errorText;
    s.AccountID = accountID;
    s.State = std::string(state);
    s.Error = std::string(errorText);
    if (!t.IsZero()) s.LastSync = t;
  }
  // mu_ is released by now, so a listener may call Status().
  if (changed) {
    Event ev;
    ev.AccountID = accountID;
    ev.Status = true;
    emit(ev);
  }
}

void Engine::setProgress(const Worker* w, std::string_view op, int done, int total) {
  std::lock_guard lock(mu_);
  auto it = workers_.find(w ? w->id() : 0);
  if (it == workers_.end() || it->second.get() != w) return;
  engine::Status& s = status_[w->id()];
  s.AccountID = w->id();
  s.Op = std::string(op);
  s.Done = done;
  s.Total = total;
}

}  // namespace ostrel::engine
