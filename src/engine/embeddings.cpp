// Meaning search on the engine's side: the model download and removal jobs,
// the background indexer of message vectors and the question's vector.
#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

#include "base/format.h"
#include "base/select.h"
#include "embed/runtime.h"
#include "engine/engine.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

// The newest-message window indexed while on battery. It binds only when embeddingLimit() is
// larger: at a limit of 5000 or less indexEmbeddings makes no second window and never probes the
// power source.
constexpr int kBatteryWindow = 5000;

// The event is a bare signal without figures; the current ones come from EmbeddingModelStatus()
// and EmbeddingStatus().
Event embeddingsEvent() {
  Event ev;
  ev.Embeddings = true;
  return ev;
}

}  // namespace

// publishEmbeddings emits only when this finds a difference, so a field left out here could change
// without an event.
bool operator==(const EmbeddingStatus& a, const EmbeddingStatus& b) {
  return a.Done == b.Done && a.Total == b.Total && a.From == b.From && a.To == b.To && a.Ready == b.Ready &&
         a.More == b.More && a.Running == b.Running && a.Failed == b.Failed && a.OnBattery == b.OnBattery;
}

// Any stored value other than "Q4", the empty default included, counts as Q8. Without a runtime
// the model status keeps its defaults.
void Engine::initEmbeddings() {
  auto& rt = opts_.EmbeddingRuntime;
  if (!rt) return;
  embeddingModel_.Model = db().Setting("explore.model", "") == "Q4" ? "Q4" : "Q8";
  embeddingModel_.Installed = rt->Installed(embeddingModel_.Model);
}

// The cancel function is copied under mu_ and called after the lock is released. It is null when
// no download runs, since the job clears it at its end.
void Engine::stopEmbeddings() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancelEmbeddingDownload_;
  }
  if (cancel) cancel();
  if (opts_.EmbeddingRuntime) opts_.EmbeddingRuntime->Close();
}

engine::EmbeddingModelStatus Engine::EmbeddingModelStatus() const {
  std::lock_guard lock(mu_);
  return embeddingModel_;
}

engine::EmbeddingStatus Engine::EmbeddingStatus() const {
  std::lock_guard lock(mu_);
  return embeddingStatus_;
}

void Engine::WakeEmbeddings() { signal(embeddingWake); }

// The number of newest messages to index, from the "explore.scope" setting. Empty, malformed or
// partly numeric text ("12x") counts as 0, and anything up to one step gives one step. The upper
// bound leaves room for ExtendEmbeddings to add a step without overflowing int.
int Engine::embeddingLimit() const {
  std::string v = db().Setting("explore.scope", "");
  int64_t n = 0;
  const char* end = v.data() + v.size();
  auto [p, ec] = std::from_chars(v.data(), end, n);
  if (ec != std::errc() || p != end) n = 0;
  if (n < kEmbeddingWindowStep + 1) return kEmbeddingWindowStep;
  return static_cast<int>(std::min<int64_t>(n, INT_MAX - kEmbeddingWindowStep));
}

base::Status Engine::ExtendEmbeddings() {
  if (auto st = db().SetSetting("explore.scope", std::to_string(embeddingLimit() + kEmbeddingWindowStep)); !st) {
    return st;
  }
  WakeEmbeddings();
  return {};
}

// The comparison and the store share one lock, so no change slips between them; the event goes out
// after mu_ is released.
void Engine::publishEmbeddings(const engine::EmbeddingStatus& s) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = !(embeddingStatus_ == s);
    embeddingStatus_ = s;
  }
  if (changed) emit(embeddingsEvent());
}

// Without a probe in the timings the machine counts as not on battery.
bool Engine::onBattery(const base::Context& ctx) const {
  return timings_.OnBattery ? timings_.OnBattery(ctx) : false;
}

