/*
 * Builds the account form in a test harness and checks it through element keys, shown texts and
 * recorded calls. The provider in the view decides the face: an empty name gives the picker, an
 * OAuth provider the sign-in face, and the others the password face. Tests change the view's
 * signals, flush, and look at what was drawn, or they type and click and read the signals and the
 * call log. Two tests put asynchronous details under the fields to cover failure and loading, and
 * the last takes screenshots.
 */
#include "app/accounts/views/account.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/event.h"
#include "ui/controls/choice.h"
#include "ui/controls/shortcuts.h"
#include "ui/core/async.h"
#include "app/common/views/shots.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"


namespace ostrel::render {
namespace {

// Wraps the body in a 16 by 16 view box, so the coordinates of the drawings below run from 0 to
// 16.
ui::Svg svg(const char* body) {
  return ui::Svg::FromData(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") + body +
                           "</svg>");
}
const ui::Svg kIcon = svg(R"(<circle cx="8" cy="8" r="6"/>)");
const ui::Svg kBrand = svg(R"(<rect x="1" y="3" width="14" height="10" fill="#ea4335"/>)");

// The fields are given by position. The last two flags choose the client fields under "Avanzado":
// the first shows the secret, as for Gmail, the second the tenant, as for Outlook.
const ProviderInfo kGmail{"Gmail", "Google", "Crea el ID en la consola de Google Cloud.", "gmail", kBrand, "google",
                          true, false};
const ProviderInfo kOutlook{"Outlook", "Microsoft", "Regístralo en Entra ID.", "", std::nullopt, "microsoft",
                            false, true};
// Has a preset but no OAuth provider, so it gets the password face with its servers already known.
const ProviderInfo kFastmail{"Fastmail", "Con contraseña de app", "", "fastmail", std::nullopt, "", false, false};
// Neither preset nor OAuth: the user enters the servers, and the form reports a finished address
// through EmailChanged.
const ProviderInfo kOther{"Otro servidor", "IMAP y SMTP", "", "", std::nullopt, "", false, false};

// A complete form whose callbacks write to a log, so a test can check which were called and in
// what order. Adding is the default; editing has to be asked for.
struct Form {
  AccountFormView v;
  ui::Calls calls;
  explicit Form(ProviderInfo p, bool editing = false) {
    // A signal, so a test can switch the provider while the form is mounted.
    v.Provider = ui::Signal<ProviderInfo>(std::move(p));
    v.Editing = editing;
    // signedIn is declared further down but is ready here, as all members are initialized before
    // the constructor body runs. The copy shares its state with the member, so setting signedIn
    // later changes the form.
    v.SignedIn = [s = signedIn] { return s.Get(); };
    v.Providers = {{"Gmail", "Google", kBrand}, {"iCloud", "Apple", std::nullopt}, {"Otro servidor", "IMAP y SMTP", {}}};
    v.IMAP.Security = [] () -> ui::Element& {
      // Always shows "tls" and does nothing on a change; the tests need the control just for its
      // place, name and width.
      return ui::Select([] { return std::string("tls"); },
                        [] {
                          return std::vector<ui::SelectOption>{
                              {"tls", "SSL/TLS"}, {"starttls", "STARTTLS"}, {"none", "Ninguna"}};
                        },
                        {});
    };
    v.SMTP.Security = v.IMAP.Security;
    v.ChevronR = v.Mail = v.Alert = v.Check = kIcon;
    // Logs the index along with the name, such as "pick:2" for the third provider.
    v.Pick = calls.Arg<size_t>("pick");
    v.Cancel = calls.Fn("cancel");
    v.Back = calls.Fn("back");
    v.EmailChanged = calls.Fn("email");
    v.SignIn = calls.Fn("signin");
    v.SaveOAuth = calls.Fn("save-oauth");
    v.SavePassword = calls.Fn("save-password");
  }
  ui::Signal<bool> signedIn{false};
};

// The name alone decides: this provider still has Gmail's mark and OAuth settings, yet the picker
// is shown.
TEST(AccountForm, PickerForAnEmptyNameEvenWithOtherFieldsFilled) {
  ui::Harness h;
  ProviderInfo unnamed = kGmail;
  unnamed.Name.clear();
  Form f(unnamed);
  h.Mount([&] { f.v.Build().Key("form"); }, QSize(560, 600));
  EXPECT_EQ(h.Rect("form").w, 480);
  EXPECT_EQ(h.Text("face/title"), "Añadir cuenta");
  EXPECT_EQ(h.Text("face/question"), "¿Dónde tienes el correo?");
  EXPECT_EQ(h.ChildKeys("face/providers"), (std::vector<std::string>{"Gmail", "iCloud", "Otro servidor"}));
  EXPECT_EQ(h.Text("providers/iCloud"), "iCloud Apple");
  EXPECT_EQ(h.AccessibleName("providers/iCloud"), "iCloud");
  // The width of the mark is the same with or without a brand; iCloud has none and gets a tinted
  // tile instead of the disc.
  EXPECT_EQ(h.Rect("providers/Gmail/mark").w, 32);
  EXPECT_TRUE(h.Exists("providers/Gmail/mark/disc"));  // the brand's avatar
  EXPECT_EQ(h.Background("providers/iCloud/mark"), ui::CurrentTheme().Resolve(ui::Color(ui::Role::Accent, 14)));
  h.Click("providers/Otro servidor");
  h.Click("face/footer/cancel");
  // "Otro servidor" is third in the list, so its index is 2.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"pick:2", "cancel"}));
  EXPECT_FALSE(h.Exists("details"));  // adding: no editing extras

  // Changing the signal is enough to move from the picker to the form, and clearing it leads back,
  // without mounting again.
  f.v.Provider.Set(kOther);
  h.Flush();
  EXPECT_FALSE(h.Exists("face/providers"));
  EXPECT_EQ(h.Text("face/header/title"), "Añadir cuenta de Otro servidor");
  f.v.Provider.Set({});
  h.Flush();
  EXPECT_TRUE(h.Exists("face/providers"));
}

// An empty list must leave the picker usable: the list element stays, with no children, and the
// user can still cancel.
TEST(AccountForm, NoProvidersShowsTheTitleTheQuestionAndOnlyCancel) {
  ui::Harness h;
  Form f({});
  f.v.Providers.clear();
  h.Mount([&] { f.v.Build(); });
  EXPECT_EQ(h.Text("face"), "Añadir cuenta ¿Dónde tienes el correo? Cancelar");
  EXPECT_EQ(h.ChildKeys("face/providers"), std::vector<std::string>{});
}

// Follows one sign-in from start to end: no client ID, ID typed, waiting for the browser, signed
// in, failed to save, saved.
TEST(AccountForm, OAuthWhenAddingBannerSignInProgressAndSignedIn) {
  ui::Harness h;
  Form f(kGmail);  // OAuth and a preset: the OAuth face
  h.Mount([&] { f.v.Build(); }, QSize(560, 800));
  EXPECT_EQ(h.Text("header/title"), "Añadir cuenta de Gmail");
  EXPECT_EQ(h.Style("header/title").fontSize, 17);
  EXPECT_FALSE(h.Exists("fields/display-name"));
  EXPECT_FALSE(h.Exists("fields/signature"));
  EXPECT_EQ(h.Shown("fields/account-label/input"), "Trabajo, Personal… (opcional)");
  EXPECT_FALSE(h.Exists("face/footer/checking"));

  EXPECT_EQ(h.Text("signin/button"), "Iniciar sesión con Gmail");
  EXPECT_EQ(h.Text("signin/note"), "Se abrirá el navegador. Ostrel no ve tu contraseña.");
  // Without a client ID there is nothing to sign in with, so the button is disabled and the banner
  // says what is missing.
  EXPECT_FALSE(h.Enabled("signin/button"));
  EXPECT_EQ(h.Text("client-banner/text"),
            "Falta registrar Ostrel como app en Gmail. Pon abajo el ID de cliente de tu registro.");
  // A click on the disabled button must not reach the callback; the log at the end would show a
  // second "signin" if it did.
  h.Click("signin/button");
  EXPECT_TRUE(f.calls.Log().empty());

  // The client fields live in "Avanzado": the secret for Gmail, no tenant.
  EXPECT_FALSE(h.Exists("advanced/content"));
  h.Click("advanced/header");
  // The section writes its open state to the view's signal, so code outside can read it or open
  // it.
  EXPECT_TRUE(f.v.Advanced.Peek());
  EXPECT_TRUE(h.Exists("advanced/client-secret"));
  EXPECT_FALSE(h.Exists("advanced/tenant"));
  EXPECT_EQ(h.Text("advanced/help"), "Crea el ID en la consola de Google Cloud.");
  // Typing the ID changes three things at once: the signal, the banner, which goes away, and the
  // button, which becomes enabled.
  h.Type("advanced/client-id/input", "123.apps");
  EXPECT_EQ(f.v.ClientID.Peek(), "123.apps");
  EXPECT_FALSE(h.Exists("client-banner"));
  EXPECT_TRUE(h.Enabled("signin/button"));
  h.Click("signin/button");

  f.v.Status.Set("Esperando al navegador…");
  // While busy the progress takes the place of the button, "back" is gone and saving is blocked,
  // so the running sign-in cannot be left or stored half done.
  f.v.Busy.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Exists("signin/button"));
  EXPECT_EQ(h.Text("signin/progress/text"), "Esperando al navegador…");
  EXPECT_FALSE(h.Exists("footer/back"));
  EXPECT_FALSE(h.Enabled("footer/save"));
  // The status text may change while busy, without the progress being replaced by the button.
  f.v.Status.Set("Comprobando el permiso…");
  h.Flush();
  EXPECT_EQ(h.Text("signin/progress/text"), "Comprobando el permiso…");

  // The address comes from the grant, not from a typed field, so the user sees which account was
  // really signed in.
  f.v.GrantFrom.Set("ana@gmail.com");
  f.signedIn.Set(true);
  f.v.Busy.Set(false);
  h.Flush();
  EXPECT_EQ(h.Text("signin/done/text"), "Sesión iniciada como ana@gmail.com");
  EXPECT_FALSE(h.Exists("signin/progress"));
  // The message contains markup characters to prove that it is shown as plain text.
  f.v.Error.Set("No se pudo guardar: <b>disco lleno</b> & más");
  h.Flush();
  EXPECT_EQ(h.Text("face/error"), "No se pudo guardar: <b>disco lleno</b> & más");
  EXPECT_EQ(h.ChildKeys("face/footer"), (std::vector<std::string>{"back", "", "cancel", "save"}));
  h.Click("footer/back");
  h.Click("footer/save");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"signin", "back", "save-oauth"}));
}

