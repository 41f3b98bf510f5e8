/*
 * Holds the state behind the account dialog and turns it into a view and back into an account
 * record. openAccount builds a fresh form, pick fills in what the chosen provider implies,
 * accountFormView binds the form's signals and buttons to the view, and account() reads the
 * signals back. The dialog keeps one current form, whose generation rises on opening and closing
 * so that answers arriving late can be recognised. The form must be in place before opening and
 * accountOpen are set, because the dialog is drawn from it.
 */
#include "app/accounts/account_form.h"

#include <charconv>

#include "accounts/accounts.h"
#include "app/common/icons.h"
#include "app/accounts/account_setup.h"
#include "app/accounts/views/account.h"
#include "app/accounts/credentials.h"
#include "app/common/services.h"
#include "app/mail/mail_ops.h"
#include "app/shell/views/dialogs.h"
#include "base/strings.h"
#include "ui/controls/choice.h"

namespace ostrel::app {

namespace {

constexpr const char* kAppPasswordHint = "Necesita una contraseña de aplicación, no la de siempre.";

std::string portText(int port) { return port == 0 ? "" : std::to_string(port); }

// Anything other than STARTTLS or none, an empty value included, becomes TLS, so an unknown
// setting does not end up as no encryption.
std::string securityOf(const std::string& s) {
  if (s == store::SecurityStartTLS || s == store::SecurityNone) return s;
  return std::string(store::SecurityTLS);
}

// The whole text must be a number: "993" gives 993, while "993x", " 993", an empty text and one
// too large for an int give 0, which portText shows as an empty field.
int parsePort(const std::string& text) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

render::ProviderInfo infoOf(const ProviderChoice& c) {
  render::ProviderInfo p;
  p.Name = c.Name;
  p.Hint = c.Hint;
  p.Preset = c.Preset;
  p.Brand = c.Brand;
  if (!c.Provider.empty()) {
    auto [prov, found] = oauth::ByID(c.Provider);
    p.OAuth = c.Provider;
    p.Secret = found && prov.Secret;
    p.Tenant = found && prov.Tenant;
    p.ClientHelp = clientHelp(c.Provider);
  }
  return p;
}

std::function<ui::Element&()> securityChoice(ui::Signal<std::string> sig) {
  return [sig]() -> ui::Element& {
    return ui::Select(
        sig.Reader(),
        [] {
          return std::vector<ui::SelectOption>{{"tls", "SSL/TLS"}, {"starttls", "STARTTLS"}, {"none", "Ninguna"}};
        },
        [sig](const std::string& v) { sig.Set(v); });
  };
}

}  // namespace

const std::array<std::string_view, 8> accountColors = {"#e8505b", "#f2994a", "#d9a514", "#27ae60",
                                                       "#2f80ed", "#9b51e0", "#d6409f", "#16a3a3"};

// "Otro servidor" must stay last: openAccount falls back to the last entry for accounts that match
// no provider. pick branches on the provider ID: entries that have one sign in through the
// browser, the others look up a server preset.
const std::vector<ProviderChoice>& providerChoices() {
  static const std::vector<ProviderChoice> choices = {
      {"Google", brandMark("gmail"), "Gmail y Google Workspace. Inicias sesión en el navegador, sin contraseñas.",
       "google", ""},
      {"Microsoft", brandMark("microsoft-outlook"),
       "Outlook, Hotmail y Microsoft 365. Inicias sesión en el navegador, sin contraseñas.", "microsoft", ""},
      {"iCloud", brandMark("icloud"), kAppPasswordHint, "", "@icloud.com"},
      {"Fastmail", brandMark("fastmail"), kAppPasswordHint, "", "@fastmail.com"},
      {"Yahoo", brandMark("yahoo"), kAppPasswordHint, "", "@yahoo.com"},
      {"Proton Mail", brandMark("proton-mail"), "Con Proton Mail Bridge en marcha en este equipo.", "", "@proton.me"},
      {"Otro servidor", std::nullopt, "Cualquier cuenta IMAP: busco su configuración, o la escribes tú.", "", ""},
  };
  return choices;
}

std::string clientHelp(std::string_view provider) {
  if (provider == "google") {
    return "En Google Cloud Console: un ID de cliente de OAuth de tipo «App de escritorio», con la API de Gmail. "
           "Publica la app para que la sesión no caduque a los 7 días.";
  }
  if (provider == "microsoft") {
    return "En Microsoft Entra: un registro de app para cuentas personales y de organización, con la plataforma "
           "«Aplicaciones móviles y de escritorio», el URI de redirección http://localhost y los permisos "
           "IMAP.AccessAsUser.All y SMTP.Send.";
  }
  return "";
}

void AccountForm::setServers(const store::Server& imap, const store::Server& smtp) {
  ui::Batch([&] {
    imapHost.Set(imap.Host);
    imapPort.Set(portText(imap.Port));
    imapSecurity.Set(securityOf(imap.Security));
    smtpHost.Set(smtp.Host);
    smtpPort.Set(portText(smtp.Port));
    smtpSecurity.Set(securityOf(smtp.Security));
  });
}

// Starts from acc, so what the form does not edit, such as the ID and the colour, is kept. Peek
// reads without subscribing the caller, and the password is not part of the result.
store::Account AccountForm::account() const {
  store::Account a = acc;
  a.DisplayName = displayName.Peek();
  a.Name = name.Peek();
  a.Signature = signature.Peek();
  a.Email = email.Peek();
  a.Username = username.Peek();
  a.IMAP = {imapHost.Peek(), parsePort(imapPort.Peek()), imapSecurity.Peek()};
  a.SMTP = {smtpHost.Peek(), parsePort(smtpPort.Peek()), smtpSecurity.Peek()};
  return a;
}

oauth::Client AccountForm::oauthClient() const {
  return {std::string(base::TrimSpace(clientID.Peek())), std::string(base::TrimSpace(clientSecret.Peek())),
          std::string(base::TrimSpace(clientTenant.Peek()))};
}

AccountSetup::AccountSetup(Services& s, std::shared_ptr<Tokens> t, MailOps& ops, SidebarFolding& sidebar)
    : tokens(std::move(t)), details(s.opts.AccountDetailsReloads), s_(s), ops_(ops), sidebar_(sidebar) {
  std::weak_ptr<Core> wc = s_.core();
  // The weak pointer keeps the callback from holding the core alive, and setPicture is reached
  // only when the core still exists and is not cancelled.
  tokens->onPicture = [wc, this](int64_t id, const std::string& picture) {
    if (auto c = wc.lock(); c && !c->cancelled()) setPicture(id, picture);
  };
}

base::Result<std::vector<oauth::SendAs>> AccountSetup::sendAs(const base::Context& ctx, int64_t account) {
  if (s_.opts.SendAs) return s_.opts.SendAs(ctx, account);
  auto src = tokens->tokenSource(account);
  if (!src) return base::Fail(src.error());
  return (*src)->SendAs(ctx);
}

void AccountSetup::openAccount(const store::Account& given) {
  AccountDialog& d = dialog;
  store::Account a = given;
  if (a.ID == 0) {
    a.IMAP.Security = a.SMTP.Security = std::string(store::SecurityTLS);
    // Colours repeat after eight: with 9 accounts, 9 % 8 = 1 picks "#f2994a".
    a.Color = std::string(accountColors[s_.accounts.Get().size() % accountColors.size()]);
  }
  auto f = std::make_shared<AccountForm>();
  f->acc = a;
  // One above the form being replaced, so work that noted the old number finds a different one in
  // dialog.form and drops its result.
  f->generation = d.form->generation + 1;
  f->displayName.Set(a.DisplayName);
  f->name.Set(a.Name);
  f->signature.Set(a.Signature);
  f->email.Set(a.Email);
  f->username.Set(a.Username);
  f->setServers(a.IMAP, a.SMTP);
  // A sign-in of an earlier opening runs on; the generation drops its outcome.
  d.form = f;
  // Runs after the new form is installed, as pick writes to dialog.form. A new account skips this
  // and starts without a chosen provider.
  if (a.ID != 0) {
    const auto& choices = providerChoices();
    if (auto [p, found] = oauth::ByID(a.Auth); found) {
      const ProviderChoice* c = &choices.back();
      for (const auto& x : choices) {
        if (x.Provider == p.ID) {
          c = &x;
          break;
        }
      }
      pick(*c);
    } else {
      pick(choices.back());
      f->manual.Set(true);
    }
  }
  // Set only now, since this signal rebuilds the dialog, which reads dialog.form untracked and
  // would otherwise be built from the old one.
  d.opening.Set(f->generation);
  s_.dialogs.accountOpen.Set(true);
}

void AccountSetup::closeAccount() {
  AccountDialog& d = dialog;
  if (d.form->cancel) d.form->cancel();
  d.form->cancel = nullptr;
  s_.dialogs.accountOpen.Set(false);
  // The closed form stays as dialog.form, so its own number must change for results still under
  // way to be dropped.
  d.form->generation++;
}

void AccountSetup::pick(const ProviderChoice& c) {
  std::shared_ptr<AccountForm> f = dialog.form;
  render::ProviderInfo info = infoOf(c);
  f->provider.Set(info);
  f->err.Set("");
  f->note.Set("");
  if (!c.Provider.empty()) {
    oauth::Provider p = oauth::ByID(c.Provider).first;
    oauth::Client def = oauth::DefaultClient(p);
    f->clientID.Set(def.ID);
    f->clientSecret.Set(def.Secret);
    f->clientTenant.Set(def.Tenant);
    f->advanced.Set(def.ID.empty());
    uint64_t gen = f->generation;
    // The default client is shown at once and the query's answer replaces it when it comes. Having
    // written def.ID first is what lets the answer see whether the user has typed another ID; on
    // an error the defaults stay.
    request<std::string, oauth::Client>(
        *s_.mailQueries.oauthClient, p.ID, [f, gen, info, def](const query::Result<oauth::Client>& r) {
          // The user may have typed another client, or moved on, meanwhile.
          if (r.Err || f->generation != gen || !(f->provider.Peek() == info) || f->clientID.Peek() != def.ID) return;
          f->clientID.Set(r.Data->ID);
          f->clientSecret.Set(r.Data->Secret);
          f->clientTenant.Set(r.Data->Tenant);
          f->advanced.Set(r.Data->ID.empty());
        });
    return;
  }
  if (auto [s, found] = accounts::Preset(c.Preset); found) {
    // Without a preset the servers stay as they were, so those of a stored account put in by
    // openAccount are kept.
    f->setServers(s.IMAP, s.SMTP);
    f->note.Set(s.Note);
  }
}

render::AccountFormView AccountSetup::accountFormView() {
  AccountSetup* a = this;
  std::shared_ptr<AccountForm> f = dialog.form;
  render::AccountFormView v;
  v.Provider = f->provider;
  v.Note = f->note;
  v.Error = f->err;
  v.Status = f->status;
  v.GrantFrom = f->grantFrom;
  v.Editing = f->acc.ID != 0;
  v.Busy = f->busy;
  v.SignedIn = [s = f->signedIn] { return s.Get() != nullptr; };
  v.DisplayName = f->displayName;
  v.Name = f->name;
  v.Signature = f->signature;
  v.Email = f->email;
  v.Username = f->username;
  v.Password = f->password;
  v.ClientID = f->clientID;
  v.ClientSecret = f->clientSecret;
  v.ClientTenant = f->clientTenant;
  v.Advanced = f->advanced;
  v.Manual = f->manual;
  // Same order as providerChoices, because Pick receives only an index into this list.
  for (const auto& c : providerChoices()) v.Providers.push_back({c.Name, c.Hint, c.Brand});
  v.IMAP = {f->imapHost, f->imapPort, securityChoice(f->imapSecurity)};
  v.SMTP = {f->smtpHost, f->smtpPort, securityChoice(f->smtpSecurity)};
  v.ChevronR = icon("chevron-right");
  v.Mail = icon("mail");
  v.Alert = icon("circle-alert");
  v.Check = icon("check");
  v.Pick = [a](size_t i) {
    const auto& choices = providerChoices();
    if (i < choices.size()) a->pick(choices[i]);
  };
  v.Cancel = [a] { a->closeAccount(); };
  v.Back = [f] {
    f->provider.Set(render::ProviderInfo{});
    f->err.Set("");
  };
  v.EmailChanged = [f] {
    // Cleared first so that the note of an earlier address does not remain when the new one has no
    // preset. The server fields are not changed here.
    f->note.Set("");
    if (auto [s, found] = accounts::Preset(f->email.Peek()); found) f->note.Set(s.Note);
  };
  v.SignIn = [a] { a->signIn(); };
  v.SaveOAuth = [a] { a->saveOAuthAccount(); };
  v.SavePassword = [a] { a->savePasswordAccount(); };
  v.Details = [a] { a->accountDetailsPart(); };
  return v;
}

void AccountSetup::accountDialog() {
  AccountSetup* a = this;
  // Rebuilt when the dialog is opened again on another account while shown.
  ui::Dynamic<uint64_t>(dialog.opening.Reader(), [a](const uint64_t&) {
    // Reads made while building must not subscribe the outer Dynamic, or a change to one of them
    // would rebuild the whole form; only opening should.
    ui::Untrack([a] {
      if (a->dialog.form->acc.ID == 0) {
        a->accountFormView().Build().Key("account-form");
        return;
      }
      // A stored account's details make the form taller than most windows;
      // the width leaves room for the scroll bar beside the form.
      static const ui::Style scroll = ui::Style().Grow(1).Shrink(1).MinHeight(0).Width(480 + 16);
      ui::Scroll(scroll, [a] { a->accountFormView().Build().Key("account-form"); }).Key("account-scroll");
    });
  });
}

void AccountSetup::accountModals() {
  AccountSetup* a = this;
  Dialogs* d = &s_.dialogs;
  render::AccountModals(
      d->accountOpen, d->removeOpen, [d] { return d->confirmRemove.Email; },
      [a](ui::Element& e) {
        e.Label("Cuenta");
        a->accountDialog();
      },
      [a, d] { a->ops_.removeAccount(d->confirmRemove.ID); });
}

void AccountSetup::settingsModals() {
  ui::Show([this] { return s_.dialogs.inSettings.Get(); }, [this] { accountModals(); });
}

void AccountSetup::askRemove(bool fromSettings, store::Account a) {
  Dialogs& d = s_.dialogs;
  // Filled in before removeOpen is raised, because the dialog takes the address and the ID to
  // remove from here. inSettings also goes first, so the settings' own modals are already shown or
  // hidden when it opens.
  d.confirmRemove = std::move(a);
  d.inSettings.Set(fromSettings);
  d.removeOpen.Set(true);
}

}  // namespace ostrel::app
