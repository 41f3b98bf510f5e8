// The application's assistant state and its one way of running a request:
// each run on its own task under a time limit, its texts handed to the
// caller's window in order, all runs stopped together at shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistants/summaries.h"
#include "app/common/views/widgets.h"
#include "app/data/mail.h"
#include "base/context.h"
#include "base/error.h"
#include "base/group.h"
#include "ui/core/dispatch.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

using namespace std::chrono_literals;

// The whole answer received so far.
using AIPartial = std::function<void(const std::string&)>;
// The final answer, or the run's error (a cancellation included).
using AIDone = std::function<void(const base::Result<std::string>&)>;

// What the run tasks share with the application; a task still running after
// stopAI gave up waiting holds it alone.
struct aiRuns {
  std::once_flag once;
  base::Context ctx;  // parent of every run, over the process-wide root
  base::CancelFunc stop;
  base::TaskGroup tasks;
  // Set when stopAI stopped waiting: from then on no task posts anything,
  // since the windows and the application may be gone.
  std::mutex mu;
  bool abandoned = false;
};

// Probe answers compare by kind and error text (errors have no ==).
bool sameChecks(const std::optional<data::AgentChecks>& a, const std::optional<data::AgentChecks>& b);

struct aiState {
  // Kind → why it cannot be used (none: it can); absent until a probe answered.
  ui::Signal<std::optional<data::AgentChecks>> probed{std::nullopt, sameChecks};
  ui::Signal<bool> probing;
  // Kind → model choices, each list starting with "El del programa".
  ui::Signal<std::optional<std::map<std::string, std::vector<std::string>>>> models;
  ui::Signal<std::map<std::string, bool>> loading;
  ui::Signal<bool> testing;
  ui::Signal<std::string> test;
  ui::Signal<bool> testErr;
  // Bumped by every test start and every assistant setting change; a test
  // answer counts only while it still holds its run's value.
  uint64_t testGen = 0;
  base::CancelFunc testCancel;
  base::Clock::time_point testStart;
  summaryState summary;

  // A run's time limit, and how long shutdown waits for the runs.
  base::Clock::duration limit = 180s;
  base::Clock::duration stopWait = 3s;
  std::shared_ptr<aiRuns> runs = std::make_shared<aiRuns>();

  // The initial values: maps absent, flags off, texts empty.
  void init();
  // Makes a running test's answer stale and stops its run; the new generation.
  uint64_t staleTest();
};

// What the settings page watches to know when to probe.
struct probeState {
  bool on = false;      // the assistant preference
  bool probed = false;  // the probe has answered
  std::string agent;    // the configured kind
  bool operator==(const probeState&) const = default;
};

// The settings page's texts for the configured kind: the install hint of
// a kind the probe found unusable (the probe's own text for "apple"), the
// model hint, the tool choices (" (no disponible)" after a failed check; an
// unknown stored kind last, as it is), and the test's result line with the
// answer cut to 60 characters.
std::string unavailableText(std::string_view kind, const std::optional<data::AgentChecks>& probed);
std::string modelHint(std::string_view kind);
std::vector<render::Option<std::string>> agentOptions(std::string_view configured,
                                                      const std::optional<data::AgentChecks>& probed);
std::string testLine(double seconds, const std::string& answer);

// The companion program of the on-device assistant among the resources in
// dir: "ostrel-apple-ai" there, else in its "windows-amd64" folder (no
// extension added); empty when neither exists or dir is empty.
std::string findAppleHelper(const std::string& dir);

}  // namespace ostrel::app
