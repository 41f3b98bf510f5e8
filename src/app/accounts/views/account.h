// The account form of the account dialog: the provider picker, the browser
// sign-in (OAuth) form and the password form, chosen by the provider signal.
// The application owns the signals, the sign-in and the check-and-save work;
// the form lays them out, shows the texts the application writes and hands
// each action back. Nothing here validates, signs in or saves.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

// The chosen provider as the form shows it.
struct ProviderInfo {
  std::string Name;        // empty: none chosen yet (the picker shows)
  std::string Hint;
  std::string ClientHelp;  // under the OAuth client fields
  std::string Preset;      // built-in server settings; empty: any other server
  std::optional<ui::Svg> Brand;
  std::string OAuth;       // browser sign-in provider; empty: password
  bool Secret = false;     // shows the client-secret field
  bool Tenant = false;     // shows the tenant field
  bool Known() const { return !Preset.empty(); }
  // Field by field; marks are the same when they share their drawing.
  bool operator==(const ProviderInfo& o) const;
};

// One entry of the provider picker.
struct ProviderOption {
  std::string Name;
  std::string Hint;
  std::optional<ui::Svg> Brand;
};

// The inputs of one server. Security builds the security choice.
struct ServerInput {
  ui::Signal<std::string> Host;
  ui::Signal<std::string> Port;  // as typed
  std::function<ui::Element&()> Security;
};

// The props of the form. Inputs, the checkbox and the collapsible sections
// write their signals directly; everything else goes through the callbacks.
struct AccountFormView {
  ui::Signal<ProviderInfo> Provider;
  ui::Signal<std::string> Note;      // banner in the password form while not empty
  ui::Signal<std::string> Error;
  ui::Signal<std::string> Status;    // beside a spinner while the browser sign-in runs
  ui::Signal<std::string> GrantFrom; // the address the sign-in completed with
  bool Editing = false;              // fixed for the form's life
  ui::Signal<bool> Busy;
  ui::Getter<bool> SignedIn;
  ui::Signal<std::string> DisplayName;
  ui::Signal<std::string> Name;
  ui::Signal<std::string> Signature;
  ui::Signal<std::string> Email;
  ui::Signal<std::string> Username;
  ui::Signal<std::string> Password;
  ui::Signal<std::string> ClientID;
  ui::Signal<std::string> ClientSecret;
  ui::Signal<std::string> ClientTenant;
  ui::Signal<bool> Advanced;         // "Avanzado" or "Servidores" open
  ui::Signal<bool> Manual;           // "Configurar los servidores a mano"
  std::vector<ProviderOption> Providers;
  ServerInput IMAP;
  ServerInput SMTP;
  ui::Svg ChevronR;
  ui::Svg Mail;   // the mark of a provider without its own
  ui::Svg Alert;
  ui::Svg Check;
  std::function<void(size_t)> Pick;
  std::function<void()> Cancel;
  std::function<void()> Back;
  // The address changed (committed) in the password form of a provider
  // without built-in settings while adding.
  std::function<void()> EmailChanged;
  std::function<void()> SignIn;
  std::function<void()> SaveOAuth;
  std::function<void()> SavePassword;
  // While editing: the signature and identity editors, inside a loading and
  // an error boundary so a slow or failed load never blocks the fields above.
  ui::Builder Details;

  // The whole form, a column 480 wide. The face (key "face") is rebuilt
  // whenever Provider changes; the editing extras are keyed "details".
  ui::Element& Build() const;

  ui::Element& providerPicker() const;
  ui::Element& oauthForm(const ProviderInfo& p) const;
  ui::Element& passwordForm(const ProviderInfo& p) const;
  ui::Element& accountFormHeader(const ProviderInfo& p) const;
  ui::Element& accountSignIn(const ProviderInfo& p) const;
  void accountBackButton() const;
  ui::Element& accountServers() const;
};

// A row with the provider's mark and the title (key "title").
ui::Element& accountHeader(const ui::Svg& fallback, ui::Prop<std::string> title, const ProviderInfo& p);
// The brand's avatar, or the fallback icon on an accent circle of that size.
ui::Element& providerMark(const std::optional<ui::Svg>& brand, const ui::Svg& fallback, float size);
// A labelled host, port and security row (keys "host", "port", "security").
ui::Element& serverField(const std::string& label, ui::Signal<std::string> host, ui::Signal<std::string> port,
                         const std::function<ui::Element&()>& security);

}  // namespace ostrel::render
