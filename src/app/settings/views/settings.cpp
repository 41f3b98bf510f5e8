/*
 * Builds the settings window: a sidebar, and beside it the page whose ID the selected signal
 * holds, rebuilt when that signal changes. The pages keep no preferences themselves. They read
 * through getters and report changes through callbacks, and boolValue joins the two for switches,
 * which work on a signal. Rows built by pref use one string to name both the stored value and the
 * widget. The updates group picks its contents by whether the updater can install, and the
 * accounts page passes IDs back to its caller.
 */
#include "app/settings/views/settings.h"

#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/sections.h"

namespace ostrel::render {

namespace {

// Rounds the size up to one of three shared styles: 11.5 gives 12, and anything over 12 gives 13,
// even 16. A single static built from size would keep the first caller's value for everyone, hence
// one per size.
const ui::Style& secondaryText(float size) {
  static const ui::Style s11 = ui::Style().FontSize(11).Color(ui::Color(ui::Role::SecondaryText));
  static const ui::Style s12 = ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText));
  static const ui::Style s13 = ui::Style().FontSize(13).Color(ui::Color(ui::Role::SecondaryText));
  return size <= 11 ? s11 : size <= 12 ? s12 : s13;
}

// The small print at the end of the updates group.
const ui::Style& footnoteStyle() {
  static const ui::Style s = secondaryText(12).Then(ui::Style().Padding(10, 14));
  return s;
}

// Buttons beside a long text keep their whole label.
const ui::Style& noShrink() {
  static const ui::Style s = ui::Style().Shrink(0);
  return s;
}

ui::Getter<bool> never() {
  return [] { return false; };
}

// Pairs values with the labels at the same index; extra labels are unused.
OptionsFn<std::string> pairedOptions(std::vector<std::string> values, std::vector<std::string> labels) {
  // Stops at the shorter vector, so a value without a label is dropped as well: three values and
  // two labels give two options.
  std::vector<Option<std::string>> list;
  for (size_t i = 0; i < values.size() && i < labels.size(); ++i) list.push_back({values[i], labels[i]});
  return [list = std::move(list)] { return list; };
}

const char* osName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

// Names the architecture the program was built for, not the machine's: an amd64 build emulated on
// an ARM computer still gives amd64.
const char* archName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace

// Shows one page at a time. The sidebar gets a reduced list of its own, while the page builder
// captures sections by value because it runs again on later selections, when the caller's vector
// may be gone.
ui::Element& Settings(ui::Signal<std::string> selected, const std::vector<SettingsSection>& sections,
                      const ui::Builder& extra) {
  static const ui::Style window =
      ui::Style().Row().FullSize().AlignItems(ui::Align::Stretch).Background(ui::Color(ui::Role::Background));
  static const ui::Style pageColumn =
      ui::Style().Column().Padding(20, 28, 28, 28).Gap(22).Justify(ui::Justify::Start);
  static const ui::Style heading = ui::Style().FontSize(20).Bold();
  std::vector<ui::SidebarSection> list;
  for (const SettingsSection& s : sections) {
    ui::SidebarSection out{s.Title, {}};
    for (const SettingsEntry& e : s.Pages) out.items.push_back({e.ID, e.Icon, e.Title});
    list.push_back(std::move(out));
  }
  ui::Element& row = ui::Row(window, [&] {
    ui::Sidebar(selected, std::move(list), ui::Style().Width(210).Shrink(0).Padding(12, 8)).Key("pages");
    ui::Divider(true);
    ui::Scroll(ui::Style().Grow().MinWidth(0), [&] {
      ui::Column(pageColumn, [&] {
        ui::Dynamic<std::string>(selected.Reader(), [sections](const std::string& id) {
          // Goes through all entries without stopping at a match, so IDs must be unique across
          // sections: two entries sharing one would both be built, one below the other. An unknown
          // ID leaves the page empty, and an entry without Build shows just its heading.
          for (const SettingsSection& s : sections)
            for (const SettingsEntry& e : s.Pages) {
              if (e.ID != id) continue;
              ui::Text(e.Title, heading).Key("heading");
              if (e.Build) e.Build();
            }
        });
      });
    }).Key("page");
  });
  if (extra) extra();
  return row;
}

