// Read-ahead, recent mail and offline copies against a private Dovecot, some
// replies answered by the relay instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "base/strings.h"
#include "engine/actions_fixture.h"
#include "engine/mail.h"
#include "engine/offline.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using testing::OnServer;
using ::testing::HasSubstr;

const char* kTrashJunk =
    "namespace inbox {\n  inbox = yes\n  separator = .\n"
    "  mailbox Trash {\n    special_use = \\Trash\n  }\n  mailbox Junk {\n    special_use = \\Junk\n  }\n}\n";

size_t fetched(const std::vector<store::Message>& ms) {
  size_t n = 0;
  for (const auto& m : ms) n += m.BodyFetched;
  return n;
}

size_t countWith(const std::vector<std::string>& cmds, std::string_view part) {
  size_t n = 0;
  for (const auto& c : cmds) n += c.find(part) != std::string::npos;
  return n;
}

engine::OfflineStatus statusOf(OnServer& o) {
  auto all = o.f->e->OfflineStatus();
  EXPECT_TRUE(all);
  return all && all->count(o.id) ? all->at(o.id) : engine::OfflineStatus{};
}

// Writes raw into the folder's maildir as it stands.
void put(OnServer& o, const std::string& folder, const std::string& raw) {
  ++o.seq;
  std::ofstream(base::Sprintf("%s/cur/%d.M%dP2.test:2,", o.dirOf(folder), 1700000000 + o.seq, o.seq)) << raw;
  o.chownAll();
}

std::string big(const std::string& id, size_t bytes) {
  std::string head = "From: a@example.com\r\nSubject: grande\r\nMessage-ID: <" + id +
                     ">\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
  std::string body;
  while (head.size() + body.size() + 78 <= bytes) body += std::string(76, 'x') + "\r\n";
  body += std::string(bytes - head.size() - body.size(), 'y');
  return head + body;
}

TEST(Offline, NewestKeepsTheRecentFiftyAndAllKeepsEverything) {
  OnServer o;
  o.seed("INBOX", 60);
  o.start();
  EXPECT_EQ(fetched(o.stored("INBOX")), 50u);
  auto s = statusOf(o);
  EXPECT_EQ(s.Fetched, 50);
  EXPECT_EQ(s.Total, 60);
  EXPECT_FALSE(s.Kept);
  EXPECT_FALSE(s.Paused);

  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  Engine::signal(o.f->worker(o.id)->kick);
  until([&] { return statusOf(o).Fetched == 60; });
  s = statusOf(o);
  EXPECT_TRUE(s.Kept);
  EXPECT_FALSE(s.Paused);
  // Stored in batches, each body with its own message and preview.
  for (const auto& m : o.stored("INBOX")) {
    std::string n = m.Subject.substr(m.Subject.find(' ') + 1);
    auto b = o.f->st->Body(m.ID);
    ASSERT_TRUE(b) << m.Subject;
    EXPECT_THAT(b->Text, ::testing::StartsWith("body " + n)) << m.Subject;
    EXPECT_EQ(m.Snippet, "body " + n);
  }
  // What was counted today went into the account's setting.
  EXPECT_THAT(o.f->st->Setting(base::Sprintf("offlineBytes.%d", o.id), ""),
              ::testing::StartsWith(o.f->wall.Now().Local().Format("2006-01-02") + " "));
  EXPECT_GT(o.f->e->spent(o.id), 60 * 100);
}

