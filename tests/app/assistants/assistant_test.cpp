// Assistant runs over the application against tool doubles: the streamed
// answer in order on the caller's queue, the time limit, cancelling,
// shutdown's bounded wait, the user's own addresses and the companion
// program among the resources.
#include "app/assistants/assistant.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "app/assistants/assistants.h"
#include "app/mail_fixture_assistant.h"
#include "base/duration_text.h"
#include "base/strings.h"

namespace ostrel::app {
namespace {

using namespace testing;

class Assistant : public ai::testing::ToolTest {
 protected:
  struct Seen {
    std::vector<std::string> events;  // "partial:…", "done:…", "error:…"
    int posts = 0;
    bool offThread = false;  // a callback ran off the UI thread
  };

  // askAI with a poster that counts what goes through it; the callbacks
  // note what they were given and on which thread.
  base::CancelFunc ask(App& a, Seen& seen) {
    auto ui = std::this_thread::get_id();
    return a.assistants->runner.ask(
        "", "p",
        [&seen](std::function<void()> fn) {
          ++seen.posts;
          ui::PostToUI()(std::move(fn));
        },
        [&seen, ui](const std::string& t) {
          seen.offThread |= std::this_thread::get_id() != ui;
          seen.events.push_back("partial:" + t);
        },
        [&seen, ui](const base::Result<std::string>& r) {
          seen.offThread |= std::this_thread::get_id() != ui;
          seen.events.push_back(r ? "done:" + *r : "error:" + r.error().Text());
        });
  }
  static bool finished(const Seen& s) {
    return !s.events.empty() && s.events.back().rfind("partial:", 0) != 0;
  }
  App& claude(testing::Fixture& f) {
    App& a = f.make();
    a.persistSetting("ai.agent", "claude");
    return a;
  }
};

TEST_F(Assistant, PartialTextsInOrderThenDoneOnce) {
  tool("claude", prints({delta("Hola"), delta(" mundo"), result("Hola mundo.")}));
  testing::Fixture f;
  App& a = claude(f);
  Seen seen;
  ask(a, seen);
  ASSERT_TRUE(f.until([&] { return finished(seen) && a.assistants->runner.runs->tasks.Running() == 0; }));
  f.h.Flush();
  EXPECT_EQ(seen.events, (std::vector<std::string>{"partial:Hola", "partial:Hola mundo", "partial:Hola mundo.",
                                                   "done:Hola mundo."}));
  EXPECT_EQ(seen.posts, 4);  // everything came through the caller's poster
  EXPECT_FALSE(seen.offThread);
  // The run asked the tool in the data folder's "ai" folder.
  EXPECT_EQ(base::TrimSpace(ai::testing::readFile(rec + "/claude.pwd")), f.dataDir() + "/ai");
}

TEST_F(Assistant, TimeLimitIsReportedWithTheToolsNameAndLogged) {
  tool("claude", "sleep 300");
  testing::Fixture f;
  App& a = claude(f);
  EXPECT_EQ(base::DurationText(a.assistants->runner.limit), "3m0s");  // the limit as the message writes it
  a.assistants->runner.limit = 1s;
  Seen seen;
  ask(a, seen);
  f.clock.Advance(1s);  // the limit runs on the application's clock
  ASSERT_TRUE(f.until([&] { return finished(seen); }));
  EXPECT_EQ(seen.events, std::vector<std::string>{"error:Claude Code no ha respondido en 1s"});
  EXPECT_TRUE(f.logged("ai claude: Claude Code no ha respondido en 1s"));
}

TEST_F(Assistant, FailuresReachDoneAndTheLog) {
  tool("codex", "echo 'sin cuenta' >&2\nexit 3");
  testing::Fixture f;
  App& a = f.make();
  a.persistSetting("ai.agent", "codex");
  Seen seen;
  ask(a, seen);
  ASSERT_TRUE(f.until([&] { return finished(seen); }));
  EXPECT_EQ(seen.events, std::vector<std::string>{"error:Codex: sin cuenta"});
  EXPECT_TRUE(f.logged("ai codex: Codex: sin cuenta"));

  // A kind outside the four is the runner's to refuse.
  a.persistSetting("ai.agent", "gemini");
  seen = {};
  ask(a, seen);
  ASSERT_TRUE(f.until([&] { return finished(seen); }));
  EXPECT_EQ(seen.events, std::vector<std::string>{"error:gemini no está instalado"});
}

TEST_F(Assistant, CancelledRunReachesDoneUnloggedAndItsProcessesAreGone) {
  tool("claude", "echo $$ > '" + rec + "/tool.pid'\nsleep 300 &\necho $! > '" + rec + "/child.pid'\necho '" +
                     delta("Empiezo") + "'\nwait");
  testing::Fixture f;
  App& a = claude(f);
  Seen seen;
  base::CancelFunc cancel = ask(a, seen);
  ASSERT_TRUE(f.until([&] { return !seen.events.empty(); }));
  cancel();
  cancel();  // harmless
  ASSERT_TRUE(f.until([&] { return finished(seen); }));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"partial:Empiezo", "error:context canceled"}));
  for (const char* p : {"tool.pid", "child.pid"}) {
    int pid = pidIn(rec + "/" + p);
    ASSERT_GT(pid, 0) << p;
    EXPECT_TRUE(goneSoon(pid)) << p;
    if (!goneSoon(pid)) ::kill(pid, SIGKILL);
  }
  std::lock_guard l(f.mu);
  for (const auto& line : f.lines) EXPECT_EQ(line.find("ai claude"), std::string::npos) << line;
}

