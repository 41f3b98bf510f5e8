/*
 * Propagates writes through a dependency graph of signals, memos and effects. A write marks
 * everything downstream and queues the effects; when the outermost batch closes, flush updates
 * them, and a merely checked computation refreshes its sources first to learn whether it must run.
 * A run disposes what the previous run created, records its reads and swaps its subscriptions at
 * the end. Owner, observer, batch depth and queue are shared globals, so beginBatch and endBatch
 * must pair up.
 */
#include "ui/core/reactive.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "base/log.h"

namespace ostrel::ui {
namespace detail {
namespace {

// All of this is UI-thread state; the core is single-threaded by design.
Owner* gOwner = nullptr;
Computation* gObserver = nullptr;
int gBatch = 0;
bool gFlushing = false;
uint64_t gStamp = 0;
std::vector<Computation*> gQueue;

void flush() {
  if (gFlushing) return;
  gFlushing = true;
  // Effects queued while flushing join the same pass.
  for (size_t i = 0; i < gQueue.size(); ++i) {
    Computation* c = gQueue[i];
    if (!c) continue;
    c->queued = false;
    gQueue[i] = nullptr;
    // Flushes run from destructors too, so a failing effect is logged and the
    // others still run; views catch their own failures with error boundaries.
    try {
      c->update();
    } catch (const std::exception& e) {
      base::Logf("ui: effect failed: %s", e.what());
    } catch (...) {
      base::Logf("ui: effect failed");
    }
  }
  gQueue.clear();
  gFlushing = false;
}

struct PlainScope : Owner {};

// Being an effect is what makes mark queue a computation; a memo stays stale until something
// refreshes it.
class EffectNode : public Computation {
 public:
  explicit EffectNode(std::function<void()> f) : fn_(std::move(f)) { isEffect = true; }
  void execute() override { fn_(); }

 private:
  std::function<void()> fn_;
};

}  // namespace

Owner* currentOwner() { return gOwner; }
Computation* currentObserver() { return gObserver; }

OwnerGuard::OwnerGuard(Owner* o, Computation* observer) : prevOwner_(gOwner), prevObserver_(gObserver) {
  gOwner = o;
  gObserver = observer;
}
OwnerGuard::~OwnerGuard() {
  gOwner = prevOwner_;
  gObserver = prevObserver_;
}

void beginBatch() { ++gBatch; }
void endBatch() {
  if (--gBatch == 0) flush();
}

Source::~Source() = default;

// Reads go to the observer's fresh list; subscriptions change only when the run ends. The stamp
// check skips most repeats, but not those across nested runs: run 5 reads A, a nested run 6 reads
// A and overwrites seen, and the next read in run 5 records A again.
void Source::track() {
  Computation* c = gObserver;
  if (!c || c->disposed) return;
  if (seen == c->stamp) return;
  seen = c->stamp;
  c->fresh.push_back(shared_from_this());
}

void Source::notify() {
  beginBatch();
  // Copy: marking may not change the list, but a disposal during flush can.
  std::vector<Computation*> obs = observers;
  for (Computation* o : obs) o->mark(State::Dirty);
  endBatch();
}

Owner::~Owner() {
  if (!disposed) {
    disposed = true;
    disposeContents();
  }
}

void Owner::disposeContents() {
  std::vector<std::shared_ptr<Owner>> kids = std::move(children);
  children.clear();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    (*it)->parent = nullptr;
    (*it)->dispose();
  }
  std::vector<std::function<void()>> fns = std::move(cleanups);
  cleanups.clear();
  for (auto it = fns.rbegin(); it != fns.rend(); ++it) {
    // With no owner or observer, a clean-up neither tracks its reads nor attaches new effects to
    // the scope being torn down.
    OwnerGuard g(nullptr, nullptr);
    (*it)();
  }
  contexts.clear();
}

void Owner::dispose() {
  if (disposed) return;
  disposed = true;
  disposeContents();
}

void Owner::adopt(std::shared_ptr<Owner> child) {
  child->parent = this;
  child->self = child;
  children.push_back(std::move(child));
}

void Owner::unlinkFromParent() {
  if (!parent) return;
  auto& v = parent->children;
  auto it = std::find_if(v.begin(), v.end(), [this](const std::shared_ptr<Owner>& p) { return p.get() == this; });
  parent = nullptr;
  if (it != v.end()) v.erase(it);  // may free this: callers hold their own reference
}

// A state only rises here. Observers are told on the first step up from Clean; a later rise from
// Check to Dirty needs no second walk.
void Computation::mark(State s) {
  if (state >= s) return;
  State before = state;
  state = s;
  if (isEffect && !queued) {
    queued = true;
    gQueue.push_back(this);
  }
  if (before == State::Clean) {
    if (Source* src = asSource()) {
      for (Computation* o : src->observers) o->mark(State::Check);
    }
  }
}

void Computation::update() {
  if (disposed) return;
  // A refreshed memo whose value changed sets this state to Dirty itself. With a memo of x > 0, a
  // write from 2 to 3 leaves its effect at Check: the memo runs, gets true again, and the effect
  // returns to Clean without running.
  if (state == State::Check) {
    std::vector<std::shared_ptr<Source>> srcs = sources;
    for (auto& s : srcs) {
      s->refresh();
      if (state == State::Dirty || disposed) break;
    }
  }
  if (state == State::Dirty && !disposed) run();
  state = State::Clean;
}

void Computation::run() {
  if (running) return;  // a computation that reads what it writes stops here
  running = true;
  disposeContents();
  stamp = ++gStamp;
  fresh.clear();
  state = State::Clean;
  beginBatch();
  // A destructor does this, so a body that throws still subscribes to what it read. If the last
  // run read A and B and this one B and C, the computation leaves A, joins C and keeps its place
  // in B.
  struct Finish {
    Computation* c;
    ~Finish() {
      c->running = false;
      // Reconcile subscriptions with what this run read.
      std::vector<std::shared_ptr<Source>> next;
      next.reserve(c->fresh.size());
      std::unordered_set<Source*> seenNow;
      for (auto& s : c->fresh)
        if (seenNow.insert(s.get()).second) next.push_back(std::move(s));
      c->fresh.clear();
      std::unordered_set<Source*> old;
      for (auto& s : c->sources) old.insert(s.get());
      for (auto& s : c->sources) {
        if (!seenNow.count(s.get())) {
          auto& ob = s->observers;
          ob.erase(std::remove(ob.begin(), ob.end(), c), ob.end());
        }
      }
      // Disposal during the run has already dropped the old subscriptions; adding new ones would
      // leave sources pointing at a dead computation.
      if (!c->disposed) {
        for (auto& s : next)
          if (!old.count(s.get())) s->observers.push_back(c);
        c->sources = std::move(next);
      } else {
        for (auto& s : c->sources) {
          auto& ob = s->observers;
          ob.erase(std::remove(ob.begin(), ob.end(), c), ob.end());
        }
        c->sources.clear();
      }
      endBatch();
    }
  } finish{this};
  // Declared after finish, so destroyed before it: the caller's owner and observer are back when
  // endBatch may flush.
  OwnerGuard g(this, this);
  execute();
}

void Computation::dispose() {
  if (disposed) return;
  disposed = true;
  for (auto& s : sources) {
    auto& ob = s->observers;
    ob.erase(std::remove(ob.begin(), ob.end(), this), ob.end());
  }
  sources.clear();
  if (queued) {
    // Slots are blanked rather than erased, because flush may be walking the queue by index.
    for (auto& q : gQueue)
      if (q == this) q = nullptr;
    queued = false;
  }
  disposeContents();
}

// Must happen before ~Owner: observers and gQueue hold plain pointers to this, and sources are
// needed to find the former.
Computation::~Computation() {
  if (!disposed) dispose();
}

void provideContext(const void* key, std::shared_ptr<void> value) {
  if (!gOwner) return;
  gOwner->contexts.emplace_back(key, std::move(value));
}

std::shared_ptr<void> findContext(const void* key) {
  for (Owner* o = gOwner; o; o = o->parent) {
    // Searched from the back, so the later of two values provided under one key on the same owner
    // wins.
    for (auto it = o->contexts.rbegin(); it != o->contexts.rend(); ++it)
      if (it->first == key) return it->second;
  }
  return nullptr;
}

}  // namespace detail