// Once the folders held no recent mail left to download, the steps stop
// looking through them; mail that comes later is downloaded all the same,
// whether a sync brought it or the user's move put it among a folder's
// newest.
TEST(Offline, RecentMailThatComesLaterIsDownloaded) {
  struct Case {
    const char* name;
    std::function<std::string(OnServer&)> bring;  // the folder that gets it
  } cases[] = {
      {"new mail, then a sync",
       [](OnServer& o) {
         o.seed("Work", 1, "", "late");
         o.f->worker(o.id)->poke(true);
         return std::string("Work");
       }},
      {"an old message moved by the user",
       [](OnServer& o) {
         auto inbox = o.stored("INBOX");
         auto old = std::find_if(inbox.begin(), inbox.end(), [](const auto& m) { return !m.BodyFetched; });
         EXPECT_NE(old, inbox.end());
         if (old != inbox.end()) { EXPECT_TRUE(o.f->e->Move({old->ID}, o.folder("Work").ID)); }
         return std::string("Work");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnServer o("", {"Work"});
    o.seed("INBOX", 60);
    o.start();
    ASSERT_EQ(fetched(o.stored("INBOX")), 50u);
    std::string folder = c.bring(o);
    until([&] { return o.stored(folder).size() == 1 && fetched(o.stored(folder)) == 1; });
    EXPECT_EQ(fetched(o.stored(folder)), 1u);
  }
}

TEST(Offline, ABudgetSpentPausesTheDayOnly) {
  OnServer o("", {}, [](Timings& t) { t.OfflineBudget = 1000; });
  o.seed("INBOX", 60);
  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  o.start();
  // Recent mail goes on beyond the budget; the older ten wait.
  EXPECT_EQ(fetched(o.stored("INBOX")), 50u);
  auto s = statusOf(o);
  EXPECT_TRUE(s.Kept);
  EXPECT_TRUE(s.Paused);
  o.f->wall.Advance(24h);
  EXPECT_FALSE(statusOf(o).Paused);
  EXPECT_EQ(o.f->e->spent(o.id), 0);
}

// The progress line of the offline steps is counted on from one count of
// the store; after mail came with a sync, and after mail went while a while
// passed, it reads the store again. At every step it shows what the store
// holds once the bodies fetched before are stored.
TEST(Offline, TheProgressFollowsTheStoreAcrossStepsSyncsAndRemovals) {
  struct Step {
    int done, total;
    store::OfflineCount truth;
  };
  std::vector<Step> steps;
  OnServer* on = nullptr;
  OnServer o("", {}, [&](Timings& t) {
    auto before = t.OnWorker;
    t.OnWorker = [&, before](Worker& w) {
      before(w);
      // The watcher's wake-ups (for the mail put in below) would bring the
      // message removed from the store back from the server, at a moment a
      // busy machine decides; the syncs asked for here are full ones.
      w.syncRole = [](Conn&, std::string_view) { return base::Status(); };
      w.offlineStep = [&](Conn& c) -> base::Result<bool> {
        settle(*c.worker);
        auto truth = on->f->st->OfflineCounts(on->id, base::Time());
        EXPECT_TRUE(truth);
        auto r = offlineStep(c);
        if (!r || !*r) return r;
        auto s = on->f->e->Status().at(on->id);
        EXPECT_EQ(s.Op, "Guardando el correo en el disco");
        steps.push_back({s.Done, s.Total, truth ? *truth : store::OfflineCount{}});
        if (steps.size() == 1) {
          // Older mail than the newest fifty, brought by the next sync.
          for (int i = 0; i < 5; ++i) put(*on, "INBOX", testing::rawMail(base::Sprintf("late-%d@test", i)));
          c.worker->poke(true);
        } else if (steps.size() == 3) {
          // Gone from the store outside any sync, then a while passes.
          for (const auto& m : on->stored("INBOX")) {
            if (!m.BodyFetched) {
              EXPECT_TRUE(on->f->st->DeleteUIDs(m.FolderID, {m.UID}));
              break;
            }
          }
          on->f->clock.Advance(std::chrono::seconds(10));
        }
        return r;
      };
    };
  });
  on = &o;
  o.seed("INBOX", 80);
  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  o.start();
  until([&] { return statusOf(o).Fetched == 84 && statusOf(o).Total == 84; });
  o.idle();
  // 80 + 5 - 1 messages, the newest 50 as recent mail, the rest in batches.
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[1].truth.Total, 85);
  EXPECT_EQ(steps.back().truth.Total, 84);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].done, steps[i].truth.Fetched);
    EXPECT_EQ(steps[i].total, steps[i].truth.Total);
  }
}

