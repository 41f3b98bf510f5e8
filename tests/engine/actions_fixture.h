// The fixture of the user-action tests: an engine whose account signs in to
// a private Dovecot through a relay that records every command and can
// answer a command itself or rewrite a reply, mail written straight into
// the maildir.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/io.h"
#include "base/strings.h"
#include "engine/conn.h"
#include "engine/fixture.h"
#include "engine/relay.h"
#include "engine/worker.h"
#include "imap/dovecot_server.h"
#include "net/conn.h"
#include "store/store.h"

namespace ostrel::engine::testing {

using imap::testing::Dovecot;

// 1:*
inline imap::UIDSet allUIDs() {
  imap::UIDSet s;
  s.AddRange(1, 0);
  return s;
}

// The wire form of a UID set ("2:3", "1,3").
inline std::string uidSetText(const std::vector<uint32_t>& uids) {
  imap::UIDSet s;
  for (auto u : uids) s.AddNum(u);
  return s.String();
}

// One account on a private Dovecot behind a relay. extra goes into
// Dovecot's configuration; folders are made before the engine starts.
struct OnServer {
  std::unique_ptr<Dovecot> d;
  std::unique_ptr<Relay> relay;
  std::unique_ptr<Fixture> f;
  int64_t id = 0;
  std::atomic<int> fullSyncs{0};
  std::string maildir;
  int seq = 0;

  explicit OnServer(const std::string& extra = "", const std::vector<std::string>& folders = {},
                    const std::function<void(Timings&)>& tune = {}) {
    std::string err;
    d = Dovecot::Start(extra, &err);
    // A missing Dovecot fails loudly: scripts/setup.sh installs it.
    EXPECT_TRUE(d) << err;
    if (!d) return;
    relay = std::make_unique<Relay>(d->Port());
    maildir = d->Dir() + "/home/ana/Maildir";
    makeFolder("INBOX");
    for (const auto& name : folders) makeFolder(name);
    Options o;
    o.SyncInterval = std::chrono::hours(10);
    o.Credentials = [](const store::Account&) -> base::Result<Credentials> { return Credentials{"secret", "", {}}; };
    f = std::make_unique<Fixture>(o, [&](Timings& t) {
      relay->install(t);
      t.OnWorker = [this](Worker& w) {
        w.syncAll = [this](Conn& c, bool first) {
          auto st = c.syncAll(first);
          ++fullSyncs;
          return st;
        };
      };
      if (tune) tune(t);
    });
    id = f->addAccount("ana@example.com", {"127.0.0.1", d->Port(), "none"}, "", "ana");
  }
  // The engine stops first, then the relay's threads are joined (their
  // reads wait on the fixture's clock), and only then the fixture goes.
  ~OnServer() {
    if (f && f->e) f->e->Stop();
    relay.reset();
  }
  OnServer(const OnServer&) = delete;
  OnServer& operator=(const OnServer&) = delete;
  // Starts the account and waits for its first sync, and for the watcher's
  // IDLE, which would otherwise land among the commands a test counts.
  void start() {
    f->e->AddAccount(f->stored(id));
    f->waitState(id, StateIdle);
    idle();
    auto w = f->worker(id);
    until([&] { return w->watching(); });
  }
  // Waits until the session has nothing to do.
  void idle() {
    auto w = f->worker(id);
    until([&] { return w->kick.Waiters() > 0; });
  }

