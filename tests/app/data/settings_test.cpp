// Preferences read with their defaults, the assistant configuration built
// from them, and the rows read for sign-in and the account dialog.
#include "app/data/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/data/mail_fixture.h"
#include "oauth/provider.h"

namespace ostrel::data {
namespace {

using testing::MailTest;
using Values = std::map<std::string, std::string, std::less<>>;

// Written out here, not taken from the table, so a changed default shows.
const Values kDefaults = {
    {"logos", "on"},          {"logoSearch", "off"}, {"blockTrackers", "off"}, {"contextPanel", "on"},
    {"ai", "off"},            {"markRead", "on"},    {"threads", "on"},        {"startHidden", "off"},
    {"dockBadge", "on"},      {"notify", "on"},      {"notifyPreview", "on"},  {"notifySound", "on"},
    {"notifyFront", "off"},   {"syncInterval", "5"}, {"offline", "newest"},    {"ai.agent", "apple"},
    {"ai.effort", "low"},     {"ai.model.apple", ""}, {"ai.model.claude", ""}, {"ai.model.codex", ""},
    {"ai.model.opencode", ""}, {"keepRunning", "on"},
};

using SettingsRead = MailTest;

// Both results are compared whole, so a key added to the reader, or one that goes missing, fails
// here as well as a changed value.
TEST_F(SettingsRead, EmptyStoreGivesTheDefaults) {
  Settings s = ReadSettings(*mail.Store);
  EXPECT_EQ(s.Values, kDefaults);
  EXPECT_EQ(s.Reading, (BodyStyle{100, "", 14}));
}

// Checks that ReadSettings copies stored values only for keys that have a default. The other names
// put in the same store, oauth.google, notify.3 and ai.model.gemini, must stay out of Values,
// which the comparison of the whole map proves.
TEST_F(SettingsRead, StoredValuesOnlyForTheKnownKeys) {
  const std::map<std::string, std::string> stored = {
      {"notify", "off"},        {"ai.model.codex", "gpt-5"}, {"offline", "all"},
      {"oauth.google", "{}"},   {"notify.3", "off"},         {"ai.model.gemini", "x"},
      {"readingZoom", "250"},   {"readingFontSize", "7"},    {"readingFont", "Georgia"},
  };
  // Stored through SetSetting one by one, so the keys the reader must ignore really are in the
  // store when it reads.
  for (const auto& [k, v] : stored) ASSERT_TRUE(mail.Store->SetSetting(k, v));
  Settings s = ReadSettings(*mail.Store);
  // Starts from the full defaults and changes three entries, so the test also says that storing
  // some keys leaves the others at their defaults.
  Values want = kDefaults;
  want["notify"] = "off";
  want["ai.model.codex"] = "gpt-5";
  want["offline"] = "all";
  EXPECT_EQ(s.Values, want);
  // Out of bounds falls back to the default, not to the bound.
  EXPECT_EQ(s.Reading, (BodyStyle{100, "Georgia", 14}));

  // 50 and 36 come back as written, so the accepted ranges include them, while 250 and 7 above
  // gave 100 and 14. The font stored earlier is still there, since only the two numbers are
  // overwritten.
  ASSERT_TRUE(mail.Store->SetSetting("readingZoom", "50"));
  ASSERT_TRUE(mail.Store->SetSetting("readingFontSize", "36"));
  EXPECT_EQ(ReadSettings(*mail.Store).Reading, (BodyStyle{50, "Georgia", 36}));
}

// On compares the value exactly: a capital, a space on either side, 1 or true all count as off. A
// key that is not in the map reads as off too, so callers need not check for it first.
TEST(Settings, OnOnlyForExactlyOn) {
  Settings s;
  s.Values = {{"a", "on"}, {"b", "On"}, {"c", "on "}, {"d", "1"}, {"e", ""}, {"f", "true"}, {"g", " on"}};
  const std::map<std::string, bool> want = {{"a", true},  {"b", false}, {"c", false}, {"d", false},
                                            {"e", false}, {"f", false}, {"g", false}, {"missing", false}};
  for (const auto& [key, on] : want) EXPECT_EQ(s.On(key), on) << key;
}

// The agent name picks which ai.model key gives the model and whether the effort is passed on.
// With the effort stored as high in every case, only claude and codex receive it. The name is
// matched with its case, so Claude gets neither the model nor the effort of claude.
TEST(Settings, AIConfigByKind) {
  struct Case {
    std::string agent;
    std::string kind, model, effort;
  };
  const Case cases[] = {
      {"apple", "apple", "", ""},
      {"claude", "claude", "opus", "high"},
      {"codex", "codex", "gpt-5", "high"},
      {"opencode", "opencode", "anthropic/claude", ""},
      // Kept as written, so the runner can refuse it by name.
      {"gemini", "gemini", "", ""},
      {"Claude", "Claude", "", ""},
      {"", "", "", ""},
  };
  // Each case sets the model keys of several agents at once, so a configuration that read the
  // wrong key would show another agent's model: codex must give gpt-5 although opus is stored
  // beside it.
  for (const Case& c : cases) {
    Settings s;
    s.Values = kDefaults;
    s.Values["ai.agent"] = c.agent;
    s.Values["ai.effort"] = "high";
    s.Values["ai.model.apple"] = "";
    s.Values["ai.model.claude"] = "opus";
    s.Values["ai.model.codex"] = "gpt-5";
    s.Values["ai.model.opencode"] = "anthropic/claude";
    ai::Config cfg = s.AIConfig("/datos/ostrel");
    EXPECT_EQ(cfg.Kind, c.kind) << c.agent;
    EXPECT_EQ(cfg.Model, c.model) << c.agent;
    EXPECT_EQ(cfg.Effort, c.effort) << c.agent;
    // The directory is the data directory passed in plus /ai, whatever the agent, including the
    // names that are not known.
    EXPECT_EQ(cfg.Dir, "/datos/ostrel/ai") << c.agent;
  }
}

// A mail fixture with known built-in OAuth clients. The environment variables and the clients set
// through oauth::SetClients outlive a single test, so both are changed in SetUp and put back in
// TearDown.
class OAuthClients : public MailTest {
 protected:
  // The base fixture goes first, and TearDown ends with it, so the changes made here lie inside
  // its lifetime.
  void SetUp() override {
    MailTest::SetUp();
    // The old value is copied into a string before unsetenv, because the pointer from getenv may
    // not stay valid once the environment changes. A variable that was not set gets no entry in
    // saved.
    for (const char* v : kVars) {
      if (const char* was = std::getenv(v)) saved[v] = was;
      ::unsetenv(v);
    }
    oauth::SetClients({{"google", {"built-in-google", "built-in-secret", ""}}, {"microsoft", {"built-in-ms", "", ""}}});
  }
  // Undoes SetUp in reverse order. Only variables found in SetUp are written back, so one that was
  // unset before the test stays unset.
  void TearDown() override {
    oauth::SetClients({});
    for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
    MailTest::TearDown();
  }
  // The names cleared for each test. A variable missing from this list would keep the value of the
  // machine that runs the tests.
  static constexpr const char* kVars[] = {"OSTREL_GOOGLE_CLIENT_ID", "OSTREL_GOOGLE_CLIENT_SECRET",
                                          "OSTREL_MICROSOFT_CLIENT_ID", "OSTREL_MICROSOFT_TENANT"};
  std::map<std::string, std::string> saved;
};

// A stored client replaces the built-in one as a whole or not at all. Stored JSON with a secret
// but no id gives the built-in client with its own secret, and an id alone gives a client without
// the built-in secret, so the two are never mixed. Text that does not parse, or is not an object,
// is no error: the built-in client is used.
TEST_F(OAuthClients, StoredClientOnlyWithAnID) {
  const oauth::Client google{"built-in-google", "built-in-secret", ""};
  struct Case {
    const char* what;
    std::string provider, stored;
    oauth::Client want;
  };
  const Case cases[] = {
      {"nothing stored", "google", "", google},
      {"no id", "google", R"({"secret":"s","tenant":"t"})", google},
      {"an empty id", "google", R"({"id":"","secret":"s"})", google},
      {"not JSON", "google", "{id:", google},
      {"not an object", "google", R"(["mine"])", google},
      {"only an id", "google", R"({"id":"mine"})", {"mine", "", ""}},
      {"every field", "microsoft", R"({"id":"m","secret":"s","tenant":"contoso"})", {"m", "s", "contoso"}},
      {"microsoft built in", "microsoft", "", {"built-in-ms", "", ""}},
      {"unknown provider", "yahoo", "", {}},
  };
  for (const Case& c : cases) {
    // The cases share one store, so each overwrites the entry of its provider before asking.
    // Without this the google cases would see what the case before them left.
    ASSERT_TRUE(mail.Store->SetSetting("oauth." + c.provider, c.stored));
    auto got = mail.OAuthClient({}, c.provider);
    // An unknown provider succeeds as well: yahoo yields a default client, not an error.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

using Details = MailTest;

// AccountDetails returns the details and an optional error side by side, so a failure can come
// with the part that was read before it. The signatures are read first, then the identities.
TEST_F(Details, SignaturesAndIdentitiesOfTheAccount) {
  store::Account a = account("yo@ejemplo.es");
  store::Account b = account("otra@ejemplo.es");
  auto sig = [&](int64_t acc, const char* name) {
    store::Signature s;
    s.AccountID = acc;
    s.Name = name;
    auto id = mail.Store->SaveSignature(s);
    EXPECT_TRUE(id) << id.error().Text();
  };
  // The other account's signature is saved between the two wanted ones, so a read that forgot the
  // account would return three, with Ajena in the middle.
  sig(a.ID, "Corta");
  sig(b.ID, "Ajena");
  sig(a.ID, "Larga");
  store::Identity i;
  i.AccountID = a.ID;
  i.Email = "alias@ejemplo.es";
  ASSERT_TRUE(mail.Store->SaveIdentity(i));

  auto [d, err] = mail.AccountDetails({}, a.ID);
  ASSERT_FALSE(err) << err->Text();
  ASSERT_EQ(d.Signatures.size(), 2u);
  EXPECT_EQ(d.Signatures[0].Name, "Corta");
  EXPECT_EQ(d.Signatures[1].Name, "Larga");
  ASSERT_EQ(d.Identities.size(), 1u);
  EXPECT_EQ(d.Identities[0].Email, "alias@ejemplo.es");

  // The signatures still come back when the identities cannot be read.
  breakTable("identities");
  auto [partial, failed] = mail.AccountDetails({}, a.ID);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->Text().find("identities"), std::string::npos) << failed->Text();
  EXPECT_EQ(partial.Signatures.size(), 2u);
  EXPECT_TRUE(partial.Identities.empty());

  breakTable("signatures");
  // Both tables are broken by now, and the error names the signatures, the first of the two reads
  // to fail.
  auto [none, first] = mail.AccountDetails({}, a.ID);
  ASSERT_TRUE(first);
  EXPECT_NE(first->Text().find("signatures"), std::string::npos) << first->Text();
  EXPECT_TRUE(none.Signatures.empty());
}

}  // namespace
}  // namespace ostrel::data
