/*
 * Runs fetches on their own threads and keeps the state of the loading and error boundaries. A
 * tracked read finds the nearest boundaries by context key and registers the value there until the
 * reading owner is cleaned up. The loading state asks its registered values whether one is
 * loading; the error state watches them with an effect, latches a failure and fetches the failed
 * values again on reset.
 */
#include "ui/core/async.h"

#include <map>
#include <mutex>

#include "base/group.h"

namespace ostrel::ui {
namespace detail {
namespace {

// Just the addresses of these two serve as context keys; their values are not read.
const char kLoadingKey = 0;
const char kErrorKey = 0;

// Owns the fetch threads. Each fetch gets a thread of its own, so a fetch
// that waits for a load never holds up the load it waits for. At exit every
// running fetch is cancelled and waited for, so none outlives what it reads.
class FetchThreads {
 public:
  ~FetchThreads() {
    tasks_.Stop();
    std::map<uint64_t, base::CancelFunc> running;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Taken out under the lock but called without it, because a finishing fetch needs mu_ to
      // erase its own entry.
      running.swap(cancels_);
    }
    for (auto& [id, cancel] : running)
      if (cancel) cancel();
    tasks_.Wait();
  }

  void start(std::function<void()> body, base::CancelFunc cancel) {
    uint64_t id;
    {
      std::lock_guard<std::mutex> l(mu_);
      id = ++next_;
      // Registered before the task starts; otherwise a quick fetch could erase its entry first and
      // leave a stale one behind.
      cancels_[id] = std::move(cancel);
    }
    // Counted before the thread exists, so WaitFetches cannot see a quiet moment in between. Both
    // outcomes of Go end in one EndWork.
    Dispatcher::UI().BeginWork();
    bool started = tasks_.Go([this, id, body = std::move(body)] {
      body();
      {
        std::lock_guard<std::mutex> g(mu_);
        cancels_.erase(id);
      }
      Dispatcher::UI().EndWork();
    });
    if (!started) {
      std::lock_guard<std::mutex> l(mu_);
      cancels_.erase(id);
      Dispatcher::UI().EndWork();
    }
  }

 private:
  base::TaskGroup tasks_;
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, base::CancelFunc> cancels_;
};

FetchThreads& fetchThreads() {
  static FetchThreads t;
  return t;
}

}  // namespace

void startFetchThread(std::function<void()> body, base::CancelFunc cancel) {
  fetchThreads().start(std::move(body), std::move(cancel));
}

void reportRead(const std::shared_ptr<AsyncBase>& a) {
  const AsyncBase* raw = a.get();
  if (auto l = FindContext<LoadingState>(&kLoadingKey)) {
    l->add(a);
    std::weak_ptr<LoadingState> w = l;
    // The cleanup may outlive the boundary, hence the weak pointer. raw is only a map key there
    // and is not dereferenced.
    OnCleanup([w, raw] {
      if (auto s = w.lock()) s->remove(raw);
    });
  }
  if (auto e = FindContext<ErrorState>(&kErrorKey)) {
    e->add(a);
    std::weak_ptr<ErrorState> w = e;
    OnCleanup([w, raw] {
      if (auto s = w.lock()) s->remove(raw);
    });
  }
}

}  // namespace detail

bool WaitFetches(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  Dispatcher& d = Dispatcher::UI();
  for (;;) {
    d.Drain();
    // Work that ends may have queued an outcome, so quiet alone is not enough; even past the
    // deadline, queued items get another drain.
    if (d.WaitQuiet(until) && !d.Pending()) return true;
    if (std::chrono::steady_clock::now() >= until && !d.Pending()) return false;
  }
}

std::shared_ptr<LoadingState> LoadingState::Provide() {
  auto s = std::make_shared<LoadingState>();
  ProvideContext(&detail::kLoadingKey, s);
  return s;
}

bool LoadingState::Pending() const {
  // Reading version_ reruns the caller when the set of reads changes; loadingNow adds each value
  // asked.
  version_.Get();
  for (auto& [raw, entry] : reads_)
    if (entry.first->loadingNow()) return true;
  return false;
}

void LoadingState::add(const std::shared_ptr<detail::AsyncBase>& a) {
  auto& e = reads_[a.get()];
  // Counts readers: with two owners reading one value, version_ moves at the first add and the
  // last remove only.
  if (e.second++ == 0) {
    e.first = a;
    version_.Update([](uint64_t& v) { ++v; });
  }
}

void LoadingState::remove(const detail::AsyncBase* a) {
  auto it = reads_.find(a);
  if (it == reads_.end()) return;
  if (--it->second.second == 0) {
    reads_.erase(it);
    version_.Update([](uint64_t& v) { ++v; });
  }
}

std::shared_ptr<ErrorState> ErrorState::Provide() {
  auto s = std::make_shared<ErrorState>();
  ProvideContext(&detail::kErrorKey, s);
  s->watchReads();
  return s;
}

std::shared_ptr<ErrorState> ErrorState::Nearest() { return FindContext<ErrorState>(&detail::kErrorKey); }

void ErrorState::watchReads() {
  std::weak_ptr<ErrorState> w = shared_from_this();
  Effect([w] {
    auto s = w.lock();
    if (!s) return;
    s->version_.Get();
    for (auto& [raw, entry] : s->reads_) {
      if (auto err = entry.first->errorNow()) {
        // Peek keeps latched_ out of the effect's dependencies, so setting it below does not rerun
        // the effect.
        if (!s->latched_.Peek()) {
          s->failed_.clear();
          for (auto& read : s->reads_) {
            const auto& a = read.second.first;
            if (Untrack([&] { return a->errorNow().has_value(); })) s->failed_.push_back(a);
          }
          s->latched_.Set(*err);
        }
        return;
      }
    }
  });
}

void ErrorState::Reset() {
  std::vector<std::weak_ptr<detail::AsyncBase>> again = std::move(failed_);
  failed_.clear();
  // In one batch, so that watchers see the latch cleared together with the errors the refetches
  // clear.
  Batch([&] {
    for (auto& w : again)
      if (auto a = w.lock()) a->refresh();
    latched_.Set(std::nullopt);
  });
}

void ErrorState::add(const std::shared_ptr<detail::AsyncBase>& a) {
  auto& e = reads_[a.get()];
  if (e.second++ == 0) {
    e.first = a;
    version_.Update([](uint64_t& v) { ++v; });
  }
}

void ErrorState::remove(const detail::AsyncBase* a) {
  auto it = reads_.find(a);
  if (it == reads_.end()) return;
  if (--it->second.second == 0) {
    reads_.erase(it);
    version_.Update([](uint64_t& v) { ++v; });
  }
}

}  // namespace ostrel::ui
