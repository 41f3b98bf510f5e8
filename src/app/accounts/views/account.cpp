/*
 * Builds the dialog that adds or edits a mail account, as a tree of elements bound to the signals
 * and callbacks of AccountFormView. Build picks one of three faces from the current provider: the
 * provider list, the OAuth form or the password form. The forms share their header, back button
 * and field helpers, and both write what is typed straight into the view's signals; the buttons
 * only call the view's callbacks. Closures that may run after a build hold a copy of the view,
 * while those run during the build use this or local references.
 */
#include "app/accounts/views/account.h"

#include "app/accounts/views/avatar.h"
#include "app/common/views/widgets.h"
#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/forms.h"
#include "ui/controls/inputs.h"
#include "ui/controls/sections.h"

namespace ostrel::render {

namespace {

// Two shared styles, not one per size: 12 or less gives the 12 px style, anything above it the 13
// px one, so 16 would also give 13. The statics make the returned reference valid for good.
const ui::Style& secondary(float size) {
  static const ui::Style s12 = ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText));
  static const ui::Style s13 = ui::Style().FontSize(13).Color(ui::Color(ui::Role::SecondaryText));
  return size <= 12 ? s12 : s13;
}

// Two missing marks are equal, and a missing one differs from a present one. Two present marks are
// compared by their renderer alone.
bool sameMark(const std::optional<ui::Svg>& a, const std::optional<ui::Svg>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->renderer() == b->renderer();
}

constexpr const char* kNamePlaceholder = "Tu nombre, como lo verán al recibir";
constexpr const char* kLabelPlaceholder = "Trabajo, Personal… (opcional)";

// The key goes on the outer field, and the control inside is always "input", so a text box is
// found as, for example, "email" then "input". The label is set on both the field and the control,
// replacing any label in o. The closure moves from its captures, so it can be run only once.
void input(const std::string& key, const std::string& label, ui::Signal<std::string> text, ui::InputOptions o = {}) {
  o.label = label;
  ui::Field(label, [&] { ui::TextInput(std::move(text), std::move(o)).Key("input"); }).Key(key);
}

void signatureField(ui::Signal<std::string> text) {
  ui::Field("Firma", [&] {
    ui::TextArea(std::move(text), {.label = "Firma", .minLines = 3, .maxLines = 6}).Key("input");
  }).Key("signature");
}

}  // namespace

// Compares every part that shapes a form, so a new member of ProviderInfo that changes what is
// shown belongs here too.
bool ProviderInfo::operator==(const ProviderInfo& o) const {
  return Name == o.Name && Hint == o.Hint && ClientHelp == o.ClientHelp && Preset == o.Preset &&
         sameMark(Brand, o.Brand) && OAuth == o.OAuth && Secret == o.Secret && Tenant == o.Tenant;
}

ui::Element& AccountFormView::Build() const {
  // The closures below capture this copy by value, so they do not depend on the view object that
  // Build was called on.
  const AccountFormView v = *this;
  return ui::Column(ui::Style().Column().Width(480).Gap(12), [v] {
    ui::Column(ui::Style().Column().Gap(12), [v] {
      ui::Dynamic<ProviderInfo>(v.Provider.Reader(), [v](const ProviderInfo& p) {
        // The order matters: an empty name means no provider is chosen yet, so it is tested before
        // OAuth. A named provider with an empty OAuth gets the password form.
        if (p.Name.empty()) {
          v.providerPicker();
        } else if (!p.OAuth.empty()) {
          v.oauthForm(p);
        } else {
          v.passwordForm(p);
        }
      });
    }).Key("face");
    // An account being added has no signatures or identities to load, so the details block is for
    // editing only.
    if (!v.Editing) return;
    // The error boundary encloses the loading one, and both enclose only the details: while these
    // load or after they fail, the form above stays in place.
    ui::ErrorBoundary(
        [v] {
          ui::LoadingBoundary(
              [v] {
                ui::Column(ui::Style().Column().Gap(12), [v] {
                  if (v.Details) v.Details();
                }).Key("details");
              },
              [] { ui::Spinner().Key("details-loading"); });
        },
        [](const base::Error& err, std::function<void()> retry) {
          ui::Row(ui::Style().Row().Gap(10).Center(), [&] {
            ui::Text("No se pudieron cargar las firmas y las identidades: " + err.Text(),
                     ui::Style().Color(ui::Color(ui::Role::Danger)).Grow().Shrink(1).MinWidth(0))
                .Key("text");
            ui::Button("Reintentar", std::move(retry), ui::ButtonKind::Standard, ui::Style().Shrink(0)).Key("retry");
          }).Key("details-error");
        });
  });
}

