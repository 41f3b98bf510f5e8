// The user's preferences: the keys the views and the settings window use,
// their defaults, and what is built from them.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/kind.h"
#include "app/data/reading_style.h"
#include "store/records_extra.h"

namespace ostrel::store {
class Store;
}

namespace ostrel::data {

struct SettingDefault {
  std::string_view Key;
  std::string_view Value;
};

// Every preference of the settings window with the value it has until the
// user changes it. The engine applies the same defaults to the keys it reads.
extern const std::array<SettingDefault, 18> SettingDefaults;

// The key of the model chosen for an assistant kind ("ai.model.claude").
std::string ModelSettingKey(std::string_view kind);

struct Settings {
  // Exactly the keys of SettingDefaults and the model key of each kind of
  // ai::Kinds (empty by default).
  std::map<std::string, std::string, std::less<>> Values;
  BodyStyle Reading;
  bool operator==(const Settings&) const = default;

  // Whether the stored value is exactly "on" ("On", "on " and "1" are not).
  bool On(std::string_view key) const;
  // The assistant run the settings ask for, working in dataDir's "ai"
  // folder. Kind is "ai.agent" as stored, also when it names no known kind
  // (the runner refuses it); Model is that kind's model, empty for an
  // unknown kind; Effort only for the kinds that take one.
  ai::Config AIConfig(std::string_view dataDir) const;
};

// Reads every key at once; a key that cannot be read keeps its default, so
// this never fails.
Settings ReadSettings(const store::Store& store);

// What the account dialog edits besides the account.
struct AccountDetails {
  std::vector<store::Signature> Signatures;  // by id
  std::vector<store::Identity> Identities;   // by sort, then id
};

}  // namespace ostrel::data