TEST(Offline, CountsAndRangesReadFromSettings) {
  Fixture f;
  std::string today = f.wall.Now().Local().Format("2006-01-02");
  struct {
    std::string value;
    int64_t spent;
  } counts[] = {{"", 0},
                {today + " 1234", 1234},
                {"2000-01-01 1234", 0},
                {today + " mucho", 0},
                {today + " -5", 0},
                {today, 0}};
  for (const auto& c : counts) {
    ASSERT_TRUE(f.st->SetSetting("offlineBytes.7", c.value));
    EXPECT_EQ(f.e->spent(7), c.spent) << c.value;
  }
  f.e->spend(7, 10);
  EXPECT_EQ(f.st->Setting("offlineBytes.7", ""), today + " 10");
  f.e->spend(7, 5);
  EXPECT_EQ(f.e->spent(7), 15);

  base::Time now = f.wall.Now().Local();
  struct {
    std::string value;
    bool kept;
    base::Time since;
  } ranges[] = {{"newest", false, {}},
                {"month", true, now.AddDate(0, -1, 0)},
                {"year", true, now.AddDate(-1, 0, 0)},
                {"all", true, {}},
                {"siempre", false, {}}};
  for (const auto& r : ranges) {
    ASSERT_TRUE(f.st->SetSetting("offline", r.value));
    auto [since, kept] = f.e->offlineSince();
    EXPECT_EQ(kept, r.kept) << r.value;
    EXPECT_TRUE(since == r.since) << r.value;
  }
}

TEST(ReadAhead, EachCallStatesTheWholeWish) {
  Fixture f;
  int64_t a = f.addAccount("a@example.com", {"127.0.0.1", 1, "none"});
  int64_t b = f.addAccount("b@example.com", {"127.0.0.1", 1, "none"});
  f.e->AddAccount(f.stored(a));
  f.e->AddAccount(f.stored(b));
  auto msg = [](int64_t acc, int64_t id, bool fetched) {
    store::Message m;
    m.ID = id;
    m.AccountID = acc;
    m.FolderID = 1;
    m.UID = static_cast<uint32_t>(id);
    m.BodyFetched = fetched;
    return m;
  };
  f.worker(b)->setAhead({msg(b, 20, false)});
  f.e->FetchAhead({msg(a, 1, true), msg(a, 2, false), msg(a, 3, false)});
  EXPECT_FALSE(f.worker(b)->takeAhead());
  auto first = f.worker(a)->takeAhead();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, 2);
  EXPECT_EQ(f.worker(a)->takeAhead()->ID, 3);
  EXPECT_FALSE(f.worker(a)->takeAhead());
}

TEST(ReadAhead, TrashAndJunkOnlyWhenAsked) {
  OnServer o(kTrashJunk, {"Trash", "Junk"});
  o.seed("Trash", 2);
  o.seed("Junk", 1);
  o.seed("INBOX", 1);
  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  o.start();
  EXPECT_EQ(fetched(o.stored("INBOX")), 1u);
  EXPECT_EQ(fetched(o.stored("Trash")), 0u);
  EXPECT_EQ(fetched(o.stored("Junk")), 0u);
  auto trash = o.stored("Trash");
  // The cached inbox message is passed over; the trash ones come.
  std::vector<store::Message> wish = o.stored("INBOX");
  wish[0].BodyFetched = false;
  wish.insert(wish.end(), trash.begin(), trash.end());
  size_t mark = o.relay->mark();
  o.f->e->FetchAhead(wish);
  until([&] { return fetched(o.stored("Trash")) == 2; });
  EXPECT_EQ(countWith(o.relay->session(mark), "BODY.PEEK[]"), 2u);
  EXPECT_EQ(fetched(o.stored("Junk")), 0u);
}

