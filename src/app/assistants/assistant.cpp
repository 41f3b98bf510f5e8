// Assistant runs: one task each, the answer streamed to the caller's window,
// a time limit, and one cancellation root that shutdown ends.
#include "app/assistants/assistant.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "ai/kind.h"
#include "ai/run.h"
#include "app/common/state.h"
#include "app/shell/app.h"
#include "base/duration_text.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::app {

// Equality for the probed signal. Absent and present-but-empty differ, while two absent values are
// equal. Entries are compared pairwise in iteration order, by key and then by the text of their
// results, so two separate results with the same text count as equal.
bool sameChecks(const std::optional<data::AgentChecks>& a, const std::optional<data::AgentChecks>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (auto i = a->begin(), j = b->begin(); i != a->end(); ++i, ++j) {
    if (i->first != j->first || i->second.has_value() != j->second.has_value()) return false;
    if (i->second && i->second->Text() != j->second->Text()) return false;
  }
  return true;
}

void aiState::init() {
  probed = ui::Signal<std::optional<data::AgentChecks>>(std::nullopt, sameChecks);
  probing = ui::Signal<bool>(false);
  models = newState<std::optional<std::map<std::string, std::vector<std::string>>>>(std::nullopt);
  loading = newState<std::map<std::string, bool>>();
  testing = ui::Signal<bool>(false);
  test = ui::Signal<std::string>("");
  testErr = ui::Signal<bool>(false);
  testGen = 0;
  testCancel = nullptr;
  summary.key.clear();
  summary.sum = ui::Signal<store::Summary>(store::Summary{});
  summary.shown = ui::Signal<bool>(false);
  summary.running = ui::Signal<bool>(false);
  summary.err = ui::Signal<std::string>("");
  summary.cancel = nullptr;
}

uint64_t aiState::staleTest() {
  // The function is moved out and the member cleared before the call, so code reached from c()
  // finds no cancel left to run twice.
  if (testCancel) {
    base::CancelFunc c = std::move(testCancel);
    testCancel = nullptr;
    c();
  }
  // The new number marks earlier tests as outdated: after going from 4 to 5, a result that carries
  // 4 can be recognised as old.
  return ++testGen;
}

std::string findAppleHelper(const std::string& dir) {
  if (dir.empty()) return "";
  namespace fs = std::filesystem;
  // The first existing path wins, dir itself before its subfolder. The error_code overload keeps a
  // failed lookup from throwing.
  for (const fs::path& p : {fs::path(dir) / "ostrel-apple-ai", fs::path(dir) / "windows-amd64" / "ostrel-apple-ai"}) {
    std::error_code ec;
    if (fs::exists(fs::status(p, ec))) return p.string();
  }
  return "";
}

const base::Context& App::aiContext() {
  aiRuns& r = *ai.runs;
  // The root context is created on first use, exactly once even if several threads arrive
  // together. Each run's context derives from it, so r.stop ends them all.
  std::call_once(r.once, [&r] {
    auto [ctx, stop] = base::WithCancel(base::Context::Background());
    r.ctx = ctx;
    r.stop = stop;
  });
  return r.ctx;
}

base::CancelFunc App::askAI(std::string system, std::string prompt, ui::PostFunc post, AIPartial partial,
                            AIDone done) {
  // The configuration is taken once here and copied into the task, so later settings changes do
  // not affect a run under way.
  ai::Config cfg = settingsValues.Peek().AIConfig(opts.DataDir);
  auto [ctx, cancel] = base::WithTimeout(aiContext(), ai.limit, *core_->timings.Clock);
  std::shared_ptr<aiRuns> runs = ai.runs;
  std::shared_ptr<Core> core = core_;
  base::Clock::duration limit = ai.limit;

  // Posts only while shutdown has not given up on the runs; the check and
  // the post happen under one lock, so none slips past stopAI.
  auto deliver = [runs, post](std::function<void()> fn) {
    std::lock_guard l(runs->mu);
    if (runs->abandoned) return;
    post([runs, fn = std::move(fn)] {
      if (!runs->abandoned) fn();
    });
  };

  // The task captures shared pointers and copies instead of the App, because stopAI may stop
  // waiting while it is still running.
  bool started = runs->tasks.Go([ctx = ctx, cancel = cancel, cfg, system = std::move(system),
                                 prompt = std::move(prompt), deliver, partial, done, core, limit] {
    auto r = ai::Run(ctx, cfg, system, prompt,
                     [&](const std::string& t) { deliver([partial, t] { partial(t); }); });
    if (!r) {
      // A timeout is replaced by a readable message before logging, so both the log and the caller
      // get the assistant's name and the limit. Cancelled runs are passed to done but not logged.
      if (base::Is(r.error(), base::ErrDeadlineExceeded))
        r = base::Fail(base::Errorf("%s no ha respondido en %v", ai::Name(cfg.Kind), base::DurationText(limit)));
      if (!base::Is(r.error(), base::ErrCanceled)) core->log->Printf("ai %s: %v", cfg.Kind, r.error());
    }
    deliver([done, r = std::move(r)] { done(r); });
    cancel();
  });
  if (!started) {
    // Shutdown already stopped the runs: this one ends as cancelled.
    cancel();
    // The caller still gets its done call through post, as with a started run, unless the runs
    // have been abandoned.
    deliver([done] { done(base::Fail(base::Error(base::ErrCanceled))); });
  }
  return cancel;
}

void App::stopAI() {
  // Makes sure the root exists, since runs->stop is only set there and no run may have been
  // started yet.
  aiContext();
  std::shared_ptr<aiRuns> runs = ai.runs;
  runs->stop();
  runs->tasks.Stop();
  // Waits without holding the mutex, because finishing tasks need it to deliver their last result.
  // Only when the wait runs out is abandoned set, under the lock deliver uses: a post is either
  // complete by then or never made.
  if (runs->tasks.WaitFor(ai.stopWait)) return;
  std::lock_guard l(runs->mu);
  runs->abandoned = true;
  log->Print("quit without waiting for the assistant");
}

// Addresses are lowercased, so lookups must be too. An identity that repeats its account's
// address, such as "Ana@x" and "ana@x", gives one entry, and an account without identities adds
// just its own.
std::set<std::string, std::less<>> App::ownedEmails() const {
  std::set<std::string, std::less<>> own;
  const auto& ids = idents.Get();
  for (const store::Account& a : accounts.Get()) {
    own.insert(base::ToLower(a.Email));
    if (auto it = ids.find(a.ID); it != ids.end())
      for (const store::Identity& i : it->second) own.insert(base::ToLower(i.Email));
  }
  return own;
}

ai::Config App::aiConfigValue() const { return settingsValues.Get().AIConfig(opts.DataDir); }

void App::updateSettings(std::function<void()> fn) {
  settings->updateSettings(std::move(fn));
}

}  // namespace ostrel::app
