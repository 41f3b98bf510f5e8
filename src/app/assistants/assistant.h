// Runs the configured assistant: each request on its own task under a time
// limit, its texts handed to the caller's window in order, all runs stopped
// together at shutdown.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/group.h"
#include "ui/core/dispatch.h"

namespace ostrel::app {

using namespace std::chrono_literals;

class Services;

// The whole answer received so far.
using AIPartial = std::function<void(const std::string&)>;
// The final answer, or the run's error (a cancellation included).
using AIDone = std::function<void(const base::Result<std::string>&)>;

// What the run tasks share with the application; a task still running after
// stop gave up waiting holds it alone.
struct aiRuns {
  std::once_flag once;
  base::Context ctx;  // parent of every run, over the process-wide root
  base::CancelFunc stop;
  base::TaskGroup tasks;
  // Set when stop stopped waiting: from then on no task posts anything,
  // since the windows and the application may be gone.
  std::mutex mu;
  bool abandoned = false;
};

class AssistantRunner {
 public:
  explicit AssistantRunner(Services& s);

  // Runs the configured assistant (as the settings say now) on a task of
  // its own under limit. partial (the whole text so far) and then done,
  // once, run through post on the caller's window, in order; nothing is
  // posted once shutdown gave up on the run. The returned function ends the
  // run; any number of calls. UI thread.
  base::CancelFunc ask(std::string system, std::string prompt, ui::PostFunc post, AIPartial partial, AIDone done);
  // The parent of every run, made on first use.
  const base::Context& context();
  // Cancels every run and waits for their tasks at most stopWait.
  void stop();

  // A run's time limit, and how long shutdown waits for the runs.
  base::Clock::duration limit = 180s;
  base::Clock::duration stopWait = 3s;
  std::shared_ptr<aiRuns> runs = std::make_shared<aiRuns>();

 private:
  Services& s_;
};

// The companion program of the on-device assistant among the resources in
// dir: "ostrel-apple-ai" there, else in its "windows-amd64" folder (no
// extension added); empty when neither exists or dir is empty.
std::string findAppleHelper(const std::string& dir);

}  // namespace ostrel::app