// Gives a switch the signal it needs over a value that has only a getter. It works in one
// direction: a change in the getter reaches the signal, but a change in the signal is not stored,
// so the row's callback has to do that.
ui::Signal<bool> boolValue(ui::Getter<bool> get) {
  // The first read is untracked so that the page being built does not depend on the value and
  // rebuild at a toggle; Watch follows it from here on. It has to come before get is moved away.
  ui::Signal<bool> s(ui::Untrack(get));
  ui::Watch<bool>(std::move(get), [s](const bool& v) { s.Set(v); });
  return s;
}

// ---- Preference pages.

ui::Element& PreferencePage::pref(const std::string& key, const std::string& title, const std::string& note,
                                  ui::Getter<bool> disabled) const {
  // Copied so that the lambdas do not hold this page object, which may be gone by the time a
  // switch is used.
  auto value = Value;
  auto set = Set;
  ui::Signal<bool> on = boolValue([value, key] { return value(key); });
  return SettingsSwitchRow(key, title, note, on, std::move(disabled), [set, key](bool v) { set(key, v); });
}

ui::Element& PreferencePage::List() const {
  return SettingsGroup("", "", [&] {
    pref("threads", "Agrupar en conversaciones", "Los mensajes de un mismo hilo se muestran juntos.", never());
  });
}

// The notices follow the system's permission and the switches follow the stored preferences, so
// the switches stay usable while the system blocks notifications.
ui::Element& PreferencePage::Notifications(ui::Getter<bool> blocked, ui::Getter<bool> undecided,
                                           const ui::Svg& blockedIcon, const ui::Svg& undecidedIcon,
                                           ui::Getter<std::vector<NotificationAccount>> accounts,
                                           std::function<void()> openSystemSettings, std::function<void()> allow,
                                           std::function<void()> test) const {
  auto value = Value;
  // Disables the dependent rows without touching their values, so turning "notify" on again finds
  // the earlier choices.
  ui::Getter<bool> notifyOff = [value] { return !value("notify"); };
  return ui::Column(ui::Style().Column().Gap(22), [&] {
    ui::Show(blocked, [blockedIcon, openSystemSettings] {
      SettingsNotice(blockedIcon,
                     "El sistema no deja que Ostrel muestre notificaciones. Actívalas en sus ajustes.",
                     ui::Color(ui::Role::Warning), 14,
                     [&] { ui::Button("Abrir Ajustes del Sistema", openSystemSettings, ui::ButtonKind::Standard, noShrink())
                           .Key("open-settings"); })
          .Key("blocked");
    });
    ui::Show(undecided, [undecidedIcon, allow] {
      SettingsNotice(undecidedIcon, "Ostrel aún no tiene permiso para mostrar notificaciones.",
                     ui::Color(ui::Role::Accent), 12, [&] { ui::PrimaryButton("Permitir", allow, noShrink()).Key("allow"); })
          .Key("undecided");
    });
    SettingsGroup("Correo nuevo", "", [&] {
      pref("notify", "Notificaciones de correo nuevo",
           "Avisos del sistema del correo que llega a la bandeja de entrada.", never());
      ui::Divider();
      pref("notifyPreview", "Mostrar remitente y asunto",
           "Si no, el aviso solo dice cuántos mensajes llegaron y a qué cuenta.", notifyOff);
      ui::Divider();
      pref("notifySound", "Sonido", "El sonido de las notificaciones del sistema.", notifyOff);
      ui::Divider();
      pref("notifyFront", "Avisar también con Ostrel delante", "Si no, solo avisa mientras usas otra app.",
           notifyOff);
    });
    // With a single account the general switch above already decides, so the group appears from
    // the second account on.
    ui::Show([accounts] { return accounts().size() > 1; },
             [accounts, notifyOff] {
               SettingsGroup("Cuentas que avisan", "", [&] {
                 ui::For<NotificationAccount, int64_t>(
                     accounts, [](const NotificationAccount& a) { return a.ID; },
                     [notifyOff](ui::Getter<NotificationAccount> item, ui::Getter<size_t>) {
                       const NotificationAccount a = item();
                       // On and Change are called through item() rather than the copy a, so the
                       // row uses the account's current callbacks; a supplies just the ID, which
                       // is the row's key.
                       ui::Signal<bool> on = boolValue([item] { return item().On(); });
                       SettingsSwitchRow(std::to_string(a.ID), [item] { return item().Email; }, "", on, notifyOff,
                                         [item](bool v) { item().Change(v); });
                     });
               });
             });
    ui::Row(ui::Style(), [&] {
      ui::Button("Probar notificación", std::move(test)).Key("test").Disabled(notifyOff);
    });
  });
}