// Called on the copy held by Build's closure. The click handlers outlive this call, so they take
// their own copies of Pick and the index and never use this.
ui::Element& AccountFormView::providerPicker() const {
  static const ui::Style entry = ui::Style()
                                     .Row()
                                     .Center()
                                     .Justify(ui::Justify::Start)
                                     .Gap(12)
                                     .Padding(8, 10)
                                     .Radius(8)
                                     .Hover(ui::Style().Background(ui::Color(ui::Role::Text, 6)));
  static const ui::Style texts = ui::Style().Column().Gap(1).Grow().MinWidth(0);
  return ui::Column(ui::Style().Column().Gap(12), [this] {
    DialogTitle("Añadir cuenta").Key("title");
    ui::Text("¿Dónde tienes el correo?", secondary(13)).Key("question");
    ui::Column(ui::Style().Column().Gap(2), [this] {
      for (size_t i = 0; i < Providers.size(); ++i) {
        const ProviderOption& o = Providers[i];
        auto pick = Pick;
        ui::Element& e = ui::Clickable(
            entry,
            [&] {
              providerMark(o.Brand, Mail, 32).Key("mark");
              ui::Column(texts, [&] {
                ui::Text(o.Name, ui::Style().Bold()).Key("name");
                ui::Text(o.Hint, secondary(12)).Key("hint");
              });
              ui::Icon(ChevronR, ui::Style().Size(14, 14).Shrink(0).Color(ui::Color(ui::Role::SecondaryText)));
            },
            [pick, i] {
              // The callback gets the position in Providers, so the list must keep its order while
              // the picker is shown. Without a callback a click does nothing.
              if (pick) pick(i);
            });
        e.Key(o.Name).Label(o.Name);
      }
    }).Key("providers");
    DialogFooter([this] { ui::Button("Cancelar", Cancel).Key("cancel"); }).Key("footer");
  });
}

// A provider's own mark if it has one, else the fallback icon on a tinted circle. Everything
// follows from size: 32 gives a circle of radius 16 with a 16 px icon.
ui::Element& providerMark(const std::optional<ui::Svg>& brand, const ui::Svg& fallback, float size) {
  if (brand) return BrandAvatar(*brand, size);
  return ui::Box(ui::Style()
                     .Size(size, size)
                     .Radius(size / 2)
                     .Shrink(0)
                     .CenterBoth()
                     .Background(ui::Color(ui::Role::Accent, 14)),
                 [&] {
                   ui::Icon(fallback, ui::Style().Size(size / 2, size / 2).Color(ui::Color(ui::Role::Accent)));
                 });
}

ui::Element& accountHeader(const ui::Svg& fallback, ui::Prop<std::string> title, const ProviderInfo& p) {
  return ui::Row(ui::Style().Row().Gap(10).Center(), [&] {
    providerMark(p.Brand, fallback, 28).Key("mark");
    ui::Text(std::move(title), ui::Style().Bold().FontSize(17).Grow().MinWidth(0)).Key("title");
  });
}

ui::Element& AccountFormView::accountFormHeader(const ProviderInfo& p) const {
  ui::Prop<std::string> title = "Añadir cuenta de " + p.Name;
  // When editing, the title reads the Email signal and not a fixed text, so in passwordForm it
  // follows the address as it is typed.
  if (Editing) title = Email.Reader();
  return accountHeader(Mail, std::move(title), p).Key("header");
}