// Editing differs from adding: the title is the address, name and signature can be changed, there
// is no way back to the picker, and signing in is offered as a repeat.
TEST(AccountForm, OAuthWhileEditing) {
  ui::Harness h;
  Form f(kOutlook, true);
  f.v.Email.Set("ana@outlook.com");
  // With an ID set, the banner about a missing registration has no reason to appear.
  f.v.ClientID.Set("abc");
  f.v.Advanced.Set(true);
  h.Mount([&] { f.v.Build(); }, QSize(560, 900));
  EXPECT_EQ(h.Text("header/title"), "ana@outlook.com");
  // The title follows the address while the form stays mounted.
  f.v.Email.Set("ana@hotmail.com");
  h.Flush();
  EXPECT_EQ(h.Text("header/title"), "ana@hotmail.com");
  EXPECT_EQ(h.Shown("fields/display-name/input"), "Tu nombre, como lo verán al recibir");
  EXPECT_TRUE(h.Exists("fields/signature"));
  EXPECT_EQ(h.Text("signin/button"), "Volver a iniciar sesión");
  EXPECT_FALSE(h.Exists("signin/note"));
  EXPECT_FALSE(h.Exists("client-banner"));
  EXPECT_FALSE(h.Exists("footer/back"));
  EXPECT_EQ(h.ChildKeys("face/footer"), (std::vector<std::string>{"cancel", "save"}));
  // Nothing was typed here, so this is the placeholder: the tenant used when the field stays
  // empty.
  EXPECT_EQ(h.Shown("advanced/tenant/input"), "common");
  EXPECT_FALSE(h.Exists("advanced/client-secret"));
  h.Type("fields/signature/input", "Ana");
  EXPECT_EQ(f.v.Signature.Peek(), "Ana");
}

