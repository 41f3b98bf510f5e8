/*
 * Builds the rows of the assistant settings that need no knowledge of the agent's type, which is
 * why they can live outside the AISettings template. The template calls aiIntroAndSwitch first,
 * then, while the assistant is enabled, aiAgentGroup, which in turn shows aiRowsAfterAgent as its
 * rest. Values arrive as getters and signals that the rows read again when they change, and
 * choices leave through callbacks. Those callbacks may be empty, so each is tested before it is
 * called.
 */
#include "app/assistants/views/assistant_settings.h"

#include <string>
#include <utility>

#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/sections.h"
#include "ui/controls/tokens.h"

namespace ostrel::render::detail {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;

const Style kMuted = Style().Color(Color(Role::SecondaryText));

const char* const kIntroOnDevice =
    "Ostrel usa Apple Intelligence, que funciona en este equipo, gratis y sin que nada salga de él, o los agentes "
    "que tengas instalados, con tu propia cuenta y sin ninguna clave. Con un agente, solo se envía lo que pidas, y a "
    "su proveedor.";
const char* const kIntroAgents =
    "Ostrel usa los agentes que tengas instalados, con tu propia cuenta y sin ninguna clave. Con un agente, solo se "
    "envía lo que pidas, y a su proveedor.";

}  // namespace

// A missing onDevice getter counts as false, so the introduction then speaks only of installed
// agents. The text is computed inside a getter and follows onDevice if it changes.
void aiIntroAndSwitch(ui::Getter<bool> onDevice, ui::Getter<bool> enabled, std::function<void(bool)> toggle) {
  ui::Text([onDevice] { return std::string(onDevice && onDevice() ? kIntroOnDevice : kIntroAgents); },
           kMuted.FontSize(13))
      .Key("intro");
  SettingsGroup("", "", [&] {
    SettingsSwitchRow("ai", "Usar la IA",
                      "Resumir conversaciones, responder a partir de una indicación y reescribir lo que escribes.",
                      boolValue(std::move(enabled)), false, [toggle](bool on) {
                        if (toggle) toggle(on);
                      });
  });
}

// The agent row stays in both cases, so that another program can be chosen when the current one
// cannot be used. A non-empty unavailable text is both the condition and the explanation shown,
// and it takes the place of rest.
void aiAgentGroup(ui::Getter<std::string> unavailable, const ui::Builder& agentRow, const ui::Builder& rest) {
  SettingsGroup("Agente", "", [&] {
    agentRow();
    ui::Show(
        [unavailable] { return !unavailable().empty(); },
        [unavailable] {
          ui::Divider();
          SettingsRow("missing", "No está disponible", unavailable, [] {});
        },
        rest);
  });
}

void aiRowsAfterAgent(ui::Getter<bool> apple, ui::Getter<bool> efforts, ui::Signal<bool> testing,
                      ui::Signal<bool> testError, ui::Signal<std::string> test, ui::Getter<std::string> effort,
                      ui::Getter<std::string> model, OptionsFn<std::string> effortOptions,
                      ui::Getter<std::optional<std::vector<std::string>>> models, ui::Getter<std::string> modelHint,
                      std::function<void(const std::string&)> selectEffort,
                      std::function<void(const std::string&)> selectModel, std::function<void()> runTest) {
  ui::Divider();
  // The on-device model offers no choice of model, so its branch is a fixed explanation; the other
  // branch builds the field.
  ui::Show(
      apple,
      [] {
        SettingsRow("model", "Modelo",
                    "El de Apple Intelligence, en este equipo: rápido y privado, pero más sencillo que los de los "
                    "agentes, y lee conversaciones más cortas.",
                    [] {});
      },
      [model, models, modelHint, selectModel] {
        SettingsRow("model", "Modelo", modelHint, [model, models, selectModel] {
          // Only nullopt means loading. A fetched but empty list ends the spinner and gives a
          // field without suggestions, where a name can still be typed.
          ui::Show([models] { return !models().has_value(); },
                   [] { ui::Spinner().Label("Cargando los modelos").Key("loading"); },
                   [model, models, selectModel] {
                     // Typing changes only this copy until the field reports a change.
                     ui::Signal<std::string> text(ui::Untrack([&] { return model(); }));
                     // A model changed from outside replaces the field's text. The copy above is
                     // first filled under Untrack, so that a new model arrives through this watch
                     // and does not rebuild the field and lose its focus.
                     ui::Watch<std::string>(model, [text](const std::string& m) { text.Set(m); });
                     ui::AutocompleteProps p;
                     p.text = text;
                     // The list opens only while the field is being used, not over the page.
                     ui::Signal<bool> focused(false);
                     p.input.focus = focused;
                     // Reading focused here makes the suggestions follow the focus. value_or
                     // covers a list that goes back to nullopt while the field still exists.
                     p.suggestions = [models, focused] {
                       return focused.Get() ? models().value_or(std::vector<std::string>{}) : std::vector<std::string>{};
                     };
                     p.input.label = "Modelo";
                     p.input.onChange = [selectModel](const std::string& s) {
                       if (selectModel) selectModel(s);
                     };
                     ui::Autocomplete(std::move(p), Style().Width(260)).Key("combo");
                   });
        });
      });
  // The divider belongs to the optional part, so hiding the effort leaves no doubled line before
  // the test row.
  ui::Show(efforts, [effort, effortOptions, selectEffort] {
    ui::Divider();
    SettingsRow("effort", "Esfuerzo", "Cuánto piensa antes de responder: más es mejor, pero más lento.",
                [effort, effortOptions, selectEffort] {
                  Choice<std::string>(effort, effortOptions, [selectEffort](const std::string& e) {
                    if (selectEffort) selectEffort(e);
                  }).Style(Style().Width(180)).Label("Esfuerzo").Key("choice");
                });
  });
  ui::Divider();
  SettingsRow("test", "Probar", "", [testing, runTest] {
    ui::Show([testing] { return testing.Get(); }, [] { ui::Spinner().Label("Probando").Key("testing"); });
    // The button is disabled while testing is set, so a second test cannot be started from here
    // until the first one ends.
    ui::Button("Probar", [runTest] {
      if (runTest) runTest();
    }).Disabled([testing] { return testing.Get(); }).Key("run");
  });
  // Success and failure share the test text; testError only chooses between the danger and the
  // muted colour. An empty text removes the row.
  ui::Show([test] { return !test.Get().empty(); }, [test, testError] {
    ui::Text([test] { return test.Get(); }, Style().FontSize(12).Padding(0, 14, 10, 14).Selectable())
        .StyleFrom([testError] { return testError.Get() ? Style().Color(Color(Role::Danger)) : kMuted; })
        .Key("test-result");
  });
}

}  // namespace ostrel::render::detail
