// A relay behind the engine's dial hook: every connection goes to a real
// server on loopback while the test reads the command lines the engine wrote
// and may hold one back until it lets it go.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "engine/timings.h"
#include "net/conn.h"

namespace ostrel::engine::testing {

// Each dialled connection gets a pair of threads: fromClient splits the engine's bytes into lines,
// records them and may hold one, while pipe copies the server's answers back untouched. mu_ guards
// the records, the marks and the hold, which the test's thread shares with these threads.
class WireProxy {
 public:
  explicit WireProxy(uint16_t port) : port_(port) {}
  // Closing the connections ends the blocked reads, and clearing held_ frees a parked thread. The
  // lock is given up before the joins because fromClient needs it to finish.
  ~WireProxy() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
      for (auto& c : conns_) (void)c->Close();
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void install(Timings& t) {
    // The host and port the engine asked for are ignored. It receives one end of a local pair, and
    // the proxy keeps the other end together with the real connection.
    t.Dial = [this](const base::Context& ctx, std::string_view, uint16_t) -> base::Result<std::unique_ptr<net::Conn>> {
      auto up = net::Dial(ctx, "127.0.0.1", port_);
      if (!up) return base::Fail(up.error());
      auto p = net::Conn::Pair();
      if (!p) return base::Fail(p.error());
      std::lock_guard lock(mu_);
      int n = static_cast<int>(lines_.size());
      lines_.emplace_back();
      // The threads use plain pointers. They stay valid when conns_ grows, since it moves the
      // owning pointers and not the connections, and nothing is removed before the threads are
      // joined.
      net::Conn* near = p->second.get();
      net::Conn* far = up->get();
      conns_.push_back(std::move(p->second));
      conns_.push_back(std::move(*up));
      threads_.emplace_back([this, near, far, n] { fromClient(*near, *far, n); });
      threads_.emplace_back([near, far] { pipe(*far, *near); });
      return std::move(p->first);
    };
  }

  // Command lines of the connection that sent LIST (the session's) since
  // the last clear; every connection's when none did.
  std::vector<std::string> session() {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
      for (const auto& x : l) {
        // Recorded lines still carry their tag, so the command word has a space on both sides.
        if (x.find(" LIST ") != std::string::npos) return since(l);
      }
    }
    std::vector<std::string> all;
    for (const auto& l : lines_) {
      auto s = since(l);
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }
  void clear() {
    std::lock_guard lock(mu_);
    mark_.clear();
    for (const auto& l : lines_) mark_.push_back(l.size());
  }
  // The first line for which pred holds waits until release.
  void holdWhen(std::function<bool(const std::string&)> pred) {
    // pred is called with mu_ held, so it must not call back into this object.
    std::lock_guard lock(mu_);
    hold_ = std::move(pred);
  }
  void waitHeld() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::vector<std::string> since(const std::vector<std::string>& l) const {
    // l must be an element of lines_ itself, not a copy, as its index comes from its address.
    // Callers hold mu_.
    size_t idx = static_cast<size_t>(&l - lines_.data());
    // A connection opened after the last clear() has no mark and is returned from its first line.
    size_t from = idx < mark_.size() ? mark_[idx] : 0;
    return std::vector<std::string>(l.begin() + static_cast<std::ptrdiff_t>(std::min(from, l.size())), l.end());
  }
  // When either side fails both connections are closed, which also ends the fromClient thread of
  // the same connection.
  static void pipe(net::Conn& from, net::Conn& to) {
    char buf[1 << 16];
    for (;;) {
      auto r = from.Read(buf, sizeof buf);
      if (!r || !to.Write(std::string_view(buf, *r))) break;
    }
    (void)to.Close();
    (void)from.Close();
  }
  void fromClient(net::Conn& near, net::Conn& far, int n) {
    char buf[1 << 16];
    // Holds bytes that do not yet end in CRLF. A read may stop in the middle of a line, and the
    // rest is appended by the next one.
    std::string pending;
    for (;;) {
      auto r = near.Read(buf, sizeof buf);
      if (!r) break;
      pending.append(buf, *r);
      size_t at;
      bool ok = true;
      while ((at = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, at);
        {
          std::unique_lock lock(mu_);
          // Recorded before the hold, so a test can already see the line while it is parked.
          lines_[static_cast<size_t>(n)].push_back(line);
          if (hold_ && hold_(line)) {
            hold_ = nullptr;
            held_ = true;
            cv_.notify_all();
            // The wait gives up mu_, so other connections keep running and release() can get in.
            cv_.wait(lock, [&] { return !held_; });
          }
        }
        if (!far.Write(pending.substr(0, at + 2))) {
          ok = false;
          break;
        }
        pending.erase(0, at + 2);
      }
      if (!ok) break;
    }
    (void)far.Close();
    (void)near.Close();
  }

  uint16_t port_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> lines_;
  std::vector<size_t> mark_;
  std::function<bool(const std::string&)> hold_;
  bool held_ = false;
  std::vector<std::unique_ptr<net::Conn>> conns_;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::engine::testing
