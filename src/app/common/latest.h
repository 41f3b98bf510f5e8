// A latest-wins runner: of a burst of requests, the newest always runs and
// an older one runs only if it got going first; jobs never overlap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/group.h"

namespace ostrel::app {

class LatestAction {
 public:
  LatestAction() : s_(std::make_shared<State>()) {}
  // Runs job on a task of wg unless start is called again before the task
  // gets to it; false when wg refused the task (shutdown began).
  bool start(base::TaskGroup& wg, std::function<void()> job);

 private:
  // Shared with the tasks, which may outlive the runner after shutdown's
  // bounded wait.
  struct State {
    std::mutex mu;
    std::atomic<uint64_t> revision{0};
  };
  std::shared_ptr<State> s_;
};

}  // namespace ostrel::app