// Starts the download as a background task, for the two known names only. An installed model
// blocks it even when the other one is asked for, so changing models means removing first. The
// tests and the start happen under one lock, so two calls at once cannot start two downloads.
void Engine::DownloadEmbeddingModel(std::string_view model) {
  if (model != "Q8" && model != "Q4") return;
  const std::string m(model);
  {
    std::lock_guard lock(mu_);
    const auto& cur = embeddingModel_;
    if (tasks_.Stopping() || !opts_.EmbeddingRuntime || cur.Downloading || cur.Removing || cur.Installed) return;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    engine::EmbeddingModelStatus next;
    next.Model = m;
    next.Downloading = true;
    auto job = [this, m, ctx = ctx, cancel = cancel] {
      auto rt = opts_.EmbeddingRuntime;
      base::Status st = db().SetSetting("explore.model", m);
      if (st) {
        st = rt->Download(ctx, m, [this](int64_t n) {
          {
            std::lock_guard l(mu_);
            embeddingModel_.Bytes = n;
          }
          emit(embeddingsEvent());
        });
      }
      // The runtime is asked what is installed instead of inferring it from the download's result.
      // A cancel that comes too late thus shows Installed without Failed, but does not turn the
      // indexing on.
      bool installed = rt->Installed(m);
      bool canceled = ctx.Ended();
      bool failed = !st && !canceled;
      if (failed) log().Printf("download embedding model: %v", st.error());
      bool activated = false;
      if (installed && !canceled) {
        if (auto on = db().SetSetting("explore.embeddings", "on"); !on) {
          log().Printf("activate embeddings: %v", on.error());
        } else {
          activated = true;
        }
      }
      {
        std::lock_guard l(mu_);
        engine::EmbeddingModelStatus done;
        done.Model = m;
        done.Installed = installed;
        done.Failed = failed;
        done.Activated = activated;
        embeddingModel_ = done;
        cancelEmbeddingDownload_ = nullptr;
      }
      emit(embeddingsEvent());
      if (activated) WakeEmbeddings();
      cancel();
    };
    // mu_ is still held here, so the job cannot write its final status before the lines below set
    // the starting one. Set the other way round, a quick job would be left showing Downloading for
    // good.
    if (!goTask(std::move(job))) {
      cancel();
      return;
    }
    embeddingModel_ = next;
    cancelEmbeddingDownload_ = cancel;
  }
  emit(embeddingsEvent());
}

void Engine::CancelEmbeddingDownload() {
  std::lock_guard lock(mu_);
  if (cancelEmbeddingDownload_) cancelEmbeddingDownload_();
}

// Removing is set before the job can finish, and makes the indexer stop at its next batch and
// embedTexts refuse new texts. The job then clears settings, vectors and model.
void Engine::RemoveEmbeddingModel() {
  {
    std::lock_guard lock(mu_);
    if (tasks_.Stopping() || !opts_.EmbeddingRuntime || !embeddingModel_.Installed || embeddingModel_.Removing) {
      return;
    }
    const std::string m = embeddingModel_.Model;
    auto job = [this, m] {
      auto rt = opts_.EmbeddingRuntime;
      bool failed = false;
      {
        // Waits for the indexing round under way, so no vectors are saved after they are cleared.
        // mu_ may be taken while this lock is held; the reverse order could deadlock.
        std::lock_guard index(embeddingIndexMu_);
        // Each step runs only if the one before it succeeded. Pausing comes first, and the model
        // goes last, so a store failure leaves it installed and the removal can be asked for
        // again.
        base::Status st = db().SetSetting("explore.embeddings", "paused");
        if (st) st = db().SetSetting("explore.scope", "");
        if (st) st = db().ClearEmbeddings();
        if (st) st = rt->Remove(m);
        if (!st) {
          failed = true;
          log().Printf("remove embedding model: %v", st.error());
        }
      }
      {
        std::lock_guard l(mu_);
        embeddingStatus_ = {};
        engine::EmbeddingModelStatus done;
        done.Model = m;
        done.Installed = rt->Installed(m);
        done.Failed = failed;
        embeddingModel_ = done;
      }
      emit(embeddingsEvent());
    };
    // The job starts before Removing shows only when the engine is stopping,
    // which was ruled out under this lock.
    embeddingModel_.Removing = true;
    if (!goTask(std::move(job))) {
      embeddingModel_.Removing = false;
      return;
    }
  }
  // Cuts short the indexer's pause between batches, so that it gives up the index lock the job
  // needs.
  WakeEmbeddings();
  emit(embeddingsEvent());
}