TEST_F(Assistant, StopGivesUpOnAToolThatIgnoresTheStop) {
  // TERM is ignored by the tool and its children, so only the kill after the
  // runner's 2 s grace ends them: shutdown must not wait that long.
  tool("claude", "trap '' TERM\necho $$ > '" + rec + "/tool.pid'\nwhile :; do sleep 1; done");
  testing::Fixture f;
  App& a = claude(f);
  a.assistants->runner.stopWait = 200ms;
  Seen seen;
  ask(a, seen);
  ASSERT_TRUE(f.until([&] { return pidIn(rec + "/tool.pid") > 0; }));
  auto start = std::chrono::steady_clock::now();
  a.assistants->runner.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(a.assistants->runner.runs->tasks.Running(), 1);  // left behind, not waited for
  EXPECT_TRUE(f.logged("quit without waiting for the assistant"));

  // The run still ends, sent the stop, but what it posts is dropped.
  std::shared_ptr<aiRuns> runs = a.assistants->runner.runs;
  ASSERT_TRUE(f.until([&] { return runs->tasks.Running() == 0; }));
  f.h.Flush();
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(seen.posts, 0);
  EXPECT_TRUE(goneSoon(pidIn(rec + "/tool.pid")));
}

TEST_F(Assistant, StopWithNothingEverRunReturnsAtOnceAndLaterRunsAreCancelled) {
  tool("claude", prints({result("no debería")}));
  testing::Fixture f;
  App& a = claude(f);
  auto start = std::chrono::steady_clock::now();
  a.assistants->runner.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(a.assistants->runner.context().Ended());

  Seen seen;
  ask(a, seen);
  ASSERT_TRUE(f.until([&] { return finished(seen); }));
  EXPECT_EQ(seen.events, std::vector<std::string>{"error:context canceled"});
  EXPECT_FALSE(std::filesystem::exists(rec + "/claude.args"));  // the tool never ran
}

TEST_F(Assistant, ASecondRunWhileOneRunsIsIndependent) {
  // The first run waits; later ones answer at once.
  tool("claude", "if [ ! -e '" + rec + "/first' ]; then touch '" + rec + "/first'; sleep 300; fi\necho '" +
                     result("dos") + "'");
  testing::Fixture f;
  App& a = claude(f);
  Seen one, two;
  base::CancelFunc c1 = ask(a, one);
  ASSERT_TRUE(f.until([&] { return std::filesystem::exists(rec + "/first"); }));
  ask(a, two);
  ASSERT_TRUE(f.until([&] { return finished(two); }));
  EXPECT_EQ(two.events, (std::vector<std::string>{"partial:dos", "done:dos"}));
  EXPECT_TRUE(one.events.empty());
  c1();
  ASSERT_TRUE(f.until([&] { return finished(one); }));
  EXPECT_EQ(one.events, std::vector<std::string>{"error:context canceled"});
}

TEST_F(Assistant, OwnedEmailsAreLowerCaseAndDistinct) {
  testing::Fixture f;
  App& a = f.make();
  store::Account one, two;
  one.ID = 1;
  one.Email = "Ana@Ejemplo.ES";
  two.ID = 2;
  two.Email = "luis@otro.es";
  a.accounts.Set({one, two});
  store::Identity same, other, orphan;
  same.Email = "ana@ejemplo.es";
  other.Email = "Ventas@Ejemplo.es";
  orphan.Email = "nadie@ejemplo.es";
  a.idents.Set({{1, {same, other}}, {9, {orphan}}});
  EXPECT_EQ(a.ownedEmails(), (std::set<std::string, std::less<>>{"ana@ejemplo.es", "luis@otro.es", "ventas@ejemplo.es"}));
}

TEST_F(Assistant, FindAppleHelperAmongTheResources) {
  std::string res = tmp.file("res");
  std::string top = res + "/ostrel-apple-ai", sub = res + "/windows-amd64/ostrel-apple-ai";
  EXPECT_EQ(findAppleHelper(""), "");
  std::filesystem::create_directories(res);
  EXPECT_EQ(findAppleHelper(res), "");
  script(sub, "exit 0");
  EXPECT_EQ(findAppleHelper(res), sub);
  script(top, "exit 0");
  EXPECT_EQ(findAppleHelper(res), top);  // the top-level one wins
  EXPECT_EQ(findAppleHelper(res + "/no-such"), "");
}

}  // namespace
}  // namespace ostrel::app