// Shows one of three states, tested in this order: signed in, busy, then the button. A finished
// sign-in therefore shows even while Busy is set, and the progress row takes the button's place,
// so a second sign-in cannot be started from here meanwhile.
ui::Element& AccountFormView::accountSignIn(const ProviderInfo& p) const {
  const AccountFormView v = *this;
  const std::string label = Editing ? "Volver a iniciar sesión" : "Iniciar sesión con " + p.Name;
  // SignedIn is optional; without it the view counts as not signed in, so Show always has
  // something to call.
  ui::Getter<bool> signedIn = SignedIn ? SignedIn : [] { return false; };
  return ui::Column(ui::Style().Column().Gap(8).Center().Padding(8, 0), [&] {
    ui::Show(
        signedIn,
        [v] {
          ui::Row(ui::Style().Row().Gap(6).Center(), [&] {
            ui::Icon(v.Check, ui::Style().Size(16, 16).Shrink(0).Color(ui::Color(ui::Role::Success)));
            ui::Text([g = v.GrantFrom] { return "Sesión iniciada como " + g.Get(); }, ui::Style().FontSize(13))
                .Key("text");
          }).Key("done");
        },
        [v, label] {
          ui::Show(
              v.Busy.Reader(),
              [v] {
                ui::Row(ui::Style().Row().Gap(8).Center(), [&] {
                  ui::Spinner();
                  ui::Text(v.Status.Reader(), secondary(13)).Key("text");
                }).Key("progress");
              },
              [v, label] {
                // Without a client ID there is nothing to sign in with, so the button stays
                // disabled until one is entered under "Avanzado"; it reads the signal and reacts
                // as the user types.
                ui::PrimaryButton(label, v.SignIn)
                    .Key("button")
                    .Disabled([id = v.ClientID] { return id.Get().empty(); });
                if (!v.Editing)
                  ui::Text("Se abrirá el navegador. Ostrel no ve tu contraseña.", secondary(12)).Key("note");
              });
        });
  }).Key("signin");
}

// Adds its elements straight to the footer being built, so it must be called first there. Editing
// has no way back to the provider list, and while busy the button is hidden so the face cannot
// change under a running task.
void AccountFormView::accountBackButton() const {
  const AccountFormView v = *this;
  if (Editing) return;
  ui::Show([busy = Busy] { return !busy.Get(); },
           [v] {
             ui::Button("Atrás", v.Back).Key("back");
             // Takes up the free width and pushes the buttons after it to the far end. It belongs
             // to the same Show, so it comes and goes with the back button.
             ui::Box(ui::Style().Grow());
           });
}

// No field for the address or the password: GrantFrom supplies the name shown after sign-in. When
// adding, only the label is asked for; name and signature appear once the account exists.
ui::Element& AccountFormView::oauthForm(const ProviderInfo& p) const {
  const AccountFormView v = *this;
  return ui::Column(ui::Style().Column().Gap(12), [&] {
    accountFormHeader(p);
    ui::Form([&] {
      if (Editing) input("display-name", "Nombre", DisplayName, {.placeholder = kNamePlaceholder});
      input("account-label", "Etiqueta", Name, {.placeholder = kLabelPlaceholder});
      if (Editing) signatureField(Signature);
    }).Key("fields");
    accountSignIn(p);
    // The same condition that disables the sign-in button, so the banner explains why it cannot be
    // pressed, and both change when an ID is entered.
    ui::Show([id = ClientID] { return id.Get().empty(); },
             [v, name = p.Name] {
               Banner(v.Alert,
                      "Falta registrar Ostrel como app en " + name + ". Pon abajo el ID de cliente de tu registro.")
                   .Key("client-banner");
             });
    // Holds copies of the view and the provider, so the panel's content does not rely on this
    // call's references.
    ui::Collapsible("Avanzado", Advanced, [v, p] {
      ui::Form([&] {
        input("client-id", "ID de cliente", v.ClientID);
        // The provider's flags decide which fields exist: one with neither Secret nor Tenant shows
        // the client ID and the help text alone.
        if (p.Secret) input("client-secret", "Secreto de cliente", v.ClientSecret, {.masked = true});
        if (p.Tenant) input("tenant", "Inquilino", v.ClientTenant, {.placeholder = "common"});
        ui::Text(p.ClientHelp, secondary(12)).Key("help");
      });
    }).Key("advanced");
    FormError(Error.Reader());
    DialogFooter([&] {
      accountBackButton();
      ui::Button("Cancelar", Cancel).Key("cancel");
      // Only Busy disables saving; the form tests neither the sign-in nor the client ID before it
      // calls SaveOAuth.
      ui::PrimaryButton("Guardar", SaveOAuth).Key("save").Disabled(Busy.Reader());
    }).Key("footer");
  });
}

