// The assistant page of the settings window: the switch, the assistant
// program, its model and effort, and a test request. Stateless apart from
// the switch's and the model field's local copies, which follow the props.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/settings/views/settings.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

// The efforts the application offers, in order.
inline const OptionsFn<std::string> AIEffortOptions =
    Options<std::string>({"", "low", "medium", "high"}, {"El del programa", "Bajo", "Medio", "Alto"});

template <class K>
struct AISettingsView {
  ui::Getter<bool> Enabled;
  ui::Getter<bool> Apple;  // the chosen assistant is the on-device model
  ui::Getter<bool> Efforts;
  ui::Signal<bool> Testing;
  ui::Signal<bool> TestError;
  ui::Signal<std::string> Test;
  ui::Getter<K> Agent;
  OptionsFn<K> Agents;
  ui::Getter<std::string> Effort;
  ui::Getter<std::string> Model;
  OptionsFn<std::string> EffortOptions;
  ui::Getter<std::optional<std::vector<std::string>>> Models;  // nullopt while fetched
  ui::Getter<std::string> Unavailable;
  ui::Getter<std::string> ModelHint;
  std::function<void(bool)> Toggle;
  std::function<void(const K&)> SelectAgent;
  std::function<void(const std::string&)> SelectEffort;
  std::function<void(const std::string&)> SelectModel;
  std::function<void()> RunTest;
  // The on-device assistant is among those offered on this system; the
  // introduction names it only then.
  ui::Getter<bool> OnDeviceOffered;
};

namespace detail {
// The parts that do not depend on the kind's type.
void aiIntroAndSwitch(ui::Getter<bool> onDevice, ui::Getter<bool> enabled, std::function<void(bool)> toggle);
void aiRowsAfterAgent(ui::Getter<bool> apple, ui::Getter<bool> efforts, ui::Signal<bool> testing,
                      ui::Signal<bool> testError, ui::Signal<std::string> test, ui::Getter<std::string> effort,
                      ui::Getter<std::string> model, OptionsFn<std::string> effortOptions,
                      ui::Getter<std::optional<std::vector<std::string>>> models, ui::Getter<std::string> modelHint,
                      std::function<void(const std::string&)> selectEffort,
                      std::function<void(const std::string&)> selectModel, std::function<void()> runTest);
void aiAgentGroup(ui::Getter<std::string> unavailable, const ui::Builder& agentRow, const ui::Builder& rest);
}  // namespace detail

// The page's content (key "ai-settings").
template <class K>
ui::Element& AISettings(const AISettingsView<K>& v) {
  return ui::Column(ui::Style().Column().Gap(16), [v] {
           detail::aiIntroAndSwitch(v.OnDeviceOffered, v.Enabled, v.Toggle);
           ui::Show(v.Enabled, [v] {
             detail::aiAgentGroup(
                 v.Unavailable,
                 [v] {
                   SettingsRow("agent", "Programa", "", [v] {
                     Choice<K>(v.Agent, v.Agents, [v](const K& k) {
                       if (v.SelectAgent) v.SelectAgent(k);
                     }).Style(ui::Style().Width(220)).Label("Programa").Key("choice");
                   });
                 },
                 [v] {
                   detail::aiRowsAfterAgent(v.Apple, v.Efforts, v.Testing, v.TestError, v.Test, v.Effort, v.Model,
                                            v.EffortOptions, v.Models, v.ModelHint, v.SelectEffort, v.SelectModel,
                                            v.RunTest);
                 });
           });
         })
      .Key("ai-settings");
}

}  // namespace ostrel::render
