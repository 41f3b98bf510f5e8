// Assistant runs: one task each, the answer streamed to the caller's window,
// a time limit, and one cancellation root that shutdown ends.
#include "app/assistants/assistant.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "ai/kind.h"
#include "ai/run.h"
#include "app/common/services.h"
#include "base/duration_text.h"
#include "base/format.h"

namespace ostrel::app {

AssistantRunner::AssistantRunner(Services& s) : s_(s) {}

std::string findAppleHelper(const std::string& dir) {
  if (dir.empty()) return "";
  namespace fs = std::filesystem;
  for (const fs::path& p : {fs::path(dir) / "ostrel-apple-ai", fs::path(dir) / "windows-amd64" / "ostrel-apple-ai"}) {
    std::error_code ec;
    if (fs::exists(fs::status(p, ec))) return p.string();
  }
  return "";
}

const base::Context& AssistantRunner::context() {
  aiRuns& r = *runs;
  std::call_once(r.once, [&r] {
    auto [ctx, stop] = base::WithCancel(base::Context::Background());
    r.ctx = ctx;
    r.stop = stop;
  });
  return r.ctx;
}

base::CancelFunc AssistantRunner::ask(std::string system, std::string prompt, ui::PostFunc post, AIPartial partial,
                                      AIDone done) {
  ai::Config cfg = s_.settingsValues.Peek().AIConfig(s_.opts.DataDir);
  std::shared_ptr<Core> core = s_.core();
  auto [ctx, cancel] = base::WithTimeout(context(), limit, *core->timings.Clock);
  std::shared_ptr<aiRuns> shared = runs;
  base::Clock::duration limit = this->limit;

  // Posts only while shutdown has not given up on the runs; the check and
  // the post happen under one lock, so none slips past stop.
  auto deliver = [shared, post](std::function<void()> fn) {
    std::lock_guard l(shared->mu);
    if (shared->abandoned) return;
    post([shared, fn = std::move(fn)] {
      if (!shared->abandoned) fn();
    });
  };

  bool started = shared->tasks.Go([ctx = ctx, cancel = cancel, cfg, system = std::move(system),
                                   prompt = std::move(prompt), deliver, partial, done, core, limit] {
    auto r = ai::Run(ctx, cfg, system, prompt,
                     [&](const std::string& t) { deliver([partial, t] { partial(t); }); });
    if (!r) {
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
    deliver([done] { done(base::Fail(base::Error(base::ErrCanceled))); });
  }
  return cancel;
}

void AssistantRunner::stop() {
  context();
  std::shared_ptr<aiRuns> shared = runs;
  shared->stop();
  shared->tasks.Stop();
  if (shared->tasks.WaitFor(stopWait)) return;
  std::lock_guard l(shared->mu);
  shared->abandoned = true;
  s_.log->Print("quit without waiting for the assistant");
}

}  // namespace ostrel::app
