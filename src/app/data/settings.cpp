// Preferences with their defaults, and the rows read for sign-in and the
// account dialog.
#include "app/data/settings.h"

#include <filesystem>
#include <utility>

#include "app/data/mail.h"
#include "oauth/provider.h"
#include "store/store.h"

namespace ostrel::data {

// The size is written out here and in the header, so both change with the list. A size larger than
// the list would compile and leave entries with empty keys at the end.
const std::array<SettingDefault, 18> SettingDefaults = {{
    {"logos", "on"},
    {"logoSearch", "off"},
    {"blockTrackers", "off"},
    {"contextPanel", "on"},
    {"ai", "off"},
    {"markRead", "on"},
    {"threads", "on"},
    {"startHidden", "off"},
    {"keepRunning", "on"},
    {"dockBadge", "on"},
    {"notify", "on"},
    {"notifyPreview", "on"},
    {"notifySound", "on"},
    {"notifyFront", "off"},
    {"syncInterval", "5"},
    {"offline", "newest"},
    {"ai.agent", "apple"},
    {"ai.effort", "low"},
}};

std::string ModelSettingKey(std::string_view kind) { return "ai.model." + std::string(kind); }

// The reading settings go to Reading, already checked, and not into Values, so looking up their
// keys in Values finds nothing.
Settings ReadSettings(const store::Store& store) {
  Settings s;
  for (const SettingDefault& d : SettingDefaults) s.Values[std::string(d.Key)] = store.Setting(d.Key, d.Value);
  for (std::string_view kind : ai::Kinds) {
    std::string key = ModelSettingKey(kind);
    s.Values[key] = store.Setting(key, "");
  }
  s.Reading = ReadingStyle(store);
  return s;
}

bool Settings::On(std::string_view key) const {
  // The map's transparent comparison lets find take the string_view without building a string. An
  // unknown key counts as off.
  auto it = Values.find(key);
  return it != Values.end() && it->second == "on";
}

ai::Config Settings::AIConfig(std::string_view dataDir) const {
  // A missing key gives an empty text, and the lookup adds nothing to the map, which the method
  // could not change anyway.
  auto value = [&](std::string_view key) {
    auto it = Values.find(key);
    return it == Values.end() ? std::string() : it->second;
  };
  ai::Config c;
  c.Kind = value("ai.agent");
  // Values holds model keys only for the kinds in ai::Kinds, so the lookup is made for a known
  // kind alone.
  if (ai::Known(c.Kind)) c.Model = value(ModelSettingKey(c.Kind));
  // Effort stays empty for other kinds even though "ai.effort" has a stored or default value: with
  // the default agent "apple" the "low" is not passed on.
  if (c.Kind == "claude" || c.Kind == "codex") c.Effort = value("ai.effort");
  c.Dir = (std::filesystem::path(dataDir) / "ai").string();
  return c;
}

base::Result<oauth::Client> Mail::OAuthClient(const base::Context&, const std::string& provider) const {
  // An unknown id gives the empty provider, whose key is "oauth." alone.
  oauth::Provider p = oauth::ByID(provider).first;
  // The user's own client, stored under the provider's id, goes before the built-in one. A stored
  // client that decodes but has an empty ID is passed over as well.
  std::string stored = Store->Setting("oauth." + p.ID, "");
  if (!stored.empty()) {
    // A value that cannot be read falls back without a word: the user
    // entered it, and the built-in client still signs in.
    if (auto c = oauth::DecodeClient(stored); c && !c->ID.empty()) return *c;
  }
  return oauth::DefaultClient(p);
}

// The details come back together with the error, so a failure does not discard what was read
// before it. If the signatures fail, the identities are not read and both lists are empty; if the
// identities fail, the signatures are still returned.
std::pair<data::AccountDetails, std::optional<base::Error>> Mail::AccountDetails(const base::Context&,
                                                                                 int64_t accountID) const {
  data::AccountDetails d;
  auto sigs = Store->Signatures(accountID);
  if (!sigs) return {std::move(d), std::move(sigs.error())};
  d.Signatures = std::move(*sigs);
  auto ids = Store->Identities(accountID);
  if (!ids) return {std::move(d), std::move(ids.error())};
  d.Identities = std::move(*ids);
  return {std::move(d), std::nullopt};
}

}  // namespace ostrel::data
