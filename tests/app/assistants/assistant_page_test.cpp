// The assistant settings page over the application, against tool doubles:
// when the tools are probed and their models loaded, the choices and hints,
// the stored settings and the connection test.
#include <filesystem>

#include "ai/tool_doubles.h"
#include "app/app_fixture.h"
#include "app/assistants/assistants.h"
#include "app/settings/settings_window.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;
using ai::testing::goneSoon;
using ai::testing::pidIn;
using ai::testing::readFile;
using ai::testing::result;

// Ends in a slash so that a row's name can be appended directly, as in kRows + "missing".
const std::string kRows = "ai-settings/Agente/rows/";

// A test first writes its program doubles with companion() or tool(), then calls make() and, if it
// needs the page alone, mount(). companion() has to come before make(), which hands over the
// helper path it finds at that moment.
class AssistantPage : public ai::testing::ToolTest {
 protected:
  // The companion double: counts its checks and reports itself switched off.
  // The application sets the path it finds when it is made, so make sets
  // this one after.
  void companion() {
    // Each run of the script appends one line to the checks file and prints an error, so the Apple
    // kind is found but reported as unavailable, with that message as the reason.
    std::string dir = tmp.file("resources");
    std::filesystem::create_directories(dir);
    helper = (tool("ostrel-apple-ai",
                            "echo x >> '" + rec + "/checks'\necho '{\"type\":\"error\",\"message\":\"Apple "
                            "Intelligence está desactivado.\"}'",
                            dir));
  }
  // Stays empty unless companion() ran; make() then sets an empty helper path.
  std::string helper;
  // Each check writes an x and a newline, two bytes, so a file of 4 bytes means 2 checks.
  int checks() { return static_cast<int>(readFile(rec + "/checks").size() / 2); }

  // The settings go into the store before the application is made, because it reads them from
  // there.
  App& make(testing::Fixture& f, std::vector<std::pair<std::string, std::string>> settings) {
    f.storeSettings(settings);
    App& a = f.make();
    ai::SetAppleHelper(helper);
    // The page's answers come through the application's queue.
    a.core()->attach(ui::PostToUI());
    return a;
  }
  void mount(testing::Fixture& f, App& a) {
    f.h.Mount([&a] { a.assistants->settings.page(); }, QSize(640, 640));
  }
  // The labels of the agent choices in the order the harness lists them, with any mark of
  // unavailability included.
  std::vector<std::string> shownAgents(ui::Harness& h) {
    std::vector<std::string> out;
    for (const auto& t : h.Texts())
      if (t.kind == "option" && t.path.find("/agent/") != std::string::npos) out.push_back(t.text);
    return out;
  }
  // The probe and the model list finish separately, and the models are unset until a list arrives,
  // so both are checked before looking inside for the kind.
  bool probedAndListed(App& a, const std::string& kind) {
    const auto& m = a.assistants->settings.models.Peek();
    return a.assistants->settings.probed.Peek() && m && m->count(kind);
  }
};

