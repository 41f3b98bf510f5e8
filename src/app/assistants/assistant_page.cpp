// The assistant settings page: the switch, the tool with its availability,
// model and effort, and the connection test.
#include "app/assistants/assistant_page.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/kind.h"
#include "app/assistants/assistant.h"
#include "app/common/queries.h"
#include "app/common/services.h"
#include "app/common/state.h"
#include "app/settings/preferences.h"
#include "app/settings/settings_window.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::app {

namespace {

// Builds the assistant settings page as getters and callbacks over the stored settings and the
// page's signals. The watch that view sets up calls probeAgents, which first asks which tools can
// be used and, once that is known, loads the model list of the configured kind. Choices are stored
// through setAISetting, which also ends a running connection test. A test's answer comes back
// through the settings window, and testGen_ decides whether it still counts.
constexpr std::string_view kDefaultModel = "El del programa";
constexpr size_t kTestShown = 60;  // characters of a test answer shown

// Where a tool that is missing is installed from.
struct InstallPage {
  std::string_view kind;
  std::string_view address;
};
constexpr InstallPage kInstallPages[] = {
    {"claude", "https://claude.com/product/claude-code"},
    {"opencode", "https://opencode.ai"},
};

std::string installPage(std::string_view kind) {
  for (const InstallPage& p : kInstallPages)
    if (p.kind == kind) return std::string(p.address);
  return "";
}

// The first n characters of s, and "…" when it had more.
std::string cutText(const std::string& s, size_t n) {
  // Counts and cuts by runes, not bytes, so a letter of several bytes is not split: "días" with n
  // = 2 stops at byte 3 and gives "dí…". Past this check s has more than n runes, so the loop
  // stays inside it.
  if (base::RuneCount(s) <= n) return s;
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) pos += base::DecodeRune(s, pos).len;
  return s.substr(0, pos) + "…";
}

// Equality for the memo in view: a settings change that leaves these four fields alone does not
// wake its readers. Any further field the page comes to depend on has to be compared here too.
bool sameConfig(const ai::Config& a, const ai::Config& b) {
  return a.Kind == b.Kind && a.Model == b.Model && a.Effort == b.Effort && a.Dir == b.Dir;
}

// What the settings page watches to know when to probe.
struct probeState {
  bool on = false;      // the assistant preference
  bool probed = false;  // the probe has answered
  std::string agent;    // the configured kind
  bool operator==(const probeState&) const = default;
};

}  // namespace

bool sameChecks(const std::optional<data::AgentChecks>& a, const std::optional<data::AgentChecks>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  // The sizes are equal by now, so one end check serves both iterators. Entries are compared by
  // position, and errors by their text.
  for (auto i = a->begin(), j = b->begin(); i != a->end(); ++i, ++j) {
    if (i->first != j->first || i->second.has_value() != j->second.has_value()) return false;
    if (i->second && i->second->Text() != j->second->Text()) return false;
  }
  return true;
}

AssistantSettings::AssistantSettings(Services& s, AssistantRunner& runner, SettingsWindow& window, Preferences& prefs)
    : models(newState<std::optional<std::map<std::string, std::vector<std::string>>>>(std::nullopt)),
      loading(newState<std::map<std::string, bool>>()),
      s_(s),
      runner_(runner),
      window_(window),
      prefs_(prefs) {}

uint64_t AssistantSettings::staleTest() {
  if (testCancel_) {
    // The function is moved out and the member cleared before the call, so nothing that runs
    // during the call finds it there a second time.
    base::CancelFunc c = std::move(testCancel_);
    testCancel_ = nullptr;
    c();
  }
  // Raised even when no test runs: an answer already queued can no longer be cancelled, but it
  // fails the comparison in testAgent.
  return ++testGen_;
}

ai::Config AssistantSettings::configValue() const { return s_.settingsValues.Get().AIConfig(s_.opts.DataDir); }