// A known provider keeps its servers folded away under "Servidores"; for any other a checkbox
// bound to Manual decides whether they are shown.
ui::Element& AccountFormView::passwordForm(const ProviderInfo& p) const {
  const AccountFormView v = *this;
  const bool known = p.Known();
  return ui::Column(ui::Style().Column().Gap(12), [&] {
    accountFormHeader(p);
    ui::Form([&] {
      input("display-name", "Nombre", DisplayName, {.placeholder = kNamePlaceholder, .focusOnOpen = true});
      std::function<void(const std::string&)> commit;
      // Leaving commit empty turns the hook off. It is set only when adding an account whose
      // provider is not known; the typed text is not passed on, because EmailChanged takes no
      // argument and the address is already in the Email signal.
      if (!known && !Editing && EmailChanged) commit = [f = EmailChanged](const std::string&) { f(); };
      input("email", "Correo", Email, {.placeholder = "nombre@ejemplo.com", .onCommit = commit});
      // The stored password is never shown. When editing, the placeholder tells the user that an
      // untouched field means no change.
      input("password", "Contraseña", Password,
            {.placeholder = Editing ? "Sin cambios" : "", .masked = true});
      input("account-label", "Etiqueta", Name, {.placeholder = kLabelPlaceholder});
    }).Key("fields");
    ui::Show([note = Note] { return !note.Get().empty(); },
             [v] { Banner(v.Alert, v.Note.Reader()).Key("note"); });
    if (known) {
      ui::Collapsible("Servidores", Advanced, [v] { v.accountServers(); }).Key("servers");
    } else {
      ui::Checkbox("Configurar los servidores a mano", Manual.Reader(), [m = Manual](bool on) { m.Set(on); })
          .Key("manual");
      ui::Show(Manual.Reader(), [v] { v.accountServers(); });
    }
    FormError(Error.Reader());
    DialogFooter([&] {
      accountBackButton();
      // Appears while Busy is set, just when the back button disappears, so the footer shows
      // either the way back or the progress.
      ui::Show(Busy.Reader(), [] {
        ui::Row(ui::Style().Row().Gap(8).Center(), [] {
          ui::Spinner();
          ui::Text("Comprobando…", secondary(13));
        }).Key("checking");
      });
      ui::Button("Cancelar", Cancel).Key("cancel");
      ui::PrimaryButton(Editing ? "Guardar" : "Probar y añadir", SavePassword).Key("save").Disabled(Busy.Reader());
    }).Key("footer");
  });
}

// Shared by the folded panel and the manual section of passwordForm. Both write to the same
// signals, so what was typed survives hiding and showing the fields.
ui::Element& AccountFormView::accountServers() const {
  return ui::Form([this] {
    input("user", "Usuario", Username, {.placeholder = "Normalmente, tu dirección"});
    serverField("IMAP", IMAP.Host, IMAP.Port, IMAP.Security).Key("imap");
    serverField("SMTP", SMTP.Host, SMTP.Port, SMTP.Security).Key("smtp");
    if (Editing) signatureField(Signature);
  }).Key("server-fields");
}

// One row for a server: the host takes the width left over by the port (70) and the security
// choice (120). The port is plain text here and is not checked as a number.
ui::Element& serverField(const std::string& label, ui::Signal<std::string> host, ui::Signal<std::string> port,
                         const std::function<ui::Element&()>& security) {
  return ui::Field(label, [&] {
    ui::Row(ui::Style().Row().Gap(6), [&] {
      ui::TextInput(std::move(host), {.placeholder = "servidor"},
                    ui::Style().Grow().MinWidth(0))
          .Key("host");
      ui::TextInput(std::move(port), {.placeholder = "puerto"},
                    ui::Style().Width(70).Shrink(0))
          .Key("port");
      // The choice is made by the caller's function and only labelled and sized here, for example
      // "Seguridad IMAP". Without a function the row has just host and port.
      if (security) security().Label("Seguridad " + label).Style(ui::Style().Width(120).Shrink(0)).Key("security");
    });
  });
}

}  // namespace ostrel::render