base::Result<std::vector<embed::Vector>> Engine::embedTexts(const base::Context& ctx, std::string_view model,
                                                            const std::vector<std::string>& texts) {
  // Waiting for the gate can take a while, so the model's state is read only after it is acquired.
  // A model removed or changed meanwhile ends in ErrCanceled.
  if (auto st = embeddingGate_.Acquire(ctx); !st) return base::Fail(st.error());
  struct Release {
    base::WeightedSemaphore& g;
    ~Release() { g.Release(); }
  } release{embeddingGate_};
  auto m = EmbeddingModelStatus();
  if (!opts_.EmbeddingRuntime || !m.Installed || m.Removing || m.Model != model) {
    return base::Fail(base::ErrCanceled);
  }
  return opts_.EmbeddingRuntime->Embed(ctx, model, texts);
}

// The vector is returned with its model's space, the same key the indexer stores message vectors
// under.
base::Result<QueryVector> Engine::EmbeddingQuery(const base::Context& ctx, std::string_view question) {
  const std::string model = EmbeddingModelStatus().Model;
  auto v = embedTexts(ctx, model, {std::string(question)});
  if (!v) return base::Fail(v.error());
  if (v->size() != 1) return base::Fail(base::ErrCanceled);
  return QueryVector{std::move(v->front()), opts_.EmbeddingRuntime->Spec(model).Space};
}

// Runs rounds until the engine stops; the stop signal cancels ctx, which also ends a batch or
// pause under way. The index lock is held for a whole round but not during the wait between
// rounds.
void Engine::runEmbeddings() {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  uint64_t watch = stopSignal().AddCallback(cancel);
  const base::Clock& clock = *timings_.Clock;
  while (!ctx.Ended()) {
    std::optional<base::Clock::time_point> next;
    {
      std::lock_guard index(embeddingIndexMu_);
      auto m = EmbeddingModelStatus();
      std::string setting = db().Setting("explore.embeddings", "");
      if (!setting.empty() && m.Installed && !m.Removing) {
        auto st = indexEmbeddings(ctx, kBatteryWindow, [this](const base::Context& c) { return onBattery(c); });
        // An error caused by stopping is not reported as a failure. Otherwise the last published
        // counts are kept, and only Running and Failed change.
        if (!st && !ctx.Ended()) {
          log().Printf("embeddings: %v", st.error());
          auto s = EmbeddingStatus();
          s.Running = false;
          s.Failed = true;
          publishEmbeddings(s);
        }
        // With any other setting next stays empty, so no timed round follows and a wake is needed.
        // A failed round is tried again at the usual interval.
        if (setting == "on") {
          next = clock.Now() + (EmbeddingStatus().OnBattery ? timings_.EmbeddingBatteryRound : timings_.EmbeddingRound);
        }
      }
    }
    if (base::Select(base::WhenTime(clock, next), base::Take(embeddingWake), base::WhenDone(ctx)) == 2) break;
  }
  stopSignal().RemoveCallback(watch);
  cancel();
}