TEST_F(AssistantPage, ProbesOnlyWhileOnThenLoadsTheChosenKindsModels) {
  companion();
  tool("claude", "exit 0");
  testing::Fixture f;
  // The setting that turns the assistants on is not stored, so the page starts with them off and
  // may not run any program, even though a kind is already chosen.
  App& a = make(f, {{"ai.agent", "claude"}});
  mount(f, a);
  f.h.Flush();
  EXPECT_FALSE(a.assistants->settings.probing.Peek());
  EXPECT_FALSE(a.assistants->settings.probed.Peek());
  EXPECT_EQ(checks(), 0);
  EXPECT_FALSE(f.h.Exists(kRows + "agent"));

  // The switch stores the setting and starts the probe; the model list of the chosen kind follows
  // from it.
  f.h.Click("ai-settings/ai/switch");
  EXPECT_EQ(a.settingsValues.Peek().Values.at("ai"), "on");
  ASSERT_TRUE(f.until([&] { return probedAndListed(a, "claude"); }));
  EXPECT_FALSE(a.assistants->settings.probing.Peek());
  EXPECT_EQ(checks(), 1);
  // The first entry stands for no model of one's own and is stored as an empty string.
  EXPECT_EQ(a.assistants->settings.models.Peek()->at("claude"),
            (std::vector<std::string>{"El del programa", "haiku", "sonnet", "opus", "fable"}));
  // Only claude has a working double. Codex and OpenCode have none, and the companion answers with
  // an error.
  EXPECT_EQ(shownAgents(f.h), (std::vector<std::string>{"Apple Intelligence (no disponible)", "Claude Code",
                                                         "Codex (no disponible)", "OpenCode (no disponible)"}));
  EXPECT_EQ(f.h.Text(kRows + "model/combo"), "El del programa");
  EXPECT_FALSE(f.h.Exists(kRows + "missing"));

  // Unavailable kinds: their hint, and no model list asked for.
  struct Case {
    const char* kind;
    const char* hint;
  };
  // Apple's hint is the message its companion printed; the other two are fixed instructions for
  // installing the program.
  const Case cases[] = {
      {"apple", "Apple Intelligence está desactivado."},
      {"codex", "Instálalo con «brew install codex» y entra con tu cuenta en Terminal con «codex»."},
      {"opencode", "Instálalo desde https://opencode.ai y configura un proveedor con «opencode auth login»."},
  };
  for (const auto& c : cases) {
    a.assistants->settings.setAISetting("ai.agent", c.kind);
    f.h.Flush();
    EXPECT_NE(f.h.Text(kRows + "missing").find(c.hint), std::string::npos) << c.kind;
    // Neither loading nor loaded: an unavailable kind must not even start a request for its
    // models.
    EXPECT_FALSE(a.assistants->settings.loading.Peek().count(c.kind)) << c.kind;
    EXPECT_FALSE(a.assistants->settings.models.Peek()->count(c.kind)) << c.kind;
  }
  // Back to a kind whose list is known: nothing is asked again.
  a.assistants->settings.setAISetting("ai.agent", "claude");
  f.h.Flush();
  EXPECT_TRUE(a.assistants->settings.loading.Peek().empty());
  EXPECT_FALSE(f.h.Exists(kRows + "missing"));

  // Off and on again: the probe's answer is kept.
  a.setPref("ai", false);
  f.h.Flush();
  a.setPref("ai", true);
  f.h.Flush();
  // Still the single check from the first time the switch was turned on.
  EXPECT_EQ(checks(), 1);
}

TEST_F(AssistantPage, TextsOfTheChoices) {
  // Each kind maps to the error its check gave, or to nothing when the kind can be used.
  data::AgentChecks checks = {{"apple", base::Error("no hay")}, {"claude", base::Error("falta")},
                              {"codex", std::nullopt}, {"opencode", std::nullopt}};
  EXPECT_EQ(unavailableText("claude", checks),
            "Instálalo desde https://claude.com/product/claude-code y entra con tu cuenta en Terminal con «claude».");
  // Apple shows the error's own text, while claude above ignores its "falta" in favour of the
  // fixed instructions.
  EXPECT_EQ(unavailableText("apple", checks), "no hay");
  EXPECT_EQ(unavailableText("codex", checks), "");
  EXPECT_EQ(unavailableText("claude", std::nullopt), "");  // before the probe
  // A kind with no entry among the checks has nothing to report.
  EXPECT_EQ(unavailableText("gemini", checks), "");

  // Apple has no wording of its own here and gets the same hint as opencode.
  const std::pair<const char*, const char*> hints[] = {
      {"codex", "Los modelos de tu cuenta de ChatGPT."},
      {"claude", "Haiku es el más rápido; Sonnet y Opus escriben mejor."},
      {"opencode", "Proveedor y modelo, de los que tengas configurados en OpenCode."},
      {"apple", "Proveedor y modelo, de los que tengas configurados en OpenCode."},
  };
  for (const auto& [kind, hint] : hints) EXPECT_EQ(modelHint(kind), hint) << kind;

  // A stored kind outside the four is offered last, as stored.
  auto opts = agentOptions("gemini", std::nullopt);
  // Four known kinds plus the stored one. Without checks no label carries the mark of
  // unavailability.
  ASSERT_EQ(opts.size(), 5u);
  EXPECT_EQ(opts[0].Label, "Apple Intelligence");
  EXPECT_EQ(opts[4].Value, "gemini");
  EXPECT_EQ(opts[4].Label, "gemini");
  // codex is already one of the four, so nothing is added.
  EXPECT_EQ(agentOptions("codex", checks).size(), 4u);

  // 58 letters and two ñ make 60 characters but 62 bytes in UTF-8, so a limit counted in bytes
  // would cut this text and fail the next checks.
  const std::string sixty = std::string(58, 'a') + "ññ";
  EXPECT_EQ(testLine(4.2, "listo"), "Responde en 4.2 s: «listo»");
  EXPECT_EQ(testLine(0.04, sixty), "Responde en 0.0 s: «" + sixty + "»");
  // A 61st character is dropped and replaced by the ellipsis. The time 12.25 lies exactly between
  // two tenths and comes out as 12.2.
  EXPECT_EQ(testLine(12.25, sixty + "ü"), "Responde en 12.2 s: «" + sixty + "…»");
}

