// The account dialog's records: its form (opened on a new or a stored
// account), the provider choices, the server and OAuth client fields, and
// what the background steps of its buttons hold. The dialog's logic is
// AccountSetup's. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts.h"
#include "app/accounts/views/account.h"
#include "app/data/settings.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/engine.h"
#include "oauth/grant.h"
#include "oauth/provider.h"
#include "oauth/signin.h"
#include "platform/passwords.h"
#include "store/records.h"
#include "ui/core/async.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class Tokens;
struct Core;

// One entry of the provider picker.
struct ProviderChoice {
  std::string Name;
  std::optional<ui::Svg> Brand;
  std::string Hint;
  std::string Provider;  // an OAuth provider's ID, or ""
  std::string Preset;    // an address whose domain selects a server preset, or ""
};

// Google, Microsoft, iCloud, Fastmail, Yahoo, Proton Mail, "Otro servidor"
// (the last one is the fallback of password accounts). The marks are loaded
// on first use.
const std::vector<ProviderChoice>& providerChoices();
// The colours new accounts get, the n-th account entry n mod 8.
extern const std::array<std::string_view, 8> accountColors;
// The help text under the OAuth client fields of a provider ID.
std::string clientHelp(std::string_view provider);

struct AccountForm {
  store::Account acc;       // as opened; ID 0 when adding
  uint64_t generation = 0;  // results of work started under another are dropped
  std::function<void()> cancel;  // of the running browser sign-in

  ui::Signal<std::string> displayName, name, signature, email, username, password;
  ui::Signal<std::string> imapHost, imapPort, smtpHost, smtpPort;
  ui::Signal<std::string> imapSecurity, smtpSecurity;
  ui::Signal<std::string> clientID, clientSecret, clientTenant;
  ui::Signal<std::string> note, err, status, grantFrom;
  ui::Signal<bool> advanced, manual, busy, detailsBusy, identityEditing;
  ui::Signal<render::ProviderInfo> provider;
  // The grant of a fresh sign-in of a stored account, until it is saved.
  ui::Signal<std::shared_ptr<const oauth::Grant>> signedIn;
  ui::Signal<store::Identity> identityEdit;
  // The stored account's signatures and identities, loaded by the details
  // part while it is shown; the two lists are empty until a load ends.
  ui::Async<data::AccountDetails> details;
  ui::Getter<std::vector<store::Signature>> signatures = [] { return std::vector<store::Signature>(); };
  ui::Getter<std::vector<store::Identity>> identities = [] { return std::vector<store::Identity>(); };

  // Writes both servers into the fields: the port as decimal text (empty
  // for 0), a security other than "starttls" or "none" as "tls".
  void setServers(const store::Server& imap, const store::Server& smtp);
  // A copy of acc with the fields as typed, untrimmed; a port that is not a
  // decimal number is 0.
  store::Account account() const;
  // The three client fields, trimmed.
  oauth::Client oauthClient() const;
};

// The dialog's own state; whether it is open is the dialog layer's
// accountOpen.
struct AccountDialog {
  ui::Signal<uint64_t> opening{0};  // the generation of the last opening
  // Replaced at every opening; never null once the application is built.
  std::shared_ptr<AccountForm> form = std::make_shared<AccountForm>();
};

// ---- Sign-in, checks and saving (account_save.cpp) ----

// What the dialog's background steps hold instead of the account setup.
struct SaveEnv {
  std::shared_ptr<Core> core;
  std::shared_ptr<Tokens> tokens;
  std::shared_ptr<engine::Engine> eng;
  std::shared_ptr<platform::Passwords> pw;
  engine::Timings timings;
  accounts::DiscoverOptions discover;
  oauth::Opener open;
};

// The check-and-save every new account goes through: IMAP sign-in ("IMAP:
// %w"), LOGOUT, the SMTP check ("SMTP: %w"), the row saved (its ID set in a),
// then saveSecret with the ID ("guardar en el llavero: %w"; the row stays).
// Blocks; any thread.
base::Status checkAndSave(const SaveEnv& env, store::Account& a, const engine::Credentials& creds,
                          const std::function<base::Status(int64_t)>& saveSecret);

}  // namespace ostrel::app
