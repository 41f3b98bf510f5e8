// The assistant page of the settings window: which tools can be used (probed
// once), each tool's models, the stored choices and the connection test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/kind.h"
#include "app/assistants/views/assistant_settings.h"
#include "app/common/views/widgets.h"
#include "app/data/mail.h"
#include "base/context.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class Services;
class AssistantRunner;
class Preferences;
class SettingsWindow;

// Probe answers compare by kind and error text (errors have no ==).
bool sameChecks(const std::optional<data::AgentChecks>& a, const std::optional<data::AgentChecks>& b);

class AssistantSettings {
 public:
  // window: the settings window whose queue the page's answers go through.
  AssistantSettings(Services& s, AssistantRunner& runner, SettingsWindow& window, Preferences& prefs);

  // Starts the tools' availability probe and the configured kind's model
  // list, each only once and only when still needed.
  void probeAgents();
  // The connection test; a newer test or a setting change makes its answer stale.
  void testAgent();
  // Stores an assistant setting and ends a running test.
  void setAISetting(const std::string& key, const std::string& value);
  // The settings page "ai".
  void page();
  // Its props; while the page is built, since they watch the settings and
  // probe when the assistants are on.
  render::AISettingsView<std::string> view();
  // The assistant configuration, a tracked read of the settings.
  ai::Config configValue() const;

  // Kind → why it cannot be used (none: it can); absent until a probe answered.
  ui::Signal<std::optional<data::AgentChecks>> probed{std::nullopt, sameChecks};
  ui::Signal<bool> probing{false};
  // Kind → model choices, each list starting with "El del programa".
  ui::Signal<std::optional<std::map<std::string, std::vector<std::string>>>> models;
  ui::Signal<std::map<std::string, bool>> loading;
  ui::Signal<bool> testing{false};
  ui::Signal<std::string> test{std::string()};
  ui::Signal<bool> testErr{false};

 private:
  // Makes a running test's answer stale and stops its run; the new generation.
  uint64_t staleTest();

  Services& s_;
  AssistantRunner& runner_;
  SettingsWindow& window_;
  Preferences& prefs_;
  // Bumped by every test start and every assistant setting change; a test
  // answer counts only while it still holds its run's value.
  uint64_t testGen_ = 0;
  base::CancelFunc testCancel_;
};

// The settings page's texts for the configured kind: the install hint of
// a kind the probe found unusable (the probe's own text for "apple"), the
// model hint, the tool choices (" (no disponible)" after a failed check; an
// unknown stored kind last, as it is), and the test's result line with the
// answer cut to 60 characters.
std::string unavailableText(std::string_view kind, const std::optional<data::AgentChecks>& probed);
std::string modelHint(std::string_view kind);
std::vector<render::Option<std::string>> agentOptions(std::string_view configured,
                                                      const std::optional<data::AgentChecks>& probed);
std::string testLine(double seconds, const std::string& answer);

}  // namespace ostrel::app