TEST_F(AssistantPage, ModelAndEffortChoicesAreStored) {
  tool("claude", "exit 0");
  testing::Fixture f;
  App& a = make(f, {{"ai.agent", "claude"}, {"ai", "on"}, {"ai.model.claude", "opus"}});
  // Filled in by the mounted function, so the test can call the same getters and callbacks that
  // the controls use.
  render::AISettingsView<std::string> v;
  f.h.Mount([&] {
    v = a.assistants->settings.view();
    render::AISettings(v);
  });
  ASSERT_TRUE(f.until([&] { return probedAndListed(a, "claude"); }));
  EXPECT_EQ(f.h.Text(kRows + "model/combo"), "opus");
  EXPECT_EQ(f.h.Text(kRows + "effort/choice"), "Bajo");  // the default effort

  // The label is translated into the empty string for storage, and the empty string is shown as
  // the label again.
  v.SelectModel("El del programa");
  f.h.Flush();
  EXPECT_EQ(a.settingsValues.Peek().Values.at("ai.model.claude"), "");
  EXPECT_EQ(f.h.Text(kRows + "model/combo"), "El del programa");
  v.SelectEffort("high");
  f.h.Flush();
  EXPECT_EQ(f.h.Text(kRows + "effort/choice"), "Alto");
  // The values in memory change first and the store is waited for. The fallback "x" tells a stored
  // empty model from one that was never written.
  ASSERT_TRUE(f.until([&] {
    return a.Store()->Setting("ai.model.claude", "x") == "" && a.Store()->Setting("ai.effort", "") == "high";
  }));

  // Each kind has its own model; only two take an effort.
  v.SelectModel("sonnet");
  // opencode has no stored model, so it shows the program's default, and its effort reads as
  // empty. The choices made for claude are kept and return with it: sonnet and high.
  v.SelectAgent("opencode");
  f.h.Flush();
  EXPECT_EQ(v.Model(), "El del programa");
  EXPECT_EQ(v.Effort(), "");
  EXPECT_FALSE(f.h.Exists(kRows + "effort"));
  v.SelectAgent("claude");
  f.h.Flush();
  EXPECT_EQ(v.Model(), "sonnet");
  EXPECT_EQ(v.Effort(), "high");
}

TEST_F(AssistantPage, ConnectionTest) {
  // The double answers once the test lets it, so the clock can move first.
  tool("claude", "while [ ! -e '" + rec + "/go' ]; do sleep 0.02; done\necho '" + result("listo") + "'");
  testing::Fixture f;
  App& a = make(f, {{"ai.agent", "claude"}, {"ai", "on"}});
  mount(f, a);
  f.h.Click(kRows + "test/run");
  // Already set when the click returns, while the double is still waiting for its file.
  EXPECT_TRUE(a.assistants->settings.testing.Peek());
  EXPECT_TRUE(f.h.Exists(kRows + "test/testing"));
  // The elapsed time comes from the fake clock, so moving it by 4200 ms before the answer gives
  // exactly 4.2 s, however long the program really takes.
  f.clock.Advance(4200ms);
  ai::testing::writeFile(rec + "/go", "");
  ASSERT_TRUE(f.until([&] { return !a.assistants->settings.testing.Peek(); }));
  EXPECT_EQ(f.h.Text(kRows + "test-result"), "Responde en 4.2 s: «listo»");
  EXPECT_FALSE(a.assistants->settings.testErr.Peek());
  // The double keeps what it was sent, which shows the exact prompt of the test.
  EXPECT_EQ(readFile(rec + "/claude.in"), "Responde solo con la palabra «listo», sin nada más.");

  // A long answer is cut; a failure shows the runner's text as an error.
  tool("claude", "echo '" + result(std::string(61, 'z')) + "'");
  // The clock stands still during this run, hence 0.0 s. Of the 61 letters, 60 remain before the
  // ellipsis.
  f.h.Click(kRows + "test/run");
  ASSERT_TRUE(f.until([&] { return !a.assistants->settings.testing.Peek(); }));
  EXPECT_EQ(a.assistants->settings.test.Peek(), "Responde en 0.0 s: «" + std::string(60, 'z') + "…»");
  // A program that ends normally but prints nothing counts as a failure, and its text replaces the
  // earlier result.
  tool("claude", "exit 0");
  f.h.Click(kRows + "test/run");
  ASSERT_TRUE(f.until([&] { return !a.assistants->settings.testing.Peek(); }));
  EXPECT_EQ(f.h.Text(kRows + "test-result"), "Claude Code: no ha respondido nada");
  EXPECT_TRUE(a.assistants->settings.testErr.Peek());
}