// EmailChanged is reported when the address is finished, and just for a provider without a preset
// while adding. With a known provider or an existing account the servers are already settled.
TEST(AccountForm, EmailChangedOnlyForAnUnknownProviderWhileAdding) {
  struct Case {
    ProviderInfo p;
    bool editing;
    bool called;
  };
  const std::vector<Case> cases = {
      {kOther, false, true}, {kOther, true, false}, {kFastmail, false, false}, {kFastmail, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.Name + (c.editing ? " editing" : " adding"));
    // A new harness and form for each case, so focus and call log start fresh.
    ui::Harness h;
    Form f(c.p, c.editing);
    h.Mount([&] { f.v.Build(); }, QSize(560, 900));
    // The first field has the focus at once, so the user can type without a click.
    EXPECT_EQ(h.Focused(), "face/fields/display-name/input");
    h.Type("fields/email/input", "ana@ejemplo.com");
    EXPECT_EQ(f.v.Email.Peek(), "ana@ejemplo.com");
    EXPECT_TRUE(f.calls.Log().empty());  // not on every keystroke
    // Enter finishes the entry; in the three other cases the same key must leave the log empty.
    h.Press("fields/email/input", 0, ui::kKeyEnter);
    EXPECT_EQ(f.calls.Log(), c.called ? std::vector<std::string>{"email"} : std::vector<std::string>{});
  }
}

