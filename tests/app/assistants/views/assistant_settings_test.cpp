/*
 * Mounts AISettings in a ui::Harness and checks which rows it shows and which callbacks it fires.
 * Page holds the state as signals and turns them into the view's props. A test sets a signal,
 * calls Flush, then looks widgets up by slash-separated key paths. The action callbacks only
 * append a word to Page::calls, so a click changes no signal, and a test that wants the result of
 * a click sets the signal itself.
 */
#include "app/assistants/views/assistant_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using Models = std::optional<std::vector<std::string>>;

// Starts with AI on, Claude chosen, its models loaded and no test run, so a test sets only what
// differs. The action callbacks capture this, so a Page must stay where it is while the mounted
// view can call them.
struct Page {
  ui::Signal<bool> enabled{true}, apple, efforts{true}, testing, testError, onDevice{true};
  ui::Signal<std::string> test, agent{"claude"}, effort{"medium"}, model{"El del programa"}, unavailable;
  // Three states: nullopt is a list still loading, an empty vector a list that came back with
  // nothing, and a filled one the suggestions.
  ui::Signal<Models> models{Models{{"sonnet", "opus"}}};
  std::vector<std::string> calls;
  AISettingsView<std::string> View() {
    AISettingsView<std::string> v;
    v.Enabled = enabled.Reader();
    v.Apple = apple.Reader();
    v.Efforts = efforts.Reader();
    v.Testing = testing;
    v.TestError = testError;
    v.Test = test;
    v.Agent = agent.Reader();
    // Keys and names pair up by position, so an agent added to one list needs its name at the same
    // place in the other.
    v.Agents = Options<std::string>({"apple", "claude", "codex"}, {"Apple Intelligence", "Claude Code", "Codex"});
    v.Effort = effort.Reader();
    v.Model = model.Reader();
    v.EffortOptions = AIEffortOptions;
    v.Models = models.Reader();
    v.Unavailable = unavailable.Reader();
    v.ModelHint = [] { return std::string("El que usa el programa si no eliges otro."); };
    v.Toggle = [this](bool on) { calls.push_back(on ? "on" : "off"); };
    v.SelectAgent = [this](const std::string& k) { calls.push_back("agent:" + k); };
    v.SelectEffort = [this](const std::string& e) { calls.push_back("effort:" + e); };
    v.SelectModel = [this](const std::string& m) { calls.push_back("model:" + m); };
    v.RunTest = [this] { calls.push_back("test"); };
    v.OnDeviceOffered = onDevice.Reader();
    return v;
  }
};

const char* const kModel = "ai-settings/Agente/rows/model";

TEST(AISettings, OffShowsOnlyTheIntroductionAndTheSwitch) {
  ui::Harness h;
  Page p;
  p.enabled.Set(false);
  h.Mount([&] { AISettings(p.View()); });
  EXPECT_EQ(h.ChildKeys("ai-settings"), (std::vector<std::string>{"intro", ""}));
  EXPECT_FALSE(h.Checked("ai-settings/ai/switch"));
  h.Click("ai-settings/ai/switch");
  EXPECT_EQ(p.calls, std::vector<std::string>{"on"});
  // The click has only logged "on"; the rest of the page appears when the signal behind Enabled
  // changes.
  p.enabled.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Checked("ai-settings/ai/switch"));
  EXPECT_TRUE(h.Exists("ai-settings/Agente/rows/agent"));
}

TEST(AISettings, IntroductionNamesTheOnDeviceAssistantOnlyWhenOffered) {
  ui::Harness h;
  Page p;
  h.Mount([&] { AISettings(p.View()); });
  // Compared whole, because the joining words change too: "o los agentes" becomes "los agentes"
  // once the first half goes.
  EXPECT_EQ(h.Text("ai-settings/intro"),
            "Ostrel usa Apple Intelligence, que funciona en este equipo, gratis y sin que nada salga de él, o los "
            "agentes que tengas instalados, con tu propia cuenta y sin ninguna clave. Con un agente, solo se envía lo "
            "que pidas, y a su proveedor.");
  p.onDevice.Set(false);
  h.Flush();
  EXPECT_EQ(h.Text("ai-settings/intro"),
            "Ostrel usa los agentes que tengas instalados, con tu propia cuenta y sin ninguna clave. Con un agente, "
            "solo se envía lo que pidas, y a su proveedor.");
}