TEST(Offline, CopiesCachedElsewhereAreLinked) {
  OnServer o("", {"Otra"});
  std::string raw = testing::rawMail("copy@example.com", "the same bytes twice");
  put(o, "INBOX", raw);
  put(o, "Otra", raw);
  o.start();
  EXPECT_EQ(fetched(o.stored("INBOX")), 1u);
  EXPECT_EQ(fetched(o.stored("Otra")), 1u);
  EXPECT_EQ(countWith(o.relay->session(0), "BODY.PEEK[]"), 1u);
  auto copy = o.stored("Otra")[0];
  EXPECT_TRUE(o.f->e->isCached(copy));
}

TEST(Offline, ALargeMessageComesInPiecesWithWorkServedBetween) {
  OnServer o;
  const size_t kSize = 5 * (1 << 20) + (1 << 19);
  std::string raw = big("big@example.com", kSize);
  put(o, "INBOX", raw);
  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  std::atomic<bool> queued{false};
  std::thread job;
  o.relay->inject = [&](const std::string&, const std::string& line) -> std::optional<std::string> {
    if (line.find("BODY.PEEK[]<0.1048576>") != std::string::npos && !queued.exchange(true)) {
      auto w = o.f->worker(o.id);
      job = std::thread([w] { EXPECT_TRUE(w->doFirst([](Conn& c) { return c.client().Noop()->Wait(); })); });
      until([&] { return w->urgent.Offers() > 0; });
    }
    return std::nullopt;
  };
  o.start();
  until([&] { return fetched(o.stored("INBOX")) == 1; });
  job.join();
  auto cmds = o.relay->session(0);
  std::vector<std::string> seq;
  for (const auto& c : cmds) {
    if (c.find("BODY.PEEK[]<") != std::string::npos || c.starts_with("NOOP")) seq.push_back(c);
  }
  ASSERT_EQ(seq.size(), 7u) << ::testing::PrintToString(cmds);
  EXPECT_THAT(seq[0], HasSubstr("<0.1048576>"));
  EXPECT_EQ(seq[1], "NOOP");
  for (int i = 1; i < 6; ++i) EXPECT_THAT(seq[i + 1], HasSubstr(base::Sprintf("<%d.1048576>", i << 20)));
  auto m = o.stored("INBOX")[0];
  auto bytes = o.f->e->Raw(m);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), raw.size());
  EXPECT_TRUE(*bytes == raw);
}

// The UIDs of a UID FETCH line ("UID FETCH 3:5,9 (...)").
std::vector<uint32_t> uidsOf(const std::string& cmd) {
  std::vector<uint32_t> out;
  std::string set = cmd.substr(10, cmd.find(' ', 10) - 10);
  for (std::string_view v : base::Split(set, ",")) {
    std::string part(v);
    size_t colon = part.find(':');
    uint32_t a = static_cast<uint32_t>(std::stoul(part.substr(0, colon)));
    uint32_t b = colon == std::string::npos ? a : static_cast<uint32_t>(std::stoul(part.substr(colon + 1)));
    for (uint32_t u = std::min(a, b); u <= std::max(a, b); ++u) out.push_back(u);
  }
  return out;
}