// Servers are hidden until they are needed: behind a checkbox for an unknown provider, in a closed
// section for a known one. The second half mounts another form in the same harness for that.
TEST(AccountForm, PasswordServersManualCheckboxKnownSectionBusyAndNote) {
  ui::Harness h;
  Form f(kOther);
  h.Mount([&] { f.v.Build(); }, QSize(560, 900));
  EXPECT_EQ(h.Shown("fields/password/input"), "");
  EXPECT_FALSE(h.Exists("face/servers"));
  EXPECT_FALSE(h.Exists("server-fields"));
  EXPECT_FALSE(h.Exists("face/note"));
  h.Click("face/manual");
  EXPECT_TRUE(f.v.Manual.Peek());
  // The signature is missing from this list because the account is being added; the known provider
  // below is edited and has it.
  EXPECT_EQ(h.ChildKeys("server-fields"), (std::vector<std::string>{"user", "imap", "smtp"}));
  EXPECT_EQ(h.AccessibleName("imap/security"), "Seguridad IMAP");
  EXPECT_EQ(h.Rect("imap/security").w, 120);
  EXPECT_EQ(h.Rect("smtp/port").w, 70);
  EXPECT_EQ(h.Shown("imap/host"), "servidor");
  h.Type("imap/host", "imap.ejemplo.com");
  h.Type("smtp/port", "587");
  EXPECT_EQ(f.v.IMAP.Host.Peek(), "imap.ejemplo.com");
  EXPECT_EQ(f.v.SMTP.Port.Peek(), "587");

  // The note takes no room until it has a text.
  f.v.Note.Set("Encontramos los servidores de ejemplo.com.");
  h.Flush();
  EXPECT_EQ(h.Text("face/note/text"), "Encontramos los servidores de ejemplo.com.");

  EXPECT_EQ(h.Text("footer/save"), "Probar y añadir");
  f.v.Busy.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Exists("footer/back"));
  EXPECT_EQ(h.Text("footer/checking"), "Comprobando…");
  EXPECT_FALSE(h.Enabled("footer/save"));
  // Clicked while busy on purpose: the log at the end holds one "save-password", which comes from
  // the click after the check has finished.
  h.Click("footer/save");
  f.v.Busy.Set(false);
  h.Flush();
  EXPECT_FALSE(h.Exists("footer/checking"));
  h.Click("footer/save");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"save-password"});

  // A known provider: no checkbox, servers inside "Servidores" with the signature while editing.
  Form known(kFastmail, true);
  h.Mount([&] { known.v.Build(); }, QSize(560, 900));
  EXPECT_FALSE(h.Exists("face/manual"));
  // The field is empty and the placeholder says that the stored password stays unless a new one is
  // typed.
  EXPECT_EQ(h.Shown("fields/password/input"), "Sin cambios");
  EXPECT_EQ(h.Text("footer/save"), "Guardar");
  EXPECT_FALSE(h.Exists("server-fields"));
  h.Click("servers/header");
  EXPECT_EQ(h.ChildKeys("server-fields"), (std::vector<std::string>{"user", "imap", "smtp", "signature"}));
}