// One round: publishes the progress, then embeds batch after batch until none is left. When the
// setting is not "on" it still refreshes the counts, then returns before embedding anything.
base::Status Engine::indexEmbeddings(const base::Context& ctx, int batteryWindow,
                                     const std::function<bool(const base::Context&)>& probe) {
  const base::Clock& clock = *timings_.Clock;
  const std::string model = EmbeddingModelStatus().Model;
  const std::string space = opts_.EmbeddingRuntime->Spec(model).Space;
  const int limit = embeddingLimit();
  auto window = db().NewestEmbeddingWindow(ctx, limit);
  if (!window) return base::Fail(window.error());
  auto progress = db().EmbeddingProgress(ctx, space, *window);
  if (!progress) return base::Fail(progress.error());

  const bool wasOnBattery = EmbeddingStatus().OnBattery;
  const bool on = db().Setting("explore.embeddings", "") == "on";
  engine::EmbeddingStatus s;
  static_cast<store::EmbeddingProgress&>(s) = *progress;
  s.Ready = true;
  s.More = window->More;
  // Keeps an earlier battery stop showing while this round finds out whether it still holds.
  s.OnBattery = wasOnBattery && s.Done < s.Total && on;
  publishEmbeddings(s);
  if (!on) return {};

  std::optional<store::EmbeddingWindow> batteryWin;
  if (batteryWindow < limit) {
    auto bw = db().NewestEmbeddingWindow(ctx, batteryWindow);
    if (!bw) return base::Fail(bw.error());
    batteryWin = std::move(*bw);
  }
  std::optional<store::ToEmbed> cursor;
  bool battery = false;
  std::optional<base::Clock::time_point> lastProbe;
  while (true) {
    if (ctx.Ended() || db().Setting("explore.embeddings", "") != "on" || EmbeddingModelStatus().Removing) break;
    const store::EmbeddingWindow* w = &*window;
    if (batteryWin) {
      // The first pass always probes; later ones reuse the answer until BatteryProbe has passed.
      // Plugging in or out thus switches the window in the middle of a round, and the cursor
      // carries on.
      if (!lastProbe || clock.Now() - *lastProbe > timings_.BatteryProbe) {
        battery = probe(ctx);
        lastProbe = clock.Now();
      }
      if (battery) w = &*batteryWin;
    }
    auto batch = db().ToEmbedAfter(ctx, space, kEmbeddingBatch, *w, cursor ? &*cursor : nullptr);
    if (!batch) return base::Fail(batch.error());
    if (batch->empty()) {
      // Nothing left in the window in use. With 5000 of 12000 done on battery, the battery is what
      // holds up the rest; at 12000 of 12000 it is not.
      s.OnBattery = battery && s.Done < s.Total;
      break;
    }
    s.Running = true;
    s.OnBattery = false;
    publishEmbeddings(s);

    auto start = clock.Now();
    std::vector<std::string> texts;
    texts.reserve(batch->size());
    for (const auto& t : *batch) texts.push_back(t.Text);
    auto vecs = embedTexts(ctx, model, texts);
    if (!vecs) return base::Fail(vecs.error());
    std::vector<store::Embedding> out;
    out.reserve(batch->size());
    for (size_t i = 0; i < batch->size(); ++i) {
      const store::ToEmbed& t = (*batch)[i];
      out.push_back({t.AccountID, t.MessageID, t.FromEmail, t.Date, t.Full, std::move((*vecs)[i])});
      // Entries without New are embedded and saved too but do not move the count.
      if (t.New) ++s.Done;
    }
    if (auto st = db().SaveEmbeddings(space, out); !st) return st;
    // Total was measured at the start of the round, so the running count is held to it.
    if (s.Done > s.Total) s.Done = s.Total;
    publishEmbeddings(s);

    // As long as the batch took, and never less than the least pause.
    auto pause = std::max<base::Clock::duration>(clock.Now() - start, timings_.EmbeddingPause);
    int got = base::Select(base::WhenTime(clock, clock.Now() + pause), base::Take(embeddingWake), base::WhenDone(ctx));
    // Select took the signal, so it is raised again for the wait in runEmbeddings, which then
    // returns at once. The next round reads the scope and window afresh, which is how
    // ExtendEmbeddings takes effect.
    if (got == 1) {
      // The round starts over at once, from the newest messages.
      WakeEmbeddings();
      return {};
    }
    if (got == 2) return base::Fail(*ctx.Err());
    cursor = std::move(batch->back());
  }

  // Recounts from the store, replacing the count kept during the batches. If that fails, zero
  // counts are published with Running off before the error is returned.
  auto after = db().EmbeddingProgress(ctx, space, *window);
  static_cast<store::EmbeddingProgress&>(s) = after ? *after : store::EmbeddingProgress{};
  s.Running = false;
  s.OnBattery = s.OnBattery && s.Done < s.Total;
  publishEmbeddings(s);
  if (!after) return base::Fail(after.error());
  return {};
}

}  // namespace ostrel::engine