Scope Scope::Create() {
  auto o = std::make_shared<detail::PlainScope>();
  o->self = o;
  if (detail::Owner* cur = detail::currentOwner()) cur->adopt(o);
  return Scope(o);
}

Scope Scope::Child() const {
  auto o = std::make_shared<detail::PlainScope>();
  o->self = o;
  if (o_ && !o_->disposed) o_->adopt(o);
  return Scope(o);
}

Scope Scope::Root() {
  auto o = std::make_shared<detail::PlainScope>();
  o->self = o;
  return Scope(o);
}

void Scope::Run(const std::function<void()>& fn) const {
  if (!o_ || o_->disposed) return;
  detail::OwnerGuard g(o_.get(), nullptr);
  fn();
}

void Scope::Dispose() const {
  if (!o_ || o_->disposed) return;
  // Unlinking may drop the parent's reference, and a clean-up may destroy this handle.
  std::shared_ptr<detail::Owner> keep = o_;
  keep->unlinkFromParent();
  keep->dispose();
}

Scope CurrentScope() {
  detail::Owner* o = detail::currentOwner();
  if (!o) return Scope();
  return Scope(o->self.lock());
}

void Effect(std::function<void()> fn) {
  auto e = std::make_shared<detail::EffectNode>(std::move(fn));
  if (detail::Owner* o = detail::currentOwner()) o->adopt(e);
  e->update();
  // An effect outside any scope would be freed here; it still ran once.
}

void Batch(const std::function<void()>& fn) {
  detail::beginBatch();
  struct End {
    ~End() { detail::endBatch(); }
  } end;
  fn();
}

void OnCleanup(std::function<void()> fn) {
  // Directly inside an effect or memo the current owner is that computation, so fn also runs
  // before its next run.
  if (detail::Owner* o = detail::currentOwner()) o->cleanups.push_back(std::move(fn));
}

}  // namespace ostrel::ui
