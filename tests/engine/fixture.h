// The engine tests' fixture: an engine on a store in a temporary folder, with
// fake clocks, a captured log, a record of the events and waits for states.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "store/store.h"
#include "temp_dir.h"

namespace ostrel::engine {

struct Fixture {
  ostrel::testing::TempDir dir{"ostrel-engine"};
  std::shared_ptr<store::Store> st;
  base::FakeClock clock;
  base::FakeWallClock wall{base::Time::Unix(1767225600)};
  base::Logger logger;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<Event> events;
  std::shared_ptr<Engine> e;

  // tune adjusts the timings (fake clocks already set) before the engine is made.
  explicit Fixture(Options o = {}, const std::function<void(Timings&)>& tune = {}) {
    auto s = store::Store::Open((dir.path() / "mail.db").string());
    if (!s) throw std::runtime_error(s.error().Text());
    st = std::move(*s);
    logger.SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
      changed.notify_all();
    });
    logger.SetClock(wall);
    o.Store = st;
    // Never the working folder: tests running at once would share files.
    if (o.CacheDir.empty()) o.CacheDir = (dir.path() / "cache").string();
    o.Logger = &logger;
    o.OnEvent = [this, sink = std::move(o.OnEvent)](const Event& ev) {
      {
        std::lock_guard lock(mu);
        events.push_back(ev);
        changed.notify_all();
      }
      if (sink) sink(ev);
    };
    if (!o.Credentials) {
      o.Credentials = [](const store::Account&) -> base::Result<Credentials> { return Credentials{"pw", "", {}}; };
    }
    Timings t;
    t.Clock = &clock;
    t.Wall = &wall;
    if (tune) tune(t);
    e = Engine::New(std::move(o), t);
  }
  ~Fixture() {
    if (e) e->Stop();
    if (st) (void)st->Close();
  }

  int64_t addAccount(const std::string& email, store::Server imap = {"imap.example.com", 993, "tls"},
                     const std::string& auth = "", const std::string& username = "") {
    store::Account a;
    a.Name = email;
    a.Email = email;
    a.Username = username.empty() ? email : username;
    a.Auth = auth;
    a.IMAP = std::move(imap);
    a.SMTP = {"smtp.example.com", 587, "starttls"};
    auto id = st->SaveAccount(a);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  store::Account stored(int64_t id) {
    auto all = st->Accounts();
    EXPECT_TRUE(all);
    for (const auto& a : *all) {
      if (a.ID == id) return a;
    }
    ADD_FAILURE() << "no account " << id;
    return {};
  }
  // An outbox entry left "sending" by a run that was cut off.
  base::Result<int64_t> queueSending(int64_t accountID) {
    store::OutboxItem item;
    item.AccountID = accountID;
    item.Raw = "Subject: x\r\n\r\nx\r\n";
    item.Recipients = {"x@example.com"};
    item.Status = std::string(store::OutboxSending);
    item.Error = "cut off";
    return st->QueueOutgoing(item);
  }
  static store::Account account(int64_t id) {
    store::Account a;
    a.ID = id;
    a.Email = "a" + std::to_string(id) + "@example.com";
    return a;
  }
  std::shared_ptr<Worker> worker(int64_t id) {
    auto w = e->worker(id);
    EXPECT_TRUE(w) << (w ? "" : w.error().Text());
    return w ? *w : nullptr;
  }
  size_t eventCount() {
    std::lock_guard lock(mu);
    return events.size();
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu);
    return lines;
  }
  size_t loggedCount(std::string_view text) {
    size_t n = 0;
    for (const auto& l : log()) n += l.find(text) != std::string::npos;
    return n;
  }
  bool logged(std::string_view text) { return loggedCount(text) > 0; }
  // Blocks until the log holds n lines containing text.
  void waitLogged(std::string_view text, size_t n = 1) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] {
      size_t k = 0;
      for (const auto& l : lines) k += l.find(text) != std::string::npos;
      return k >= n;
    });
  }
  // Blocks until the account's status is state (and, when given, its error
  // contains errPart); returns the status.
  Status waitState(int64_t id, std::string_view state, std::string_view errPart = "") {
    std::unique_lock lock(mu);
    Status got;
    changed.wait(lock, [&] {
      auto all = e->Status();
      auto it = all.find(id);
      if (it == all.end()) return false;
      got = it->second;
      return got.State == state && got.Error.find(errPart) != std::string::npos;
    });
    return got;
  }
};

// Spins until pred holds (the house way to wait for another thread to block).
inline void until(const std::function<bool()>& pred) {
  while (!pred()) std::this_thread::yield();
}

}  // namespace ostrel::engine