TEST_F(AssistantPage, ASettingChangedDuringATestStopsIt) {
  // The script writes its own process ID and then sleeps far longer than the test waits, so it can
  // only be gone soon if it was stopped. Its answer must never appear.
  tool("claude", "echo $$ > '" + rec + "/tool.pid'\nsleep 300\necho '" + result("tarde") + "'");
  testing::Fixture f;
  App& a = make(f, {{"ai.agent", "claude"}, {"ai", "on"}});
  mount(f, a);
  // Gives the page an old result, so the later check for an empty line proves that it was cleared.
  a.assistants->settings.test.Set("Responde en 1.0 s: «listo»");  // an earlier line
  f.h.Click(kRows + "test/run");
  // Waits until the program is really running; changing the setting earlier would not test
  // stopping a process.
  ASSERT_TRUE(f.until([&] { return pidIn(rec + "/tool.pid") > 0; }));
  a.assistants->settings.setAISetting("ai.effort", "medium");
  // Checked without waiting: the change of setting itself ends the test state and clears the line.
  EXPECT_FALSE(a.assistants->settings.testing.Peek());
  EXPECT_EQ(a.assistants->settings.test.Peek(), "");
  EXPECT_TRUE(goneSoon(pidIn(rec + "/tool.pid")));
  // The cancelled run's answer changes nothing.
  ASSERT_TRUE(f.until([&] { return a.assistants->runner.runs->tasks.Running() == 0; }));
  // Delivers anything the finished run may have queued for the page before checking that nothing
  // changed.
  f.h.Flush();
  EXPECT_EQ(a.assistants->settings.test.Peek(), "");
  EXPECT_FALSE(a.assistants->settings.testErr.Peek());
  EXPECT_FALSE(f.h.Exists(kRows + "test-result"));
}

TEST_F(AssistantPage, Screenshots) {
  companion();
  tool("claude", "echo '" + result("listo") + "'");
  testing::Fixture f;
  App& a = make(f, {{"ai.agent", "claude"}, {"ai", "on"}, {"ai.model.claude", "sonnet"}});
  // Opens the page in the real settings window instead of mounting it alone, since the window is
  // what gets pictured.
  a.settings->open("ai");
  ASSERT_TRUE(f.until([&] { return probedAndListed(a, "claude"); }));
  a.assistants->settings.testAgent();
  f.clock.Advance(2300ms);
  ASSERT_TRUE(f.until([&] { return !a.assistants->settings.testing.Peek(); }));
  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true}) {
    f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    f.h.Flush();
    EXPECT_TRUE(ui::Harness::ScreenshotWindow(*a.settings->win,
                                              dir + "/settings-ai" + (dark ? "-dark.png" : "-light.png")));
  }
  // With an unavailable kind chosen, its hint.
  a.assistants->settings.setAISetting("ai.agent", "codex");
  f.h.Flush();
  for (bool dark : {false, true}) {
    f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    f.h.Flush();
    EXPECT_TRUE(ui::Harness::ScreenshotWindow(
        *a.settings->win, dir + "/settings-ai-unavailable" + (dark ? "-dark.png" : "-light.png")));
  }
}

}  // namespace
}  // namespace ostrel::app
