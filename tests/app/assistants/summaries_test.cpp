// The conversation summary card over the synced demo account, against tool
// doubles: a summary streamed, stored and shown again, stopped at each
// stage, reset by a new message, and nothing while the assistants are off.
#include "app/assistants/summaries.h"

#include <filesystem>

#include "app/assistants/assistants.h"
#include "app/composer/composer_ai.h"
#include "app/mail_fixture_assistant.h"
#include "base/mail_date.h"

namespace ostrel::app {
namespace {

using namespace testing;

// With these settings the card's header reads "Claude Code · sonnet": the agent gives the name and
// its model the part after the dot.
const std::vector<std::pair<std::string, std::string>> kOn = {
    {"ai", "on"}, {"ai.agent", "claude"}, {"ai.model.claude", "sonnet"}};

// The shell double and the test talk through files in the recording folder: "runs" counts starts,
// "tool.pid" holds the tool's process, "go" releases a paced double and "claude.in" is read back
// as the prompt. The double may be replaced between two runs, as the stop test does, but has to be
// in place before the run that uses it.
class Summaries : public ai::testing::ToolTest {
 protected:
  // The claude double, counting its runs.
  void claude(const std::string& body) { tool("claude", "echo x >> '" + rec + "/runs'\n" + body); }
  // A double that writes a first part, waits for the file "go", then ends.
  void paced(const std::string& first, const std::string& rest) {
    // The process number is written before any text, so once the first part shows on the card the
    // pid file is there to read. The loop looks for "go" every 20 ms, and the closing result
    // carries both parts joined. The texts sit inside single quotes of the shell, so they must not
    // contain one.
    claude("echo $$ > '" + rec + "/tool.pid'\necho '" + delta(first) + "'\nwhile [ ! -e '" + rec +
                       "/go' ]; do sleep 0.02; done\necho '" + delta(rest) + "'\necho '" + result(first + rest) + "'");
  }
  // Just the file's existence matters. It is not removed afterwards, so a later paced double in
  // the same test would not pause.
  void go() { ai::testing::writeFile(rec + "/go", ""); }
  // Each start appends "x" and a newline, two bytes: three starts leave 6 bytes, hence 3. The line
  // is written before the double's body, so runs that are stopped or fail count too.
  int runs() { return static_cast<int>(readFile(rec + "/runs").size() / 2); }
  // The card's text; empty while it shows none.
  static std::string cardText(AssistantMail& m) {
    // Empty does not mean the card is hidden: a run that has written nothing yet already has its
    // header. Tests for a hidden card look for "summary/header" instead.
    return m.f.h.Exists("summary/text") ? m.f.h.Text("summary/text") : "";
  }
  static void shots(AssistantMail& m, const std::string& name) {
    const std::string dir = OSTREL_APP_SHOT_DIR;
    std::filesystem::create_directories(dir);
    // The flush lets the new theme reach the card before the picture is taken. "running" gives
    // summary-running-light.png and summary-running-dark.png; the check is that they were saved,
    // not how they look.
    for (bool dark : {false, true}) {
      m.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      m.f.h.Flush();
      EXPECT_TRUE(m.f.h.Screenshot(dir + "/summary-" + name + (dark ? "-dark.png" : "-light.png")));
    }
    m.f.h.SetTheme(ui::Theme::Light());
  }
};

TEST(SummaryKey, MessageIDElseStoreID) {
  store::Message m;
  m.ID = 42;
  EXPECT_EQ(summaryKey(m), "id:42");
  m.MessageID = "<a@b>";
  EXPECT_EQ(summaryKey(m), "<a@b>");
  // An empty model drops the separator as well, and a kind without a known name is shown as it is.
  EXPECT_EQ(agentLabel("claude", "sonnet"), "Claude Code · sonnet");
  EXPECT_EQ(agentLabel("claude", ""), "Claude Code");
  EXPECT_EQ(agentLabel("gemini", ""), "gemini");
}

TEST_F(Summaries, StreamedStoredAndShownAgainFromTheStore) {
  paced("El equipo revisa", " el plan del tercer trimestre.");
  AssistantMail m(kOn);
  App& a = m.a();
  int64_t thread = m.openRoadmap();
  // A conversation's summary is filed under the key of its last message, so the same key finds it
  // in the store below.
  const std::string key = summaryKey(a.reader.messages.Peek().back());
  EXPECT_FALSE(m.f.h.Exists("summary/header"));

  a.assistants->summary.summarize(true);
  ASSERT_TRUE(m.f.until([&] { return cardText(m) == "El equipo revisa"; }));
  EXPECT_TRUE(a.assistants->summary.running.Peek());
  EXPECT_EQ(m.f.h.Text("summary/header/agent"), "Claude Code · sonnet");
  // The double is still waiting for "go", so the first run is certain to be under way; the count
  // of 1 further down shows that this call started nothing.
  a.assistants->summary.summarize(true);  // one runs already: nothing
  shots(m, "running");
  go();
  ASSERT_TRUE(m.f.until([&] { return !a.assistants->summary.running.Peek(); }));
  EXPECT_EQ(cardText(m), "El equipo revisa el plan del tercer trimestre.");
  EXPECT_EQ(runs(), 1);
  // The prompt carried the conversation, the user's own messages as «Tú».
  std::string in = readFile(rec + "/claude.in");
  EXPECT_NE(in.find("Q3 roadmap review"), std::string::npos);
  shots(m, "done");
  // Polled because the card ending its run does not by itself say that the store already has the
  // text.
  ASSERT_TRUE(m.f.until([&] {
    auto s = a.Store()->Summary(key);
    return s && s->Text == "El equipo revisa el plan del tercer trimestre." && s->Agent == "Claude Code · sonnet";
  }));

  // Reopened, the card comes back from the store without a new run.
  a.reader.close();
  m.f.h.Flush();
  EXPECT_FALSE(m.f.h.Exists("summary/header"));
  EXPECT_EQ(a.assistants->summary.key, "");
  a.reader.open(thread);
  ASSERT_TRUE(m.f.until([&] { return cardText(m) == "El equipo revisa el plan del tercer trimestre."; }));
  EXPECT_EQ(m.f.h.Text("summary/header/agent"), "Claude Code · sonnet");
  EXPECT_FALSE(a.assistants->summary.running.Peek());

  // Hidden by the card's own button; the menu command runs it again.
  m.f.h.Click("summary/header/close");
  EXPECT_FALSE(m.f.h.Exists("summary/header"));
  EXPECT_FALSE(a.assistants->summary.shown.Peek());
}

TEST_F(Summaries, AFailureShowsTheToolsErrorAndIsNotStored) {
  // What the tool writes to its error output, with a failing exit code, becomes the card's error
  // after the tool's name.
  claude("echo 'Sesión caducada' >&2\nexit 1");
  AssistantMail m(kOn);
  App& a = m.a();
  m.openRoadmap();
  const std::string key = summaryKey(a.reader.messages.Peek().back());
  a.assistants->summary.Summarize();
  ASSERT_TRUE(m.f.until([&] { return m.f.h.Exists("summary/error"); }));
  EXPECT_EQ(m.f.h.Text("summary/error"), "Claude Code: Sesión caducada");
  EXPECT_TRUE(m.f.h.Exists("summary/header/again"));
  shots(m, "failed");
  // Either no entry or one with an empty text counts as nothing stored.
  auto s = a.Store()->Summary(key);
  EXPECT_TRUE(!s || s->Text.empty());
}

TEST_F(Summaries, StoppedBeforeTheFirstTextHidesMidwayKeepsTheText) {
  claude("echo $$ > '" + rec + "/tool.pid'\nsleep 300");
  AssistantMail m(kOn);
  App& a = m.a();
  m.openRoadmap();
  const std::string key = summaryKey(a.reader.messages.Peek().back());
  a.assistants->summary.summarize(true);
  // Waiting for the pid makes sure the stop hits a running tool, not the earlier stage where the
  // messages are still being read.
  ASSERT_TRUE(m.f.until([&] { return pidIn(rec + "/tool.pid") > 0; }));
  m.f.h.Click("summary/header/stop");
  ASSERT_TRUE(m.f.until([&] { return !a.assistants->summary.running.Peek(); }));
  EXPECT_FALSE(m.f.h.Exists("summary/header"));
  EXPECT_TRUE(goneSoon(pidIn(rec + "/tool.pid")));

  // Without this, the last check could be satisfied by the first run's process, already gone.
  std::filesystem::remove(rec + "/tool.pid");
  // "go" is never written here, so the tool cannot finish by itself and its end comes from the
  // stop.
  paced("Maya propone", " retrasar el lanzamiento.");
  a.assistants->summary.summarize(true);
  ASSERT_TRUE(m.f.until([&] { return cardText(m) == "Maya propone"; }));
  m.f.h.Click("summary/header/stop");
  ASSERT_TRUE(m.f.until([&] { return !a.assistants->summary.running.Peek(); }));
  EXPECT_EQ(cardText(m), "Maya propone");
  EXPECT_TRUE(goneSoon(pidIn(rec + "/tool.pid")));
  m.f.h.Flush();
  // The partial text stays on the card but must not be stored as if it were the whole summary.
  auto s = a.Store()->Summary(key);
  EXPECT_TRUE(!s || s->Text.empty());
}

TEST_F(Summaries, StoppedWhileTheMessagesAreReadEndsAtOnce) {
  claude("echo '" + result("Resumen nuevo.") + "'");
  AssistantMail m(kOn);
  App& a = m.a();
  m.openRoadmap();
  // The messages are read on a task of its own: stopping before its answer
  // comes ends the run at once, and a new one may start straight away.
  a.assistants->summary.summarize(true);
  ASSERT_TRUE(a.assistants->summary.cancel);
  a.assistants->summary.cancel();
  // Checked with no flush or wait in between: cancelling has to change the state before it
  // returns.
  EXPECT_FALSE(a.assistants->summary.running.Peek());
  EXPECT_FALSE(a.assistants->summary.shown.Peek());
  a.assistants->summary.summarize(true);
  EXPECT_TRUE(a.assistants->summary.running.Peek());
  ASSERT_TRUE(m.f.until([&] { return !a.assistants->summary.running.Peek(); }));
  EXPECT_EQ(cardText(m), "Resumen nuevo.");
  EXPECT_EQ(runs(), 1);  // the stopped run never reached the tool
}

TEST_F(Summaries, AStoredSummaryArrivingAfterANewRunIsNotShown) {
  paced("Escribiendo", " de nuevo.");
  AssistantMail m(kOn);
  App& a = m.a();
  // Stored before the conversation's summary is read; its read is still
  // under way when the run starts.
  const std::string key = m.openRoadmapSummarized("Resumen antiguo.");
  ASSERT_FALSE(key.empty());
  // Invalidating first makes the request read the store again, and no flush comes before the run
  // starts, so the old text can only arrive once the run has begun.
  a.mailQueries.summaryQuery->Invalidate(key);
  a.assistants->summary.request(key);
  a.assistants->summary.summarize(true);
  ASSERT_TRUE(m.f.until([&] { return cardText(m) == "Escribiendo"; }));
  // Gives the late answer its chance to land. The double is held at its first part, so any other
  // text on the card would be the stored one.
  m.f.h.Flush();
  EXPECT_EQ(cardText(m), "Escribiendo");
  go();
  ASSERT_TRUE(m.f.until([&] { return !a.assistants->summary.running.Peek(); }));
  EXPECT_EQ(cardText(m), "Escribiendo de nuevo.");
}

TEST_F(Summaries, ANewMessageInTheConversationCancelsTheRunAndResets) {
  paced("Tom está de acuerdo", " con el retraso.");
  AssistantMail m(kOn);
  App& a = m.a();
  m.openRoadmap();
  // A copy, since the reload below replaces the reader's messages.
  const store::Message latest = a.reader.messages.Peek().back();
  a.assistants->summary.summarize(true);
  ASSERT_TRUE(m.f.until([&] { return cardText(m) == "Tom está de acuerdo"; }));

  // In-Reply-To and References name the last message, which puts the new one in the same
  // conversation and takes it from four messages to five.
  std::string raw =
      "From: Tom <tom@northwind.example>\r\nTo: alex@ostrel.example\r\nSubject: Re: Q3 roadmap review\r\n"
      "Message-ID: <q3-roadmap-late@northwind.example>\r\nIn-Reply-To: " +
      latest.MessageID + "\r\nReferences: " + latest.MessageID +
      "\r\nDate: " + base::FormatMailDate(base::Time::Now()) + "\r\n\r\nUna cosa más.\r\n";
  ASSERT_TRUE(m.sendToMe(raw));
  ASSERT_TRUE(m.reloadUntil([&] { return a.reader.messages.Peek().size() == 5; }));
  m.f.h.Flush();
  EXPECT_FALSE(a.assistants->summary.running.Peek());
  EXPECT_FALSE(m.f.h.Exists("summary/header"));
  // The card has moved on to the new last message, under which no summary is stored.
  EXPECT_EQ(a.assistants->summary.key, summaryKey(a.reader.messages.Peek().back()));
  EXPECT_TRUE(goneSoon(pidIn(rec + "/tool.pid")));
}

TEST_F(Summaries, OffHidesTheCardAndTheCommandsDoNothing) {
  claude("echo '" + result("No debería.") + "'");
  // The agent is set, so the switch alone is what keeps the card away.
  AssistantMail m(Settings{{"ai", "off"}, {"ai.agent", "claude"}});
  App& a = m.a();
  ASSERT_FALSE(m.openRoadmapSummarized("Guardado.").empty());
  const int64_t thread = a.reader.thread.Peek();
  // Reopening gives the card an occasion to load the stored summary, which it must pass up while
  // off.
  a.reader.close();
  a.reader.open(thread);
  ASSERT_TRUE(m.f.until([&] { return a.reader.messages.Peek().size() == 4; }));
  a.assistants->summary.Summarize();
  a.assistants->summary.summarize(true);
  m.f.h.Flush();
  EXPECT_FALSE(m.f.h.Exists("summary/header"));
  EXPECT_FALSE(a.assistants->summary.running.Peek());
  EXPECT_EQ(runs(), 0);
  EXPECT_EQ(a.assistants->summary.openKey(), "");

  // Switched on, the stored one shows; off again, it goes.
  a.setPref("ai", true);
  ASSERT_TRUE(m.f.until([&] { return cardText(m) == "Guardado."; }));
  a.setPref("ai", false);
  m.f.h.Flush();
  EXPECT_FALSE(m.f.h.Exists("summary/header"));
}

}  // namespace
}  // namespace ostrel::app