  std::string dirOf(const std::string& name) const { return name == "INBOX" ? maildir : maildir + "/." + name; }
  void makeFolder(const std::string& name) {
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dirOf(name) + "/" + sub);
    if (name != "INBOX") std::ofstream(dirOf(name) + "/maildirfolder");
    chownAll();
  }
  // Writes n messages into the folder (flags as maildir letters, such as "S").
  void seed(const std::string& name, int n, const std::string& flags = "", const std::string& idPrefix = "m") {
    for (int i = 0; i < n; ++i) {
      ++seq;
      std::string file = base::Sprintf("%s/cur/%d.M%dP1.test:2,%s", dirOf(name), 1700000000 + seq, seq, flags);
      std::ofstream(file) << base::Sprintf(
          "From: a@example.com\r\nTo: ana@example.com\r\nSubject: %s %d\r\nMessage-ID: <%s-%d@test>\r\n"
          "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody %d\r\n",
          idPrefix, seq, idPrefix, seq, seq);
    }
    chownAll();
  }
  void chownAll() {
    std::string home = maildir.substr(0, maildir.rfind("/ana/"));
    for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
      (void)chown(e.path().c_str(), 65534, 65534);
    }
    (void)chown((home + "/ana").c_str(), 65534, 65534);
  }

  // A client of our own on Dovecot, for checking the server's side.
  std::unique_ptr<imap::Client> client() {
    auto c = Login({"127.0.0.1", d->Port(), "none"}, "ana", Credentials{"secret", "", {}});
    EXPECT_TRUE(c) << (c ? "" : c.error().Text());
    return c ? std::move(*c) : nullptr;
  }
  // Another client deletes the folder and makes it anew: same name, new
  // UIDVALIDITY. The session leaves it first, so that only what the store
  // holds is stale.
  void recreate(const std::string& path) {
    ASSERT_TRUE(f->worker(id)->doJob([](Conn& c) { return c.ensureSelected("INBOX"); }));
    auto c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Delete(path)->Wait());
    ASSERT_TRUE(c->Create(path)->Wait());
    (void)c->Logout()->Wait();
    (void)c->Close();
  }
  // The Message-IDs on the server in a folder, by UID.
  std::map<uint32_t, std::string> onServer(const std::string& path, std::map<uint32_t, bool>* seen = nullptr) {
    auto c = client();
    std::map<uint32_t, std::string> out;
    if (!c) return out;
    auto sel = c->Select(path)->Wait();
    EXPECT_TRUE(sel) << path;
    if (sel && sel->NumMessages > 0) {
      imap::FetchOptions o;
      o.UID = o.Flags = o.Envelope = true;
      auto [msgs, err] = c->Fetch(allUIDs(), &o)->Collect();
      EXPECT_FALSE(err);
      for (const auto& m : msgs) {
        out[m.UID] = m.Envelope ? m.Envelope->MessageID : "";
        if (seen) {
          bool s = false;
          for (const auto& fl : m.Flags) s |= fl == imap::FlagSeen;
          (*seen)[m.UID] = s;
        }
      }
    }
    (void)c->Logout()->Wait();
    (void)c->Close();
    return out;
  }

  // Stored rows of a folder by path.
  store::Folder folder(const std::string& path) {
    auto all = f->st->Folders(id);
    EXPECT_TRUE(all);
    for (const auto& x : *all) {
      if (x.Path == path) return x;
    }
    ADD_FAILURE() << "no stored folder " << path;
    return {};
  }
  std::vector<store::Message> stored(const std::string& path) {
    auto all = f->st->Messages(idsIn(path));
    std::vector<store::Message> out;
    if (all) out = *all;
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.UID < b.UID; });
    return out;
  }
  // The stored message ids of a folder, read on a connection of the test's own.
  std::vector<int64_t> idsIn(const std::string& path) {
    return sqlIDs(base::Sprintf("SELECT id FROM messages WHERE folder_id = %d ORDER BY uid", folder(path).ID));
  }
  std::vector<int64_t> sqlIDs(const std::string& query) {
    std::vector<int64_t> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((f->dir.path() / "mail.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  // Waits for an event with UndoCompleted, or for n of them.
  void waitUndo(size_t n = 1) {
    std::unique_lock lock(f->mu);
    f->changed.wait(lock, [&] {
      size_t k = 0;
      for (const auto& ev : f->events) k += ev.UndoCompleted;
      return k >= n;
    });
  }
  size_t undoEvents() {
    std::lock_guard lock(f->mu);
    size_t k = 0;
    for (const auto& ev : f->events) k += ev.UndoCompleted;
    return k;
  }

};

}  // namespace ostrel::engine::testing