std::string unavailableText(std::string_view kind, const std::optional<data::AgentChecks>& probed) {
  if (!probed) return "";
  auto it = probed->find(std::string(kind));
  // Not probed yet, not listed and usable all give an empty text, so a hint appears only for a
  // check that failed.
  if (it == probed->end() || !it->second) return "";
  if (kind == "apple") return it->second->Text();
  if (kind == "codex") return "Instálalo con «brew install codex» y entra con tu cuenta en Terminal con «codex».";
  if (kind == "claude")
    return "Instálalo desde " + installPage("claude") + " y entra con tu cuenta en Terminal con «claude».";
  // Reached by every kind not tested above, so a new tool needs its own case before this line.
  return "Instálalo desde " + installPage("opencode") + " y configura un proveedor con «opencode auth login».";
}

std::string modelHint(std::string_view kind) {
  if (kind == "codex") return "Los modelos de tu cuenta de ChatGPT.";
  if (kind == "claude") return "Haiku es el más rápido; Sonnet y Opus escriben mejor.";
  return "Proveedor y modelo, de los que tengas configurados en OpenCode.";
}

std::vector<render::Option<std::string>> agentOptions(std::string_view configured,
                                                      const std::optional<data::AgentChecks>& probed) {
  std::vector<render::Option<std::string>> out;
  for (std::string_view k : ai::Kinds) {
    std::string label = ai::Name(k);
    if (probed)
      if (auto it = probed->find(std::string(k)); it != probed->end() && it->second) label += " (no disponible)";
    out.push_back({std::string(k), std::move(label)});
  }
  // A stored kind the program does not know is shown as it is.
  if (!ai::Known(configured)) out.push_back({std::string(configured), ai::Name(configured)});
  return out;
}

std::string testLine(double seconds, const std::string& answer) {
  // For example, 1.26 seconds and the answer "listo" give "Responde en 1.3 s: «listo»".
  return base::Sprintf("Responde en %.1f s: «%s»", seconds, cutText(answer, kTestShown));
}

void AssistantSettings::probeAgents() {
  // Until the checks have arrived, a call gets no further than the return on missing checks below.
  // Setting probed then changes the watched probeState, and the call this causes goes on to the
  // model list.
  if (!probed.Peek() && !probing.Peek()) {
    probing.Set(true);
    request<data::Empty, data::AgentChecks>(*s_.mailQueries.aiAgents, data::Empty{},
                                            [this](const query::Result<data::AgentChecks>& r) {
                                              probed.Set(*r.Data);
                                              probing.Set(false);
                                              window_.updateSettings([] {});
                                            });
  }
  std::string k = s_.settingsValues.Peek().AIConfig(s_.opts.DataDir).Kind;
  // models starts absent; from here on it holds a map, which the dereference further down relies
  // on.
  if (!models.Peek()) {
    models.Set(std::map<std::string, std::vector<std::string>>{});
    loading.Set({});
  }
  const auto& checks = probed.Peek();
  if (!checks) return;
  // A kind whose check failed gets no model list; one that the checks do not mention is still
  // asked.
  if (auto it = checks->find(k); it != checks->end() && it->second) return;
  if (models.Peek()->count(k) || loading.Peek().count(k)) return;
  auto asked = loading.Peek();
  asked[k] = true;
  loading.Set(std::move(asked));
  request<std::string, std::vector<std::string>>(
      *s_.mailQueries.aiModels, k, [this, k](const query::Result<std::vector<std::string>>& r) {
        // Both maps are read again here instead of being captured, since another kind's answer may
        // have changed them while this one was loading.
        auto still = loading.Peek();
        still.erase(k);
        loading.Set(std::move(still));
        // The default choice goes in whatever the outcome, so a failed load still stores a list of
        // one entry, and two models give three. With that entry in place the kind is not asked for
        // again.
        std::vector<std::string> list = {std::string(kDefaultModel)};
        if (r.Err) {
          s_.log->Printf("ai models: %v", *r.Err);
        } else {
          list.insert(list.end(), r.Data->begin(), r.Data->end());
        }
        auto lists = models.Peek().value_or(std::map<std::string, std::vector<std::string>>{});
        lists[k] = std::move(list);
        models.Set(std::move(lists));
        window_.updateSettings([] {});
      });
}