TEST(Offline, AJobWaitsOnlyForTheFetchInFlight) {
  // Messages above the size the client reads whole stream: a reply left
  // unread would hold up the job's replies behind it.
  OnServer o("", {"Otra"});
  const size_t kSize = 300 << 10;
  for (int i = 0; i < 60; ++i) put(o, "INBOX", big(base::Sprintf("b%d@example.com", i), kSize));
  o.seed("Otra", 2, "", "otra");
  o.start();
  auto w = o.f->worker(o.id);
  size_t mark = o.relay->mark();
  std::atomic<int> fetches{0};
  std::atomic<bool> taken{false};
  std::thread job;
  base::Result<std::map<uint32_t, std::string>> got = std::map<uint32_t, std::string>{};
  store::Folder otra = o.folder("Otra");
  o.relay->inject = [&](const std::string&, const std::string& line) -> std::optional<std::string> {
    // A job queued while the first batch is asked for runs once that step
    // ends, with the FETCHes of the batches after it in flight.
    if (line.starts_with("UID FETCH") && line.find("BODY.PEEK[]") != std::string::npos && ++fetches == 1) {
      job = std::thread([&] {
        EXPECT_TRUE(w->doJob([&](Conn& c) {
          taken = true;
          got = c.fetchRaw({1}, otra);
          return base::Status();
        }));
      });
      until([&] { return w->jobs.Offers() > 0 || taken; });
    }
    return std::nullopt;
  };
  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  Engine::signal(w->kick);
  until([&] { return fetched(o.stored("INBOX")) == 60; });
  job.join();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->count(1), 1u);
  EXPECT_THAT(got->at(1), HasSubstr("<otra-"));

  // The job's commands come right after the FETCHes in flight (the first
  // batch's, then those sent ahead, two); every message is fetched once, in
  // its own folder, and keeps its own bytes.
  auto cmds = o.relay->session(mark);
  std::string in = "INBOX";
  std::map<uint32_t, int> asked;
  size_t inFlight = 0, bodies = 0;
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i].starts_with("SELECT")) in = cmds[i].find("Otra") != std::string::npos ? "Otra" : "INBOX";
    if (!cmds[i].starts_with("UID FETCH") || cmds[i].find("BODY.PEEK[]") == std::string::npos) continue;
    if (++bodies == 3) inFlight = i;
    if (in == "INBOX") {
      for (uint32_t u : uidsOf(cmds[i])) ++asked[u];
    }
  }
  ASSERT_GT(inFlight, 0u) << ::testing::PrintToString(cmds);
  ASSERT_LT(inFlight + 1, cmds.size());
  EXPECT_THAT(cmds[inFlight - 1], ::testing::StartsWith("UID FETCH")) << ::testing::PrintToString(cmds);
  EXPECT_THAT(cmds[inFlight + 1], ::testing::StartsWith("SELECT")) << ::testing::PrintToString(cmds);
  EXPECT_THAT(cmds[inFlight + 1], HasSubstr("Otra"));
  EXPECT_EQ(asked.size(), 10u) << ::testing::PrintToString(cmds);
  for (const auto& [uid, n] : asked) EXPECT_EQ(n, 1) << "UID " << uid;
  for (const auto& m : o.stored("INBOX")) {
    auto bytes = o.f->e->Raw(m);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), kSize);
    EXPECT_THAT(*bytes, HasSubstr("<" + m.MessageID + ">"));
  }
}

// Small batches go out four ahead; larger ones only as far as two full
// batches' bytes, which a job waits to be read before its own commands.
TEST(Offline, TheFetchesSentAheadStayWithinFourAndTwoFullBatches) {
  struct Case {
    size_t size, messages, ahead;
  } cases[] = {
      {4 << 10, 110, 4},     // 40 KiB batches: four
      {50 << 10, 110, 3},    // 500 KiB batches: the fourth would pass 2 MiB
      {300 << 10, 70, 2},    // three messages, 900 KiB a batch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    OnServer o("", {"Otra"});
    for (size_t i = 0; i < c.messages; ++i) put(o, "INBOX", big(base::Sprintf("s%d@example.com", i), c.size));
    o.seed("Otra", 1, "", "otra");
    o.start();
    auto w = o.f->worker(o.id);
    size_t mark = o.relay->mark();
    std::atomic<int> fetches{0};
    std::thread job;
    store::Folder otra = o.folder("Otra");
    o.relay->inject = [&](const std::string&, const std::string& line) -> std::optional<std::string> {
      // Queued while the first batch is asked for: it runs once that step
      // ended, after the FETCHes it sent ahead.
      if (line.starts_with("UID FETCH") && line.find("BODY.PEEK[]") != std::string::npos && ++fetches == 1) {
        job = std::thread([&] {
          EXPECT_TRUE(w->doJob([&](Conn& conn) {
            EXPECT_TRUE(conn.fetchRaw({1}, otra));
            return base::Status();
          }));
        });
        until([&] { return w->jobs.Offers() > 0; });
      }
      return std::nullopt;
    };
    ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
    Engine::signal(w->kick);
    until([&] { return fetched(o.stored("INBOX")) == c.messages; });
    job.join();
    auto cmds = o.relay->session(mark);
    size_t bodies = 0;
    for (const auto& cmd : cmds) {
      if (cmd.starts_with("SELECT") && cmd.find("Otra") != std::string::npos) break;
      bodies += cmd.starts_with("UID FETCH") && cmd.find("BODY.PEEK[]") != std::string::npos;
    }
    EXPECT_EQ(bodies, 1 + c.ahead) << ::testing::PrintToString(cmds);
  }
}