ui::Element& PreferencePage::Reading() const {
  return ui::Column(ui::Style().Column().Gap(22), [&] {
    if (Appearance) Appearance();
    SettingsGroup("", "", [&] { pref("markRead", "Marcar como leído al abrir", "", never()); });
    SettingsGroup(
        "Correo sin conexión",
        "El remitente, el asunto y la fecha de todo el correo se guardan siempre, para buscarlo y contarlo. "
        "Los 50 mensajes más recientes de cada carpeta se descargan enteros siempre. Lo demás se guarda en "
        "segundo plano, de lo más nuevo a lo más antiguo, sin pasar de 1 GB al día por cuenta: Gmail bloquea "
        "unas horas las cuentas que descargan más.",
        [&] {
          SettingsRow("offline", "Guardar en el disco",
                      "Para abrirlo al instante, buscar en su texto y leerlo sin red.", [&] {
                        // Values and labels are matched by position, so both vectors must stay in
                        // the same order or SetOffline receives something other than what the
                        // label says.
                        Choice<std::string>(Offline, pairedOptions(OfflineValues, OfflineLabels),
                                            SetOffline)
                            .Style(ui::Style().Width(190).Shrink(0))
                            .Key("choice");
                      });
        });
  });
}

ui::Element& PreferencePage::Privacy() const {
  return ui::Column(ui::Style().Column().Gap(22), [&] {
    ui::Text("Ostrel no recoge telemetría ni envía analíticas. Tu correo solo va de este equipo a tus servidores.",
             secondaryText(13))
        .Key("privacy-note");
    auto value = Value;
    SettingsGroup("", "", [&] {
      pref("logos", "Mostrar logos de los remitentes",
           "Consulta el registro BIMI del dominio del remitente y el icono de su web.", never());
      ui::Divider();
      pref("blockTrackers", "Bloquear rastreadores",
           "Al cargar las imágenes de un correo, bloquea las de seguimiento: los píxeles invisibles y los "
           "dominios de la lista EasyPrivacy, que se descarga de GitHub y se actualiza cada semana.",
           never());
      // This search is a fallback for finding a logo, so it is disabled while "logos" is off.
      pref("logoSearch", "Buscar logos en DuckDuckGo",
           "Si la web del remitente no da su icono, se pide a DuckDuckGo, que verá el dominio de quien te "
           "escribe.",
           [value] { return !value("logos"); });
      ui::Divider();
      SettingsRow("remote", "Contenido remoto",
                  "Bloqueado salvo que lo permitas por mensaje o por remitente, para que nadie sepa cuándo "
                  "lees su correo.",
                  {});
    });
  });
}

ui::Element& PreferencePage::System() const {
  return ui::Column(ui::Style().Column().Gap(22), [&] {
    ui::Signal<bool> openAtLogin = OpenAtLogin;
    SettingsGroup("Inicio y segundo plano", "", [&] {
      // Not built by pref: this value has its own signal and setter, and the row below watches
      // that same signal.
      SettingsSwitchRow("openAtLogin", "Abrir al iniciar sesión", "", openAtLogin, false, SetOpenAtLogin);
      ui::Divider();
      pref("startHidden", "Arrancar oculto", "Al iniciar sesión, Ostrel arranca sin abrir la ventana.",
           [openAtLogin] { return !openAtLogin.Get(); });
    });
    SettingsGroup("Icono de la app", "", [&] {
      pref("dockBadge", "Contador de no leídos en el icono", "Los no leídos de las bandejas de entrada.", never());
    });
    // Null when the program has no updater, and the group is then left out.
    if (Updates) Updates->section();
    SettingsGroup("Diagnóstico", "", [&] {
      SettingsRow("ops", "Operaciones y registro", "Lo que hace cada cuenta, los errores y el registro de la app.",
                  [&] { ui::Button("Abrir", Operations).Key("open"); });
    });
    ui::Text(std::string("Ostrel · ") + osName() + "/" + archName(), secondaryText(11)).Key("build");
  });
}