TEST(AISettings, OnDeviceModelRowIsFixedAndEffortFollowsItsProp) {
  ui::Harness h;
  Page p;
  // agent is still "claude" here: the fixed model row follows the Apple flag and the effort row
  // follows Efforts, not the agent's key.
  p.apple.Set(true);
  p.efforts.Set(false);
  h.Mount([&] { AISettings(p.View()); });
  EXPECT_NE(h.Text(kModel).find("El de Apple Intelligence, en este equipo"), std::string::npos);
  EXPECT_FALSE(h.Exists(std::string(kModel) + "/combo"));
  EXPECT_FALSE(h.Exists("ai-settings/Agente/rows/effort"));
  p.efforts.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Exists("ai-settings/Agente/rows/effort"));
}

TEST(AISettings, ModelsNullEmptyAndTypedText) {
  ui::Harness h;
  Page p;
  p.models.Set(std::nullopt);
  h.Mount([&] { AISettings(p.View()); });
  EXPECT_EQ(h.AccessibleName(std::string(kModel) + "/loading"), "Cargando los modelos");
  EXPECT_FALSE(h.Exists(std::string(kModel) + "/combo"));
  p.models.Set(Models{std::vector<std::string>{}});
  h.Flush();
  EXPECT_FALSE(h.Exists(std::string(kModel) + "/loading"));
  EXPECT_EQ(h.Text(std::string(kModel) + "/combo"), "El del programa");
  // A model not among the suggestions is shown as typed.
  p.model.Set("gpt-5-mini");
  h.Flush();
  EXPECT_EQ(h.Text(std::string(kModel) + "/combo"), "gpt-5-mini");
  // SelectModel gets the whole text after the edit, not the key typed: "gpt-5-mini" and "x" arrive
  // as "gpt-5-minix".
  h.Type(std::string(kModel) + "/combo", "x");
  EXPECT_EQ(p.calls.back(), "model:gpt-5-minix");
}

TEST(AISettings, UnavailableHidesTheRestAndEffortAndTestWork) {
  ui::Harness h;
  Page p;
  h.Mount([&] { AISettings(p.View()); });
  EXPECT_EQ(h.Text("ai-settings/Agente/rows/effort/choice"), "Medio");
  p.unavailable.Set("No se encuentra el programa «claude».");
  h.Flush();
  EXPECT_NE(h.Text("ai-settings/Agente/rows/missing").find("No se encuentra el programa «claude»."), std::string::npos);
  // The reason takes the place of these rows, which leave the tree instead of being disabled.
  for (const char* key : {"model", "effort", "test"}) EXPECT_FALSE(h.Exists(std::string("ai-settings/Agente/rows/") + key));
  p.unavailable.Set("");
  h.Flush();
  h.Click("ai-settings/Agente/rows/test/run");
  EXPECT_EQ(p.calls.back(), "test");
}

TEST(AISettings, TestResultColourFollowsTheLastOutcome) {
  ui::Harness h;
  Page p;
  h.Mount([&] { AISettings(p.View()); });
  EXPECT_FALSE(h.Exists("ai-settings/Agente/rows/test-result"));
  p.testing.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Enabled("ai-settings/Agente/rows/test/run"));
  EXPECT_TRUE(h.Exists("ai-settings/Agente/rows/test/testing"));
  p.testing.Set(false);
  // The colour comes from TestError and the words from Test, so the two are set together;
  // otherwise a failure would show in the colour of a success.
  p.testError.Set(true);
  p.test.Set("No se pudo iniciar <claude>");
  h.Flush();
  const std::string result = "ai-settings/Agente/rows/test-result";
  // The angle brackets must come out as written, not be read as markup.
  EXPECT_EQ(h.Text(result), "No se pudo iniciar <claude>");
  EXPECT_EQ(h.Foreground(result), ui::CurrentTheme().Resolve(ui::Color(ui::Role::Danger)));
  EXPECT_TRUE(h.Enabled("ai-settings/Agente/rows/test/run"));
  p.testError.Set(false);
  p.test.Set("Hola");
  h.Flush();
  EXPECT_EQ(h.Foreground(result), ui::CurrentTheme().Resolve(ui::Color(ui::Role::SecondaryText)));
}

TEST(AISettings, Screenshots) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    Page p;
    p.test.Set("Hola. Estoy listo para ayudarte.");
    h.Mount([&] {
      ui::Box(ui::Style().Column().Grow().Padding(20).Background(ui::Color(ui::Role::Background)),
              [&] { AISettings(p.View()); });
    }, QSize(640, 560));
    // mode is part of the name, so one theme's picture does not overwrite the other's.
    EXPECT_TRUE(h.Screenshot(dir + "/ai-settings-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