// An error while loading the details is caught in its own part of the form: the fields above keep
// their text and saving stays possible.
TEST(AccountForm, FailingDetailsShowTheirRetryAndNeverBreakTheFieldsAbove) {
  ui::Harness h;
  Form f(kOther, true);
  // Atomic, because the loader may run on another thread than the test.
  std::atomic<int> loads{0};
  f.v.Details = [&loads] {
    auto v = ui::MakeAsync<std::string>([&loads](const base::Context&) -> base::Result<std::string> {
      // The first load fails and the next one succeeds, so a single retry must be enough.
      if (loads.fetch_add(1) == 0) return base::Fail(base::Error("sin conexión"));
      return std::string("Firma de trabajo");
    });
    // Read() is what passes the load's error on to the form, which shows it in place of this text.
    ui::Text([v] { return v.Read(); }).Key("signatures");
  };
  h.Mount([&] { f.v.Build(); }, QSize(560, 900));
  EXPECT_EQ(h.Text("details-error/text"), "No se pudieron cargar las firmas y las identidades: sin conexión");
  EXPECT_EQ(h.Foreground("details-error/text"), ui::CurrentTheme().Resolve(ui::Color(ui::Role::Danger)));
  EXPECT_FALSE(h.Exists("signatures"));
  h.Type("fields/account-label/input", "Casa");
  EXPECT_EQ(f.v.Name.Peek(), "Casa");
  EXPECT_TRUE(h.Enabled("footer/save"));
  h.Click("details-error/retry");
  EXPECT_EQ(h.Text("details/signatures"), "Firma de trabajo");
  EXPECT_FALSE(h.Exists("details-error"));
  // One load from mounting and one from the retry; typing in between must not start another.
  EXPECT_EQ(loads.load(), 2);
  // Appended to "Casa", so the field was neither rebuilt nor emptied by the retry.
  h.Type("fields/account-label/input", "!");
  EXPECT_EQ(f.v.Name.Peek(), "Casa!");
}

// The load depends on a key: 1 is answered at once, 2 waits for the event, so the test can look at
// the form while a load is open.
TEST(AccountForm, LoadingDetailsShowASpinnerBelowUsableFields) {
  ui::Harness h;
  Form f(kOther, true);
  ui::Signal<int> key{1};
  // Shared with the loader, which keeps the event alive for as long as it may still wait on it.
  auto release = std::make_shared<base::Event>();
  f.v.Details = [key, release] {
    auto v = ui::MakeAsync<int, std::string>(key.Reader(), [release](const base::Context&, const int& k)
                                                              -> base::Result<std::string> {
      if (k == 2) release->Wait();
      return "cargado " + std::to_string(k);
    });
    ui::Text([v] { return v.Read(); }).Key("signatures");
  };
  h.Mount([&] { f.v.Build(); }, QSize(560, 900));
  EXPECT_FALSE(h.Exists("details-loading"));
  EXPECT_EQ(h.Text("details/signatures"), "cargado 1");
  key.Set(2);  // the load starts now and waits; no flush until it is released
  EXPECT_TRUE(h.Exists("details-loading"));
  // The fields and the save button must not wait for the details.
  EXPECT_TRUE(h.Enabled("fields/display-name/input"));
  EXPECT_TRUE(h.Enabled("footer/save"));
  release->Set();
  // Released first, then typed: once Type() returns, the load has settled and the new text is in
  // place.
  h.Type("fields/display-name/input", "Ana");
  EXPECT_EQ(f.v.DisplayName.Peek(), "Ana");
  EXPECT_FALSE(h.Exists("details-loading"));
  EXPECT_EQ(h.Text("details/signatures"), "cargado 2");
}

TEST(AccountForm, ScreenshotsOfTheThreeFacesInLightAndDark) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    // The form draws on a page with the theme's background, so the pictures show it as it looks in
    // use and with some space around it.
    const ui::Style page = ui::Style().FullSize().Padding(24).Background(ui::Color(ui::Role::Background));
    Form picker({});
    h.Mount([&] { ui::Box(page, [&] { picker.v.Build(); }); }, QSize(530, 400));
    EXPECT_TRUE(h.Screenshot(dir + "/account-picker-" + mode + ".png"));

    Form oauth(kGmail);
    oauth.v.Advanced.Set(true);
    oauth.v.Error.Set("No se pudo iniciar sesión: el navegador se cerró.");
    h.Mount([&] { ui::Box(page, [&] { oauth.v.Build(); }); }, QSize(530, 700));
    EXPECT_TRUE(h.Screenshot(dir + "/account-oauth-" + mode + ".png"));

    // Combines several states in one picture: editing, manual servers, busy, a note and details
    // that failed to load.
    Form password(kOther, true);
    password.v.Email.Set("ana@ejemplo.com");
    password.v.Manual.Set(true);
    password.v.Busy.Set(true);
    password.v.Note.Set("Encontramos los servidores de ejemplo.com.");
    password.v.Details = [] {
      // Fails on each load, so the picture has the error with its retry button.
      auto v = ui::MakeAsync<std::string>(
          [](const base::Context&) -> base::Result<std::string> { return base::Fail(base::Error("sin conexión")); });
      ui::Text([v] { return v.Read(); });
    };
    h.Mount([&] { ui::Box(page, [&] { password.v.Build(); }); }, QSize(530, 980));
    EXPECT_TRUE(h.Screenshot(dir + "/account-password-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
