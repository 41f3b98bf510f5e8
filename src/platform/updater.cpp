#include "platform/updater.h"

#include <vector>

namespace ostrel::platform {

std::function<void()> ChangeListeners::Add(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  int id = next_++;
  listeners_[id] = std::move(listener);
  return [this, id] {
    std::lock_guard held(mu_);
    listeners_.erase(id);
  };
}

void ChangeListeners::Notify() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, l] : listeners_) copy.push_back(l);
  }
  // Called outside the lock, so a listener may add or remove listeners.
  for (auto& l : copy) l();
}

}  // namespace ostrel::platform