TEST(Offline, AFetchInFlightDroppedByAStepIsReadBeforeTheNextCommand) {
  // Streamed replies (above the size the client reads whole): one left
  // unread would hold up every reply behind it.
  const size_t kSize = 300 << 10;
  std::atomic<bool> dropped{false};
  std::atomic<int> answered{0};
  OnServer o("", {}, [&](Timings& t) {
    auto before = t.OnWorker;
    t.OnWorker = [&, before](Worker& w) {
      if (before) before(w);
      // A step that gives up the batch it sent for (as a failing step
      // does), then a command of a job on the same connection.
      w.offlineStep = [&](Conn& c) -> base::Result<bool> {
        auto r = engine::offlineStep(c);
        if (!c.ahead || dropped.exchange(true)) return r;
        (void)c.takeAhead<Conn::Ahead>();
        auto noop = std::async(std::launch::async, [&c] { return c.client().Noop()->Wait(); });
        if (noop.wait_for(20s) != std::future_status::ready) c.shutdown();
        if (noop.get()) ++answered;
        return r;
      };
    };
  });
  // The newest 50 come as recent mail first; the rest offline.
  for (int i = 0; i < 60; ++i) put(o, "INBOX", big(base::Sprintf("d%d@example.com", i), kSize));
  o.start();
  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  Engine::signal(o.f->worker(o.id)->kick);
  until([&] { return fetched(o.stored("INBOX")) == 60; });
  EXPECT_TRUE(dropped);
  EXPECT_EQ(answered, 1);
  // The batch given up is fetched again, each message with its own bytes.
  for (const auto& m : o.stored("INBOX")) {
    auto bytes = o.f->e->Raw(m);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), kSize);
    EXPECT_THAT(*bytes, HasSubstr("<" + m.MessageID + ">"));
  }
}

// The relay answers the body fetches instead of Dovecot.
struct Refusing {
  OnServer o;
  std::atomic<int> asked{0};
  explicit Refusing(std::function<std::string(const std::string& tag, const std::string& line)> answer,
                    int messages = 3) {
    o.seed("INBOX", messages);
    o.relay->inject = [this, answer](const std::string& tag, const std::string& line) -> std::optional<std::string> {
      if (line.find("BODY.PEEK[]") == std::string::npos) return std::nullopt;
      std::string a = answer(tag, line);
      if (a.empty()) return std::nullopt;
      ++asked;
      return a;
    };
  }
};

TEST(Offline, ARefusedBatchIsMarkedAndNotAskedAgain) {
  Refusing r([](const std::string& tag, const std::string&) { return tag + " NO cannot read these\r\n"; });
  r.o.start();
  EXPECT_EQ(r.asked, 1);
  EXPECT_EQ(fetched(r.o.stored("INBOX")), 3u);
  Engine::signal(r.o.f->worker(r.o.id)->kick);
  r.o.idle();
  EXPECT_EQ(r.asked, 1);
  auto errors = r.o.f->e->Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors.back().Text, HasSubstr("cannot read these"));
}

