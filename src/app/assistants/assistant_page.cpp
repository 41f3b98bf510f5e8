// The assistant settings page: the switch, the tool with its availability,
// model and effort, and the connection test.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/kind.h"
#include "app/shell/app.h"
#include "app/composer/composer.h"
#include "app/common/icons.h"
#include "app/assistants/views/assistant_views.h"
#include "app/assistants/views/assistant_settings.h"
#include "app/assistants/translation.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::app {

namespace {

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
  if (base::RuneCount(s) <= n) return s;
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) pos += base::DecodeRune(s, pos).len;
  return s.substr(0, pos) + "…";
}

bool sameConfig(const ai::Config& a, const ai::Config& b) {
  return a.Kind == b.Kind && a.Model == b.Model && a.Effort == b.Effort && a.Dir == b.Dir;
}

}  // namespace

std::string unavailableText(std::string_view kind, const std::optional<data::AgentChecks>& probed) {
  if (!probed) return "";
  auto it = probed->find(std::string(kind));
  if (it == probed->end() || !it->second) return "";
  if (kind == "apple") return it->second->Text();
  if (kind == "codex") return "Instálalo con «brew install codex» y entra con tu cuenta en Terminal con «codex».";
  if (kind == "claude")
    return "Instálalo desde " + installPage("claude") + " y entra con tu cuenta en Terminal con «claude».";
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
  return base::Sprintf("Responde en %.1f s: «%s»", seconds, cutText(answer, kTestShown));
}

void App::ReplyWithAI() {
  update([this] { replyWithAI(ComposeKind::Reply); });
}

void App::replyWithAI(ComposeKind kind) {
  const std::vector<store::Message>& msgs = reader.messages.Peek();
  if (!prefs.Peek().ai || msgs.empty()) return;
  composers->composeWith(kind, [](const ComposerPtr& c) { c->ai.open.Set(true); }, msgs.back());
}

void App::aiMenu() {
  ui::Show([this] { return prefs.Get().ai; }, [this] {
    render::AIMenu(
        icon("sparkles"), [this] { summarize(true); }, [this] { replyWithAI(ComposeKind::Reply); },
        [this] { replyWithAI(ComposeKind::ReplyAll); }, [this] { openSettings(*this, "ai"); },
        [this] { return translator->canTranslate(); }, [this] { translator->translate(); });
  });
}

void App::installAssistants() {
  reader.summary = [this] { summaryCard(); };
  watchSummaryKey();
  tools.ai = [this] { aiMenu(); };
  bodies.translation = [this](int64_t id) { translator->view(id); };
}

void App::probeAgents() {
  aiState& s = ai;
  if (!s.probed.Peek() && !s.probing.Peek()) {
    s.probing.Set(true);
    request<data::Empty, data::AgentChecks>(*mailQueries.aiAgents, data::Empty{},
                                            [this](const query::Result<data::AgentChecks>& r) {
                                              ai.probed.Set(*r.Data);
                                              ai.probing.Set(false);
                                              updateSettings([] {});
                                            });
  }
  std::string k = settingsValues.Peek().AIConfig(opts.DataDir).Kind;
  if (!s.models.Peek()) {
    s.models.Set(std::map<std::string, std::vector<std::string>>{});
    s.loading.Set({});
  }
  const auto& probed = s.probed.Peek();
  if (!probed) return;
  if (auto it = probed->find(k); it != probed->end() && it->second) return;
  if (s.models.Peek()->count(k) || s.loading.Peek().count(k)) return;
  auto loading = s.loading.Peek();
  loading[k] = true;
  s.loading.Set(std::move(loading));
  request<std::string, std::vector<std::string>>(
      *mailQueries.aiModels, k, [this, k](const query::Result<std::vector<std::string>>& r) {
        auto still = ai.loading.Peek();
        still.erase(k);
        ai.loading.Set(std::move(still));
        std::vector<std::string> list = {std::string(kDefaultModel)};
        if (r.Err) {
          log->Printf("ai models: %v", *r.Err);
        } else {
          list.insert(list.end(), r.Data->begin(), r.Data->end());
        }
        auto models = ai.models.Peek().value_or(std::map<std::string, std::vector<std::string>>{});
        models[k] = std::move(list);
        ai.models.Set(std::move(models));
        updateSettings([] {});
      });
}