// ---- Updates.

bool UpdatesView::installable() const {
  // Only a definite false counts as no; a missing getter and an updater that has not answered yet
  // count as yes. The page therefore opens with the normal controls and changes to the download
  // text if the answer turns out to be no.
  if (!Enabled) return true;
  const std::optional<bool> e = Enabled();
  return !e || *e;
}

// Meant for the case where installable() is false. The version tells the two reasons apart: a copy
// with a version cannot write to its folder, and one without is a development build, which is
// pointed to DownloadHost instead.
std::string UpdatesView::cannotUpdate() const {
  if (!Version.empty())
    return "Ostrel no puede instalar sola las versiones nuevas porque no puede escribir donde está instalada: "
           "te avisa de ellas y la actualizas descargando la nueva.";
  return "Esta copia no puede actualizarse sola: no es una versión publicada y firmada. Descarga Ostrel de " +
         DownloadHost + " una vez y se actualizará sola desde entonces.";
}

// The lambdas own a copy because they outlive this call, and the view behind Updates is filled in
// again by SettingsWindow::updatesView.
ui::Element& UpdatesView::section() const {
  const UpdatesView v = *this;
  return SettingsGroup("Actualizaciones", "", [v] {
    auto installable = [v] { return v.installable(); };
    SettingsRow("version", v.Version.empty() ? "Ostrel (versión de desarrollo)" : "Ostrel " + v.Version, "", [&] {
      ui::Button("Buscar ahora", v.Check).Key("check").Disabled([installable] { return !installable(); });
    });
    ui::Show(
        installable,
        [v] {
          ui::Divider();
          SettingsSwitchRow("autoUpdate", "Buscar actualizaciones automáticamente", "Una vez al día, y al abrir Ostrel.",
                            v.Auto, false, v.SetAuto);
          ui::Divider();
          ui::Text(v.LastCheck ? v.LastCheck : ui::Getter<std::string>([] { return std::string(); }),
                   footnoteStyle())
              .Key("last-check");
        },
        [v] {
          // The feed check fills this in when it finds a later version, and until then the
          // download row is absent.
          ui::Getter<std::string> newer = v.Newer ? v.Newer : [] { return std::string(); };
          ui::Show([newer] { return !newer().empty(); },
                   [v, newer] {
                     ui::Divider();
                     SettingsRow("newVersion", [newer] { return "Ostrel " + newer() + " está disponible"; }, "",
                                 [&] { ui::Button("Descargar", v.Download).Key("download"); });
                   });
          // Without a version there is nothing to compare the feed with and the daily check does
          // not start, so the switch is left out.
          if (!v.Version.empty()) {
            ui::Divider();
            // The same preference as in the other branch, under another label: here it governs the
            // program's own feed check, which runs while automatic checks are on.
            SettingsSwitchRow("autoUpdate", "Avisar de versiones nuevas", "Una vez al día.", v.Auto, false, v.SetAuto);
          }
          ui::Divider();
          ui::Text(v.cannotUpdate(), footnoteStyle()).Key("cannot-update");
        });
  });
}

// ---- Accounts.