TEST(Offline, AQuotaReportRestsTheDownloadsForAnHour) {
  for (std::string text : {"OVERQUOTA", "OverQuota", "overquota"}) {
    SCOPED_TRACE(text);
    std::atomic<bool> refuse{true};
    Refusing r([&](const std::string& tag, const std::string&) {
      return refuse ? tag + " NO [LIMIT] Mailbox " + text + " for today\r\n" : std::string();
    });
    r.o.start();
    EXPECT_EQ(r.asked, 1);
    // Nothing marked: the messages wait for the rest to end.
    EXPECT_EQ(fetched(r.o.stored("INBOX")), 0u);
    auto w = r.o.f->worker(r.o.id);
    EXPECT_EQ(w->restUntil(), r.o.f->clock.Now() + 1h);
    auto errors = r.o.f->e->Errors();
    ASSERT_FALSE(errors.empty());
    std::string at = r.o.f->wall.Now().Add(1h).Local().Format("15:04");
    EXPECT_THAT(errors.back().Text,
                ::testing::StartsWith("el servidor ha limitado la cuenta por exceso de uso; Ostrel lo intentará de "
                                      "nuevo a las " + at + " ("));
    // The session stays up, and after the hour the downloads come back.
    refuse = false;
    r.o.f->clock.Advance(1h);
    Engine::signal(w->kick);
    until([&] { return fetched(r.o.stored("INBOX")) == 3; });
  }
}

TEST(Offline, PiecesWithoutEndAreCutOff) {
  // 1.5 MiB: recent mail, fetched in pieces; the relay answers every piece full.
  OnServer o;
  const int64_t kPiece = 1 << 20;
  put(o, "INBOX", big("endless@example.com", static_cast<size_t>(kPiece + kPiece / 2)));
  std::atomic<int> pieces{0};
  o.relay->inject = [&](const std::string& tag, const std::string& line) -> std::optional<std::string> {
    size_t at = line.find("BODY.PEEK[]<");
    if (at == std::string::npos) return std::nullopt;
    ++pieces;
    std::string offset = line.substr(at + 12, line.find('.', at + 12) - at - 12);
    return "* 1 FETCH (UID 1 BODY[]<" + offset + "> {1048576}\r\n" + std::string(static_cast<size_t>(kPiece), 'z') +
           ")\r\n" + tag + " OK done\r\n";
  };
  o.start();
  // Cut off past the size plus one piece: three pieces, then a refusal.
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(fetched(o.stored("INBOX")), 1u);
  EXPECT_FALSE(o.f->e->isCached(o.stored("INBOX")[0]));
  auto errors = o.f->e->Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors.back().Text, HasSubstr("the server sent more of the message than its size"));
  // A refusal: the session stayed up and signed in once.
  EXPECT_EQ(countWith(o.relay->session(0), "LOGIN"), 1u);
}

bool isBodyFetch(const std::string& line) {
  return line.starts_with("UID FETCH") && line.find("BODY.PEEK[]") != std::string::npos;
}