void App::testAgent() {
  aiState& s = ai;
  uint64_t g = s.staleTest();
  s.testing.Set(true);
  s.test.Set("");
  s.testErr.Set(false);
  const base::Clock* clock = core_->timings.Clock;
  base::Clock::time_point start = clock->Now();
  s.testCancel = askAI(
      "", "Responde solo con la palabra «listo», sin nada más.", [this](std::function<void()> fn) {
        updateSettings(std::move(fn));
      },
      [](const std::string&) {},
      [this, g, clock, start](const base::Result<std::string>& r) {
        if (ai.testGen != g) return;
        ai.testCancel = nullptr;
        ai.testing.Set(false);
        if (!r) {
          ai.test.Set(r.error().Text());
          ai.testErr.Set(true);
          return;
        }
        double secs = std::chrono::duration<double>(clock->Now() - start).count();
        ai.test.Set(testLine(secs, *r));
      });
}

void App::setAISetting(const std::string& key, const std::string& value) {
  persistSetting(key, value);
  aiState& s = ai;
  s.staleTest();
  s.testing.Set(false);
  s.test.Set("");
  updateSettings([] {});
}

void App::aiPage() { render::AISettings(aiSettingsView()); }

render::AISettingsView<std::string> App::aiSettingsView() {
  ui::Memo<ai::Config> cfg([this] { return aiConfigValue(); }, sameConfig);
  ui::Watch<probeState>(
      [this, cfg] { return probeState{prefs.Get().ai, ai.probed.Get().has_value(), cfg.Get().Kind}; },
      [this](const probeState& p) {
        if (p.on) probeAgents();
      });
  ui::Getter<std::string> kind = [cfg] { return cfg.Get().Kind; };
  ui::Memo<std::optional<std::vector<std::string>>> models([this, kind]() -> std::optional<std::vector<std::string>> {
    const auto& m = ai.models.Get();
    if (!m) return std::nullopt;
    auto it = m->find(kind());
    if (it == m->end()) return std::nullopt;
    return it->second;
  });

  render::AISettingsView<std::string> v;
  v.Enabled = [this] { return prefs.Get().ai; };
  v.Apple = [kind] { return kind() == "apple"; };
  v.Efforts = [kind] { return ai::Efforts(kind()); };
  v.Testing = ai.testing;
  v.TestError = ai.testErr;
  v.Test = ai.test;
  v.Agent = kind;
  v.Agents = [this, kind] { return agentOptions(kind(), ai.probed.Get()); };
  v.Effort = [cfg] { return cfg.Get().Effort; };
  v.Model = [cfg] {
    const std::string& m = cfg.Get().Model;
    return m.empty() ? std::string(kDefaultModel) : m;
  };
  v.EffortOptions = render::AIEffortOptions;
  v.Models = models.Reader();
  v.Unavailable = [this, kind] { return unavailableText(kind(), ai.probed.Get()); };
  v.ModelHint = [kind] { return modelHint(kind()); };
  v.Toggle = [this](bool on) { setPref("ai", on); };
  v.SelectAgent = [this](const std::string& k) { setAISetting("ai.agent", k); };
  v.SelectEffort = [this](const std::string& e) { setAISetting("ai.effort", e); };
  v.SelectModel = [this, kind](const std::string& name) {
    setAISetting(data::ModelSettingKey(kind()), name == kDefaultModel ? "" : name);
  };
  v.RunTest = [this] { testAgent(); };
  v.OnDeviceOffered = [this] {
    const auto& p = ai.probed.Get();
    if (!p) return false;
    auto it = p->find("apple");
    return it != p->end() && !it->second;
  };
  return v;
}

}  // namespace ostrel::app
