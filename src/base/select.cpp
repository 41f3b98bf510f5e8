#include "base/select.h"

#include <algorithm>

namespace ostrel::base::detail {

void Selector::notify() {
  std::lock_guard lock(mu);
  notified = true;
  cv.notify_one();
}

bool Selector::claim(int i) {
  std::lock_guard lock(mu);
  if (won != kNone) return false;
  won = i;
  return true;
}

int Selector::chosen() const {
  std::lock_guard lock(const_cast<std::mutex&>(mu));
  return won;
}

void WaitList::remove(Selector* s) {
  auto it = std::find(list_.begin(), list_.end(), s);
  if (it != list_.end()) {
    *it = list_.back();
    list_.pop_back();
  }
}

void WaitList::notifyAll() {
  for (Selector* s : list_) s->notify();
}

int run(CaseBase** cases, int n, const Clock* clock, std::optional<Clock::time_point> deadline, bool block) {
  Selector sel;
  auto pass = [&] {
    for (int i = 0; i < n; ++i) {
      if (cases[i]->tryFire(sel, i)) return true;
      if (sel.chosen() != Selector::kNone) return true;  // an offer was taken meanwhile
    }
    return false;
  };
  if (pass()) return sel.chosen();
  if (!block) return kTimedOut;
  if (deadline && clock->Now() >= *deadline) return kTimedOut;

  std::optional<Clock::time_point> realWake;  // the earliest time case on the real clock
  for (int i = 0; i < n; ++i) {
    cases[i]->attach(sel, i);
    if (auto w = cases[i]->realWake(); w && (!realWake || *w < *realWake)) realWake = w;
  }
  uint64_t watch = 0;
  if (deadline && !clock->Real()) watch = clock->Watch([&sel] { sel.notify(); });
  std::optional<Clock::time_point> until = realWake;
  if (deadline && clock->Real() && (!until || *deadline < *until)) until = deadline;
  auto passed = [&](std::unique_lock<std::mutex>& lock) {
    // The selector's lock stays innermost: the clock is read without it.
    lock.unlock();
    bool late = clock->Now() >= *deadline;
    lock.lock();
    return late;
  };
  int result;
  while (true) {
    {
      std::lock_guard lock(sel.mu);
      if (sel.won != Selector::kNone) {
        result = sel.won;
        break;
      }
      sel.notified = false;
    }
    if (pass()) {
      result = sel.chosen();
      break;
    }
    std::unique_lock lock(sel.mu);
    if (sel.won != Selector::kNone) {
      result = sel.won;
      break;
    }
    // A jump of a fake clock may have come before its watcher was registered.
    bool late = deadline && passed(lock);
    if (!late) {
      auto ready = [&] { return sel.notified; };
      if (until) {
        sel.cv.wait_until(lock, *until, ready);
      } else {
        sel.cv.wait(lock, ready);
      }
      late = deadline && passed(lock);
    }
    if (late) {
      lock.unlock();
      // What became ready by the deadline still wins over the time-out.
      if (pass()) {
        result = sel.chosen();
        break;
      }
      lock.lock();
      if (sel.won == Selector::kNone) sel.won = kTimedOut;
      result = sel.won;
      break;
    }
  }
  if (watch != 0) clock->Unwatch(watch);
  for (int i = 0; i < n; ++i) cases[i]->detach(sel);
  return result;
}

bool EventCase::tryFire(Selector& s, int i) {
  if (!e_ || !e_->IsSet()) return false;
  return s.claim(i);
}

void EventCase::attach(Selector& s, int) {
  // The background context's event never fires: watching it would only make
  // every Select without a context contend on one shared lock.
  static const Event* never = &Context::Background().Done();
  if (!e_ || e_ == never) return;
  id_ = e_->AddCallback([&s] { s.notify(); });
}

void EventCase::detach(Selector&) {
  if (e_ && id_ != 0) e_->RemoveCallback(id_);
  id_ = 0;
}

bool TimeCase::tryFire(Selector& s, int i) {
  if (!t_ || clock_->Now() < *t_) return false;
  return s.claim(i);
}

void TimeCase::attach(Selector& s, int) {
  // Woken only once the time is reached, so that a test stepping a fake
  // clock does not wake every waiting thread at each step.
  if (t_ && !clock_->Real()) {
    watch_ = clock_->Watch([&s, c = clock_, t = *t_] {
      if (c->Now() >= t) s.notify();
    });
  }
}

void TimeCase::detach(Selector&) {
  if (watch_ != 0) clock_->Unwatch(watch_);
  watch_ = 0;
}

std::optional<Clock::time_point> TimeCase::realWake() const {
  if (t_ && clock_->Real()) return t_;
  return std::nullopt;
}

}  // namespace ostrel::base::detail
