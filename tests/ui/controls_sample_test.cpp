// A sample window with the controls, checked by the harness and drawn to
// PNG files in light and dark (controls-light.png, controls-dark.png in the
// build folder's shots) for a person to look at.
#include <gtest/gtest.h>

#include <QDir>

#include "ui/controls.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

#ifndef OSTREL_UI_SHOT_DIR
// Builds one window holding a broad set of the controls and checks it in both themes, saving
// pictures along the way. SampleState owns the signals, SampleWindow declares the view from them,
// and the tests mount that view in a Harness or in a real MainWindow. A new state is made for each
// theme, so nothing done in the light pass carries over to the dark one. The last test stands
// apart and follows a single native text field through a theme change. The fallback here writes
// the pictures to the working directory when the build names no folder.
#define OSTREL_UI_SHOT_DIR "."
#endif

namespace ostrel::ui {
namespace {

// The icons are embedded as raw strings, so the sample needs no files at run time and the quotes
// in the SVG need no escaping.
const char* kClip =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M10.5 4.5l-5 5a1.5 1.5 0 0 0 2 2l5.5-5.5a3 3 0 0 0-4-4L3.5 7.5a4.2 4.2 0 0 0 6 6l4-4" fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round"/></svg>)";
const char* kRefresh =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M13 8a5 5 0 1 1-1.5-3.6M13 2.5v3h-3" fill="none" stroke="#000" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>)";

// The view's state, as an application would own it.
struct SampleState {
  // Signals can be set through a const SampleState: handlers copy one and call Set() on the copy,
  // which shares its state with the original.
  Signal<bool> notify{true}, remember{false}, bold{true}, italic{false}, advanced{true};
  Signal<std::string> account{"b"}, subject{"Presupuesto & plazos"}, password{"secreto"}, query{"factura"};
  Signal<std::string> signature{"Ana Pérez\nDepartamento de compras"}, tokenQuery;
  Signal<std::vector<std::string>> to{{"ana@example.org", "luis@example.org"}};
  // The direction is a segment's value, so 2 selects "Ambos"; tab 0 is "Campos", the one page here
  // with content.
  Signal<int> direction{2}, tab{0};
  // Must lie within the split's limits of 180 and 360. Less 12 px of padding on both sides it
  // leaves 186, the width the test expects for "folders".
  Signal<float> sidebar{210};
  // A fixed moment instead of the current time keeps the pictures the same from run to run.
  Signal<base::Time> when{base::Time::DateOffset(2026, 12, 22, 8, 0, 0, 0, 3600)};
  Signal<bool> alert{false};
};

// Declares the whole view in nested builders. Controls that edit a value take the signal itself,
// or a Reader() with a handler that writes the new value back; nothing here keeps state of its
// own.
void SampleWindow(const SampleState& st) {
  Svg clip = Svg::FromData(kClip), refresh = Svg::FromData(kRefresh);
  Box(Style().FullSize().Background(Color(Role::Background)), [&] {
    // The split is given the signal for the sidebar's width, so the width lives in the state and
    // not in the view.
    Split(st.sidebar,
          [&] {
            Column(Style().FullSize().Padding(12).Gap(10).Background(Color(Role::Surface)), [&] {
              DragsWindow(Row(Style().Gap(6).Center(), [&] {
                Text("Ostrel", Style().Bold().FontSize(15));
                Badge("12").Key("badge");
                // The automatic left margin takes up the free space in the row and pushes the
                // spinner to the right end.
                Spinner(14).Style(Style().MarginLeft(kAuto));
              })).Key("title");
              Divider();
              // The section starts open because st.advanced is true, and its label tests an "&"
              // that must not vanish as a shortcut mark.
              Collapsible("Carpetas & etiquetas", st.advanced, [] {
                Text("Bandeja de entrada");
                Text("Enviados");
              }).Key("folders");
              Text("Sincronizando", Style().FontSize(12).Color(Color(Role::SecondaryText)));
              // Three bars for three cases: a known share of 0.35, an unknown one (nullopt) with
              // its own colour, and a known 0, which is not the same as unknown.
              ProgressBar([] { return Progress{0.35f}; }, 4);
              ProgressBar([] { return Progress{std::nullopt}; }, 4, Hex("#f2994a"));
              ProgressBar([] { return Progress{0.f}; }, 4);
            });
          },
          [&] {
            Column(Style().FullSize().Padding(16).Gap(12), [&] {
              Row(Style().Gap(8).Center().Wrap(), [&] {
                Button("Cancelar", [] {});
                PrimaryButton("Guardar", [] {});
                Button("Eliminar…", [] {}, ButtonKind::Danger);
                Button("Desactivado", [] {}).Disabled(true);
                IconButton(clip, "Adjuntar archivos…", [] {});
                // The angle comes from a function but is constant here, so the icon looks the same
                // in each picture.
                TurningIcon(refresh, [] { return 45.f; }, Style().Size(16, 16).Color(Color(Role::Accent)));
                // The lambda fills the menu with five entries and a separator; the test grabs this
                // menu through the key "labels".
                MenuButton("Etiquetas", [](Menu& m) {
                  m.Check("Trabajo", true, [] {})
                      .Check("Viajes & ocio", false, [] {})
                      .Separator()
                      .Submenu("Mover a", [](Menu& s) { s.Item("Archivo", [] {}); })
                      .Item("Nueva etiqueta…", [] {}, "Ctrl+L")
                      .Item("Quitar todas", [] {}, "", false);
                }).Key("labels");
                SplitButton({.label = "Enviar", .onClick = [] {}, .menu = [](Menu& m) { m.Item("Programar envío…", [] {}); },
                             .primary = true});
              });
              Row(Style().Gap(12).Center().Wrap(), [&] {
                // The switch reads through the Reader and reports a click to the handler. Without
                // the Set() in the handler the signal would stay as it was.
                Switch(st.notify.Reader(), [n = st.notify](bool v) { n.Set(v); }).Label("Avisos");
                // The tags in the label are there on purpose, to show in the picture how text that
                // looks like markup is drawn.
                Checkbox("Recordar <b>contraseña</b>", st.remember.Reader(), [r = st.remember](bool v) { r.Set(v); });
                // Options are pairs of key and label. The handler receives the key, which is what
                // the account signal stores.
                Select(st.account.Reader(), [] {
                  return std::vector<SelectOption>{{"a", "Todas las cuentas"}, {"b", "ana@example.org"}};
                }, [a = st.account](const std::string& k) { a.Set(k); });
                ToggleGroup("Formato", [&] {
                  // These handlers are empty, so a click leaves bold and italic at their starting
                  // values of on and off.
                  ToggleButton("N", st.bold.Reader(), [] {});
                  ToggleButton("K", st.italic.Reader(), [] {});
                });
              });
              Segmented(st.direction, {{"Recibidos", 0}, {"Enviados", 1}, {"Ambos", 2}}, Style().Width(320));
              Tabs(st.tab,
                   {{"Campos", [st] {
                       // The page builder holds its own copy of the state, so it does not depend
                       // on the reference passed to SampleWindow still being valid when the page
                       // is built.
                       Column(Style().Gap(8).PaddingTop(10), [&] {
                         SearchField(st.query, {.placeholder = "Buscar: texto, from:persona, has:attachment…"},
                                     Style().FullWidth());
                         TextInput(st.subject, {.placeholder = "Asunto", .label = "Asunto"}, Style().FullWidth());
                         Row(Style().Gap(8), [&] {
                           TextInput(st.password, {.masked = true}, Style().Width(160));
                           // The date and the time field edit the same signal, so they are two
                           // views of one moment.
                           DateInput(st.when, Style().Grow());
                           TimeInput(st.when);
                         });
                         // The suggestion function returns an empty list, so the field shows just
                         // its two tokens and the placeholder text it is given.
                         TokenField({.tokens = st.to, .suggestions = [] { return std::vector<std::string>{}; },
                                     .query = st.tokenQuery, .placeholder = "Nombre o dirección"},
                                    Style().FullWidth());
                         TextArea(st.signature, {.minLines = 3, .maxLines = 6}, Style().FullWidth());
                       });
                     }, ""},
                    {"Errores (2)", [] {}, ""},
                    {"Registro", [] {}, ""}},
                   Style().Grow().MinHeight(0));
              // Declared along with the rest but shown only while st.alert is true. Both actions
              // are empty, so either button just closes it.
              Alert(st.alert, {.title = "¿Eliminar la cuenta ana@example.org?",
                               .message = "Se borrará su correo de este equipo. El correo del servidor no se toca.",
                               .buttons = {{"Cancelar", {}, false}, {"Eliminar", {}, true}}});
            });
          },
          {.min = 180, .max = 360});
  });
}

TEST(ControlsSample, DrawnInLightAndDark) {
  QDir().mkpath(OSTREL_UI_SHOT_DIR);
  for (bool dark : {false, true}) {
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    SampleState st;
    // The builder refers to st, which is declared after the harness and lives until the end of
    // this pass.
    h.Mount([&] { SampleWindow(st); }, QSize(980, 720));
    EXPECT_EQ(h.Text("badge"), "12");
    EXPECT_EQ(h.Rect("folders").w, 186);  // the sidebar's width less its padding
    // The title row sets no colour itself, so it must come out in the theme's text colour, in dark
    // as well as in light.
    EXPECT_EQ(h.Foreground("title"), CurrentTheme().Resolve(Color(Role::Text)));
    const std::string dir = OSTREL_UI_SHOT_DIR, mode = dark ? "dark" : "light";
    EXPECT_TRUE(h.Screenshot(dir + "/controls-" + mode + ".png"));
    // Opened after the first picture is saved, so that one shows the controls uncovered and the
    // second shows the alert over them.
    st.alert.Set(true);
    h.Flush();
    ASSERT_TRUE(h.Exists("alert/Eliminar"));
    EXPECT_TRUE(h.Screenshot(dir + "/controls-alert-" + mode + ".png"));
    // Closing the alert leaves the rest as it was.
    h.Click("alert/Cancelar");
    EXPECT_FALSE(h.Exists("alert"));
    EXPECT_TRUE(h.Exists("folders"));
    QImage menu = h.GrabMenu("labels/label");
    // Stops here if no menu came up, since the height check and the saved file would mean nothing
    // for a null image.
    ASSERT_FALSE(menu.isNull());
    // Five entries at more than 16 px apiece need over 80 px, so a menu cut short or drawn empty
    // fails.
    EXPECT_GT(menu.height(), 5 * 16);  // every item drawn
    EXPECT_TRUE(menu.save(QString::fromStdString(dir + "/controls-menu-" + mode + ".png")));
    EXPECT_TRUE(h.GrabMenu("badge").isNull());  // opens none
  }
}

TEST(ControlsSample, MainWindowWithItsMenuBarInLightAndDark) {
  QDir().mkpath(OSTREL_UI_SHOT_DIR);
  for (bool dark : {false, true}) {
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    SampleState st;
    // The harness mounts nothing in this test; it supplies the theme and the Flush(), while the
    // window builds the view itself. The builder captures st by reference, so st has to outlive
    // the window's use of it.
    auto main = MainWindow({.title = "Ostrel", .size = QSize(980, 720)}, [&] { SampleWindow(st); });
    // Entries name a role, a function to run, or both: "Salir" and "Copiar" rely on the role
    // alone, "Responder" on its function, and "Acerca de Ostrel" has the two.
    main->InstallMenuBar({
        {"Archivo", "", {{.label = "Nuevo mensaje", .accelerator = "CmdOrCtrl+N", .run = [] {}},
                         {.separator = true},
                         {.label = "Salir", .role = "quit"}}},
        {"Edición", "", {{.label = "Copiar", .role = "copy"}}},
        {"Mensaje", "", {{.label = "Responder", .accelerator = "CmdOrCtrl+R", .run = [] {}}}},
        {"Ayuda", "help", {{.label = "Acerca de Ostrel", .role = "about", .run = [] {}}}},
    });
    main->Show();
    h.Flush();
    // Grabs the window as a whole, menu bar included, where the harness's own Screenshot() would
    // take its mounted view.
    QImage shot = Harness::GrabWindow(*main);
    ASSERT_FALSE(shot.isNull());
    // The bar sits above the content: the window is taller than its view.
    EXPECT_GT(shot.height(), static_cast<int>(main->Root().height()));
    const std::string dir = OSTREL_UI_SHOT_DIR, mode = dark ? "dark" : "light";
    EXPECT_TRUE(Harness::ScreenshotWindow(*main, dir + "/controls-window-" + mode + ".png"));
  }
}

TEST(ControlsSample, NativeFieldsFollowAThemeChange) {
  Harness h;
  Signal<std::string> text{"hola"};
  h.Mount([&] { TextInput(text).Key("field"); });
  QWidget* ed = EditorOf(*h.Find("field"));
  // Remembers the colour under the starting theme, which must differ from the dark one for the
  // test to prove anything.
  QColor light = ed->palette().color(QPalette::Text);
  h.SetTheme(Theme::Dark());
  // repaint() draws at once instead of queueing an update, so the palette is read after the field
  // was drawn in the new theme.
  h.Find("field")->repaint();
  h.Flush();
  EXPECT_NE(ed->palette().color(QPalette::Text), light);
  // The check above shows that the colour changed; this one that it changed to the dark theme's
  // text colour and not to some system default.
  EXPECT_EQ(ed->palette().color(QPalette::Text), ToQColor(Theme::Dark().Resolve(Color(Role::Text))));
}

}  // namespace
}  // namespace ostrel::ui
