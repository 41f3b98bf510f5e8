// Single-flight: concurrent calls for the same key share one execution, so a
// burst of identical look-ups reaches the slow source once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/event.h"

namespace ostrel::base {

template <class V>
class SingleFlight {
 public:
  struct Outcome {
    Result<V> result;
    bool shared;  // another caller got the same result from one execution
  };

  // Runs fn for key, unless a call for key is in flight: then waits for that
  // call and returns its result. Once a call ends, the next Do runs fn again
  // (results are not cached). fn runs on the first caller's thread.
  Outcome Do(const std::string& key, const std::function<Result<V>()>& fn) {
    std::unique_lock lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end()) {
      auto c = it->second;
      ++c->dups;
      lock.unlock();
      c->done.Wait();
      return {*c->result, true};
    }
    auto c = std::make_shared<Call>();
    calls_.emplace(key, c);
    lock.unlock();
    Result<V> r = run(fn);
    lock.lock();
    c->result.emplace(r);
    bool shared = c->dups > 0;
    if (auto it = calls_.find(key); it != calls_.end() && it->second == c) calls_.erase(it);
    lock.unlock();
    c->done.Set();
    return {std::move(r), shared};
  }

  // Callers of the call in flight for key (the one running fn included); 0 when none.
  int Callers(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = calls_.find(key);
    return it == calls_.end() ? 0 : 1 + it->second->dups;
  }

  // Makes the next Do for key run fn even while a call is in flight; the
  // callers already waiting still get the running call's result.
  void Forget(const std::string& key) {
    std::lock_guard lock(mu_);
    calls_.erase(key);
  }

 private:
  struct Call {
    Event done;
    std::optional<Result<V>> result;
    int dups = 0;
  };
  static Result<V> run(const std::function<Result<V>()>& fn) {
    try {
      return fn();
    } catch (const std::exception& e) {
      return Fail(Error(std::string("single flight: ") + e.what()));
    }
  }
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace ostrel::base