void AssistantSettings::testAgent() {
  // Comes first, so that an earlier test is ended and outdated before the fields are set for this
  // one.
  uint64_t g = staleTest();
  testing.Set(true);
  test.Set("");
  testErr.Set(false);
  const base::Clock* clock = s_.core()->timings.Clock;
  base::Clock::time_point start = clock->Now();
  testCancel_ = runner_.ask(
      "", "Responde solo con la palabra «listo», sin nada más.", [this](std::function<void()> fn) {
        window_.updateSettings(std::move(fn));
      },
      [](const std::string&) {},
      [this, g, clock, start](const base::Result<std::string>& r) {
        // Drops the answer of a test that was replaced or ended, its cancellation error included.
        // For example, the first test holds 1, a setting change raises testGen_ to 2, and the
        // first answer no longer writes to the page.
        if (testGen_ != g) return;
        testCancel_ = nullptr;
        testing.Set(false);
        if (!r) {
          test.Set(r.error().Text());
          testErr.Set(true);
          return;
        }
        // Measured when the answer is handled, so it covers everything since just before ask,
        // including the wait for the window's queue.
        double secs = std::chrono::duration<double>(clock->Now() - start).count();
        test.Set(testLine(secs, *r));
      });
}

void AssistantSettings::setAISetting(const std::string& key, const std::string& value) {
  s_.persistSetting(key, value);
  staleTest();
  // The ended test's answer returns at its generation check without touching this flag, so it has
  // to be cleared here or the page would go on showing a test.
  testing.Set(false);
  test.Set("");
  window_.updateSettings([] {});
}

void AssistantSettings::page() { render::AISettings(view()); }

render::AISettingsView<std::string> AssistantSettings::view() {
  ui::Memo<ai::Config> cfg([this] { return configValue(); }, sameConfig);
  // A new model or effort leaves probeState equal and starts nothing; the preference, the probe's
  // answer or another kind does.
  ui::Watch<probeState>(
      [this, cfg] { return probeState{s_.prefs.Get().ai, probed.Get().has_value(), cfg.Get().Kind}; },
      [this](const probeState& p) {
        if (p.on) probeAgents();
      });
  ui::Getter<std::string> kind = [cfg] { return cfg.Get().Kind; };
  // No lists at all and no list for this kind both give nullopt, which the page can tell apart
  // from a loaded list.
  ui::Memo<std::optional<std::vector<std::string>>> choices([this, kind]() -> std::optional<std::vector<std::string>> {
    const auto& m = models.Get();
    if (!m) return std::nullopt;
    auto it = m->find(kind());
    if (it == m->end()) return std::nullopt;
    return it->second;
  });

  render::AISettingsView<std::string> v;
  v.Enabled = [this] { return s_.prefs.Get().ai; };
  v.Apple = [kind] { return kind() == "apple"; };
  v.Efforts = [kind] { return ai::Efforts(kind()); };
  v.Testing = testing;
  v.TestError = testErr;
  v.Test = test;
  v.Agent = kind;
  v.Agents = [this, kind] { return agentOptions(kind(), probed.Get()); };
  v.Effort = [cfg] { return cfg.Get().Effort; };
  v.Model = [cfg] {
    const std::string& m = cfg.Get().Model;
    // An empty stored model is shown under the default's label, and SelectModel turns that label
    // back into an empty value, so the label itself is not stored.
    return m.empty() ? std::string(kDefaultModel) : m;
  };
  v.EffortOptions = render::AIEffortOptions;
  v.Models = choices.Reader();
  v.Unavailable = [this, kind] { return unavailableText(kind(), probed.Get()); };
  v.ModelHint = [kind] { return modelHint(kind()); };
  v.Toggle = [this](bool on) { prefs_.setPref("ai", on); };
  v.SelectAgent = [this](const std::string& k) { setAISetting("ai.agent", k); };
  v.SelectEffort = [this](const std::string& e) { setAISetting("ai.effort", e); };
  v.SelectModel = [this, kind](const std::string& name) {
    // The key is made from the kind configured at the moment of the choice.
    setAISetting(data::ModelSettingKey(kind()), name == kDefaultModel ? "" : name);
  };
  v.RunTest = [this] { testAgent(); };
  v.OnDeviceOffered = [this] {
    const auto& p = probed.Get();
    if (!p) return false;
    auto it = p->find("apple");
    // True only when the probe listed "apple" without an error; before the answer it is false.
    return it != p->end() && !it->second;
  };
  return v;
}

}  // namespace ostrel::app