// The relay holds back the reply to the second body FETCH until the third
// is asked for (at most a few seconds): a worker with one FETCH in flight
// never asks for the third before it read the second. Meanwhile a job
// deletes a message of the second batch and moves one of the third.
TEST(Offline, TheNextBatchesAreAskedForTogetherAndAJobsChangesWin) {
  OnServer o("", {"Otra"}, [](Timings& t) {
    auto before = t.OnWorker;
    t.OnWorker = [before](Worker& w) {
      if (before) before(w);
      // Everything comes through the offline steps, none as recent mail.
      w.bodyStep = [](Conn&) { return base::Result<bool>(false); };
    };
  });
  o.seed("INBOX", 40);
  o.start();
  auto inbox = o.stored("INBOX");
  ASSERT_EQ(inbox.size(), 40u);

  // What the relay's hooks share with the test. The relay can still run
  // them while the engine stops after the test's last line, so they keep it
  // alive themselves rather than pointing into this frame.
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> fetches;  // mu: the body FETCHes
    std::vector<uint32_t> asked;       // mu: their UIDs in INBOX, in the order asked for
    std::string secondTag, in;         // mu
    bool thirdBeforeSecondAnswered = false;
    std::thread job;  // mu
  };
  auto seen = std::make_shared<Seen>();
  o.relay->inject = [seen, &o](const std::string& tag, const std::string& line) -> std::optional<std::string> {
    auto& [mu, cv, fetches, asked, secondTag, in, thirdBeforeSecondAnswered, job] = *seen;
    std::lock_guard lock(mu);
    if (line.starts_with("SELECT")) in = line;
    if (!isBodyFetch(line)) return std::nullopt;
    fetches.push_back(line);
    if (in.find("INBOX") != std::string::npos) {
      for (uint32_t u : uidsOf(line)) asked.push_back(u);
    }
    if (fetches.size() == 2) secondTag = tag;
    if (fetches.size() == 3) {
      // Both batches in flight: the job runs once the step reads them.
      auto second = uidsOf(fetches[1]), third = uidsOf(fetches[2]);
      job = std::thread([&o, gone = second.back(), moved = third.front()] {
        auto byUID = [&](uint32_t uid) {
          for (const auto& m : o.stored("INBOX")) {
            if (m.UID == uid) return m.ID;
          }
          ADD_FAILURE() << "no message with UID " << uid;
          return int64_t{0};
        };
        EXPECT_TRUE(o.f->e->Delete({byUID(gone)}));
        EXPECT_TRUE(o.f->e->Move({byUID(moved)}, o.folder("Otra").ID));
      });
    }
    cv.notify_all();
    return std::nullopt;
  };
  o.relay->rewrite = [seen](const std::string& line) {
    auto& [mu, cv, fetches, asked, secondTag, in, thirdBeforeSecondAnswered, job] = *seen;
    std::unique_lock lock(mu);
    if (!secondTag.empty() && line.starts_with(secondTag + " ")) {
      thirdBeforeSecondAnswered = cv.wait_for(lock, 5s, [&] { return fetches.size() >= 3; });
    }
    return line;
  };
  auto& [mu, cv, fetches, asked, secondTag, in, thirdBeforeSecondAnswered, job] = *seen;
  ASSERT_TRUE(o.f->st->SetSetting("offline", "all"));
  Engine::signal(o.f->worker(o.id)->kick);
  until([&] {
    auto inNow = o.stored("INBOX");
    auto otra = o.stored("Otra");
    size_t n = 0;
    for (const auto& m : inNow) n += m.BodyFetched;
    // The move answered: its row has the server's UID and its file.
    return inNow.size() == 38 && n == 38 && otra.size() == 1 && otra[0].BodyFetched &&
           !store::HasProvisionalUID(otra[0]) && o.f->e->isCached(otra[0]);
  });
  {
    std::unique_lock lock(mu);
    std::thread j = std::move(job);
    lock.unlock();
    if (j.joinable()) j.join();
  }

  // Newest first, each message of INBOX asked for once (a FETCH's set is
  // written lowest first). Copied out: the relay takes the lock too.
  std::vector<uint32_t> inboxAsked;
  std::vector<std::string> bodyFetches;
  {
    std::lock_guard lock(mu);
    inboxAsked = asked;
    bodyFetches = fetches;
    EXPECT_TRUE(thirdBeforeSecondAnswered) << ::testing::PrintToString(bodyFetches);
  }
  std::vector<uint32_t> batches;
  for (size_t i = 0; i < inboxAsked.size(); i += 10) {
    batches.push_back(*std::max_element(inboxAsked.begin() + i, inboxAsked.begin() + std::min(i + 10, inboxAsked.size())));
  }
  std::sort(inboxAsked.begin(), inboxAsked.end());
  std::vector<uint32_t> all(40);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(inboxAsked, all) << ::testing::PrintToString(bodyFetches);
  EXPECT_EQ(batches, (std::vector<uint32_t>{40, 30, 20, 10})) << ::testing::PrintToString(bodyFetches);
  for (const auto& m : o.stored("INBOX")) {
    auto bytes = o.f->e->Raw(m);
    ASSERT_TRUE(bytes);
    EXPECT_THAT(*bytes, HasSubstr("<" + m.MessageID + ">"));
  }
  auto otra = o.stored("Otra");
  ASSERT_EQ(otra.size(), 1u);
  EXPECT_TRUE(o.f->e->isCached(otra[0]));
  auto bytes = o.f->e->Raw(otra[0]);
  ASSERT_TRUE(bytes);
  EXPECT_THAT(*bytes, HasSubstr("<" + otra[0].MessageID + ">"));
}

}  // namespace
}  // namespace ostrel::engine