ui::Element& Accounts(ui::Getter<std::vector<SettingsAccount>> accounts, ui::Getter<std::string> interval,
                      std::vector<std::string> intervalValues, std::vector<std::string> intervalLabels,
                      std::function<void(const std::string&)> setInterval, std::function<void()> add,
                      std::function<void(int64_t)> edit, std::function<void(int64_t)> remove,
                      std::function<void(int64_t, float)> picture) {
  static const ui::Style row = ui::Style().Row().Gap(12).Center().Padding(10, 14);
  static const ui::Style texts = ui::Style().Column().Gap(2).Grow().MinWidth(0);
  static const ui::Style email = ui::Style().Bold().Lines(1).Ellipsis();
  static const ui::Style status = secondaryText(12).Then(ui::Style().Lines(1).Ellipsis());
  return ui::Column(ui::Style().Column().Gap(22), [&] {
    SettingsGroup("", "", [&] {
      ui::Show([accounts] { return accounts().empty(); },
               [] {
                 ui::Text("Todavía no hay cuentas.", ui::Style().Padding(14).Color(ui::Color(ui::Role::SecondaryText)))
                     .Key("none");
               });
      ui::For<SettingsAccount, int64_t>(
          accounts, [](const SettingsAccount& a) { return a.ID; },
          [edit, remove, picture](ui::Getter<SettingsAccount> item, ui::Getter<size_t>) {
            // The ID is the list key and is captured by value, so the buttons keep acting on this
            // account when the list is reordered; email and status are read through item and
            // change in place.
            const int64_t id = item().ID;
            ui::Row(row, [&] {
              if (picture) picture(id, 36);
              ui::Column(texts, [&] {
                ui::Text([item] { return item().Email; }, email).FullTip().Key("email");
                ui::Text([item] { return item().Status; }, status).Key("status");
              });
              ui::Button("Editar", [edit, id] { edit(id); }).Key("edit");
              ui::Button("Eliminar…", [remove, id] { remove(id); }).Key("remove");
            }).Key(std::to_string(id));
          });
    });
    ui::Row(ui::Style(), [&] { ui::PrimaryButton("Añadir cuenta…", std::move(add)).Key("add"); });
    SettingsGroup(
        "Sincronización",
        "El correo nuevo de la bandeja de entrada llega al instante, porque el servidor avisa. Lo que cambia en las "
        "demás carpetas desde otro dispositivo se comprueba cada cierto tiempo: hacerlo menos a menudo gasta menos "
        "batería y menos cuota del servidor.",
        [&] {
          SettingsRow("syncInterval", "Comprobar las demás carpetas", "", [&] {
            // The vectors and the callback are moved out of the parameters, so this builder must
            // run once only; a second run would find them empty.
            Choice<std::string>(interval, pairedOptions(std::move(intervalValues), std::move(intervalLabels)),
                                std::move(setInterval))
                .Style(ui::Style().Width(190).Shrink(0))
                .Key("choice");
          });
        });
  });
}

// ---- Reading appearance.

OptionsFn<int> readingNumbers(ui::Getter<int> current, std::vector<int> presets, std::string suffix) {
  // Offers the presets plus the current value when it is not one of them. With the zoom presets,
  // 110 gives the nine presets, and 130 gives ten options with "130 %" last, not sorted in.
  return [current = std::move(current), presets = std::move(presets), suffix = std::move(suffix)] {
    const int v = current();
    std::vector<Option<int>> out;
    bool found = false;
    for (int p : presets) {
      out.push_back({p, std::to_string(p) + suffix});
      found = found || p == v;
    }
    if (!found) out.push_back({v, std::to_string(v) + suffix});
    return out;
  };
}

// zoom and size are followed live, while font is only the starting text of a local signal. Both
// numbers are passed to set as decimal text.
ui::Element& ReadingAppearance(ui::Getter<int> zoom, const std::string& font, ui::Getter<int> size,
                               std::function<void(const std::string&, const std::string&)> set) {
  return SettingsGroup("Apariencia del mensaje", "", [&] {
    SettingsRow("readingZoom", "Zoom predeterminado", "Solo cambia el cuerpo de los mensajes.", [&] {
      Choice<int>(zoom, readingNumbers(zoom, {50, 75, 90, 100, 110, 125, 150, 175, 200}, " %"),
                  [set](const int& v) { set("readingZoom", std::to_string(v)); })
          .Style(ui::Style().Width(160).Shrink(0))
          .Label("Zoom predeterminado")
          .Key("choice");
    });
    ui::Signal<std::string> text(font);
    SettingsRow("readingFont", "Fuente del mensaje", "Vacío para conservar la fuente original.", [&] {
      // Typing changes only the local signal; set is called on commit, so a half-written font name
      // is not stored.
      ui::TextInput(text, {.label = "Fuente del mensaje",
                           .onCommit = [set, text](const std::string&) { set("readingFont", text.Peek()); }},
                    ui::Style().Width(190).Shrink(0))
          .Key("input");
    });
    SettingsRow("readingFontSize", "Tamaño de fuente", "Se aplica cuando eliges una fuente.", [&] {
      Choice<int>(size, readingNumbers(size, {10, 12, 14, 16, 18, 20, 24, 28, 32, 36}, ""),
                  [set](const int& v) { set("readingFontSize", std::to_string(v)); })
          .Style(ui::Style().Width(160).Shrink(0))
          .Label("Tamaño de fuente")
          .Key("choice");
    });
  });
}

}  // namespace ostrel::render
