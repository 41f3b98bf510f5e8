/*
 * Checks the main menu from its description to the installed bar, then the shortcut help, the
 * filter button and the shortcuts of a view. MainMenu turns a set of callbacks into plain menu
 * records, which one test compares as text; another installs them in a window, triggers the items
 * by their path and switches groups of them on and off. A ui::Calls recorder stands behind the
 * callbacks, so a test reads from its log what ran and in what order. Labels are compared letter
 * by letter, accents and ellipses included, so rewording one means changing the expected strings
 * too.
 */
#include "app/shell/views/menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <string>
#include <vector>

#include "app/shell/views/keys.h"
#include "app/shell/views/shortcuts.h"
#include "ui/controls/overlays.h"
#include "ui/controls/windows.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

const char* kFilterSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M1 2h14l-5 6v6l-4-2V8z"/></svg>)";

// Binds the actions to callbacks that log their own names; the zoom one also logs its argument, as
// in "ZoomMessage:10". UpdateItem stays unset, which is the case of a menu without an update
// entry. The callbacks write to the recorder, so it has to outlive the menu.
MenuActions recording(ui::Calls& c) {
  MenuActions a;
  a.Archive = c.Fn("Archive");
  a.Delete = c.Fn("Delete");
  a.Forward = c.Fn("Forward");
  a.Junk = c.Fn("Junk");
  a.NewMessage = c.Fn("NewMessage");
  a.OpenOperations = c.Fn("OpenOperations");
  a.OpenSettings = c.Fn("OpenSettings");
  a.OpenShortcutHelp = c.Fn("OpenShortcutHelp");
  a.PrintMessage = c.Fn("PrintMessage");
  a.Reply = c.Fn("Reply");
  a.ReplyAll = c.Fn("ReplyAll");
  a.ReplyWithAI = c.Fn("ReplyWithAI");
  a.Search = c.Fn("Search");
  a.Summarize = c.Fn("Summarize");
  a.SyncNow = c.Fn("SyncNow");
  a.ToggleContext = c.Fn("ToggleContext");
  a.ToggleRead = c.Fn("ToggleRead");
  a.ToggleStar = c.Fn("ToggleStar");
  a.ViewSource = c.Fn("ViewSource");
  a.ZoomMessage = c.Arg<int>("ZoomMessage");
  return a;
}

// The record as lines: "menu|role" then "  label|accelerator|role|id", "  -" for separators.
std::string describe(const std::vector<ui::NativeMenu>& menus) {
  // For example, "  Imprimir…|CmdOrCtrl+P||message" is an item with an accelerator, no role and
  // the id "message". Ids are not unique: items that are enabled and disabled together share one.
  std::string out;
  for (const ui::NativeMenu& m : menus) {
    out += m.label + "|" + m.role + "\n";
    for (const ui::NativeItem& it : m.items) {
      if (it.separator) {
        out += "  -\n";
        continue;
      }
      out += "  " + it.label + "|" + it.accelerator + "|" + it.role + "|" + it.id + "\n";
    }
  }
  return out;
}

// Compares the whole menu as MainMenu describes it, before a platform has dropped or translated
// anything. The 39 items do not include separators.
TEST(MainMenu, SevenMenusOfThirtyNineItems) {
  ui::Calls calls;
  ApplicationMenu menu = MainMenu(recording(calls));
  EXPECT_EQ(describe(menu.Menus),
            "Ostrel|\n"
            "  Acerca de Ostrel||about|\n"
            "  -\n"
            "  Ajustes…|CmdOrCtrl+,||\n"
            "  -\n"
            "  Servicios||services|\n"
            "  -\n"
            "  Ocultar Ostrel||hide|\n"
            "  Ocultar los demás||hideOthers|\n"
            "  Mostrar todo||unhide|\n"
            "  -\n"
            "  Salir de Ostrel||quit|\n"
            "Archivo|\n"
            "  Nuevo mensaje|CmdOrCtrl+N||\n"
            "  Sincronizar|CmdOrCtrl+Shift+N||\n"
            "  -\n"
            "  Imprimir…|CmdOrCtrl+P||message\n"
            "  -\n"
            "  Cerrar ventana||close|\n"
            "Edición|\n"
            "  Deshacer||undo|\n"
            "  Rehacer||redo|\n"
            "  -\n"
            "  Cortar||cut|\n"
            "  Copiar||copy|\n"
            "  Pegar||paste|\n"
            "  Seleccionar todo||selectAll|\n"
            "  -\n"
            "  Buscar|CmdOrCtrl+F||\n"
            "Mensaje|\n"
            "  Responder|CmdOrCtrl+R||message\n"
            "  Responder a todos|CmdOrCtrl+Shift+R||message\n"
            "  Reenviar|CmdOrCtrl+Shift+F||message\n"
            "  -\n"
            "  Resumir con IA|CmdOrCtrl+Alt+S||message\n"
            "  Responder con IA…|CmdOrCtrl+Alt+R||message\n"
            "  -\n"
            "  Archivar|||selection\n"
            "  Eliminar|||selection\n"
            "  Marcar como leído/no leído|||selection\n"
            "  Destacar o quitar destacado|||selection\n"
            "  Marcar como no deseado|||selection\n"
            "Visualización|\n"
            "  Ampliar|CmdOrCtrl+Plus||message\n"
            "  Reducir|CmdOrCtrl+-||message\n"
            "  Tamaño real|CmdOrCtrl+0||message\n"
            "  -\n"
            "  Código fuente|CmdOrCtrl+Alt+U||message\n"
            "  Mostrar u ocultar el contexto|CmdOrCtrl+Alt+I||\n"
            "  -\n"
            "  Pantalla completa||togglefullscreen|\n"
            "Ventana|window\n"
            "  Minimizar||minimize|\n"
            "  Zoom||zoom|\n"
            "  -\n"
            "  Operaciones|CmdOrCtrl+Shift+O||\n"
            "  -\n"
            "  Traer todo al frente||front|\n"
            "Ayuda|help\n"
            "  Atajos de teclado|||\n");
  int items = 0;
  for (const ui::NativeMenu& m : menu.Menus)
    for (const ui::NativeItem& it : m.items) {
      if (it.separator) continue;
      // An item has either a role or a callback. One with both or with neither fails here, and its
      // label is printed.
      ++items;
      // Role items take their behaviour from the platform; the others run a callback.
      EXPECT_EQ(it.role.empty(), static_cast<bool>(it.run)) << it.label;
    }
  EXPECT_EQ(items, 39);
}

// The update entry is optional. Without it a separator follows "Acerca de Ostrel"; with it the
// entry takes that place and "Ajustes…" moves from index 2 to index 3.
TEST(MainMenu, UpdateItemStandsRightAfterAbout) {
  ui::Calls calls;
  MenuActions a = recording(calls);
  auto firstThree = [](const ApplicationMenu& m) {
    std::vector<std::string> out;
    // Reads three items without a bounds check, so the first menu must have at least that many.
    // Separators are written as "-" because they are told apart by a flag, not by a label.
    for (size_t i = 0; i < 3; ++i) out.push_back(m.Menus[0].items[i].separator ? "-" : m.Menus[0].items[i].label);
    return out;
  };
  EXPECT_EQ(firstThree(MainMenu(a)), (std::vector<std::string>{"Acerca de Ostrel", "-", "Ajustes…"}));
  a.UpdateItem = ui::NativeItem{.label = "Buscar actualizaciones…", .run = calls.Fn("update")};
  ApplicationMenu with = MainMenu(a);
  EXPECT_EQ(firstThree(with), (std::vector<std::string>{"Acerca de Ostrel", "Buscar actualizaciones…", "-"}));
  EXPECT_EQ(with.Menus[0].items[3].label, "Ajustes…");
}

// The steps build on each other: the bar is compared while everything is enabled, every item with
// a callback is triggered, and then the two groups are switched off and on. The last outline must
// equal the first.
TEST(MainMenu, InstalledItemsRunTheirActionsAndTheEnablerSwitchesTheGroups) {
  ui::Harness h;
  ui::Calls calls;
  MenuActions a = recording(calls);
  a.UpdateItem = ui::NativeItem{.label = "Buscar actualizaciones…", .run = calls.Fn("update")};
  ApplicationMenu menu = MainMenu(a);
  auto win = ui::MainWindow({.title = "Ostrel"}, [] {});
  ui::MenuBar& bar = win->InstallMenuBar(menu.Menus);
  // The returned function takes two flags, one for the message items and one for the selection
  // items, and returns how many items changed state.
  auto enable = menu.Enabler(bar);

  // What this platform cannot carry out is left out of the bar.
  const std::string all =
      "Ostrel\n  Buscar actualizaciones…\n  -\n  Ajustes…\tCtrl+,\n  -\n  Salir de Ostrel\n"
      "Archivo\n  Nuevo mensaje\tCtrl+N\n  Sincronizar\tCtrl+Shift+N\n  -\n  Imprimir…\tCtrl+P\n  -\n"
      "  Cerrar ventana\n"
      "Edición\n  Deshacer\n  Rehacer\n  -\n  Cortar\n  Copiar\n  Pegar\n  Seleccionar todo\n  -\n"
      "  Buscar\tCtrl+F\n"
      "Mensaje\n  Responder\tCtrl+R\n  Responder a todos\tCtrl+Shift+R\n  Reenviar\tCtrl+Shift+F\n  -\n"
      "  Resumir con IA\tCtrl+Alt+S\n  Responder con IA…\tCtrl+Alt+R\n  -\n  Archivar\n  Eliminar\n"
      "  Marcar como leído/no leído\n  Destacar o quitar destacado\n  Marcar como no deseado\n"
      "Visualización\n  Ampliar\tCtrl++\n  Reducir\tCtrl+-\n  Tamaño real\tCtrl+0\n  -\n"
      "  Código fuente\tCtrl+Alt+U\n  Mostrar u ocultar el contexto\tCtrl+Alt+I\n  -\n  Pantalla completa\n"
      "Ventana\n  Minimizar\n  Zoom\n  -\n  Operaciones\tCtrl+Shift+O\n"
      "Ayuda\n  Atajos de teclado\n";
  EXPECT_EQ(bar.Outline(), all);

  // Pairs the path of an item with the log entry it must leave. Items with a role, such as
  // "Copiar", have no callback to record and are not listed.
  const std::vector<std::pair<std::string, std::string>> clicks = {
      {"Ostrel/Buscar actualizaciones…", "update"},
      {"Ostrel/Ajustes…", "OpenSettings"},
      {"Archivo/Nuevo mensaje", "NewMessage"},
      {"Archivo/Sincronizar", "SyncNow"},
      {"Archivo/Imprimir…", "PrintMessage"},
      {"Edición/Buscar", "Search"},
      {"Mensaje/Responder", "Reply"},
      {"Mensaje/Responder a todos", "ReplyAll"},
      {"Mensaje/Reenviar", "Forward"},
      {"Mensaje/Resumir con IA", "Summarize"},
      {"Mensaje/Responder con IA…", "ReplyWithAI"},
      {"Mensaje/Archivar", "Archive"},
      {"Mensaje/Eliminar", "Delete"},
      {"Mensaje/Destacar o quitar destacado", "ToggleStar"},
      {"Mensaje/Marcar como no deseado", "Junk"},
      {"Visualización/Ampliar", "ZoomMessage:10"},
      {"Visualización/Reducir", "ZoomMessage:-10"},
      {"Visualización/Tamaño real", "ZoomMessage:0"},
      {"Visualización/Código fuente", "ViewSource"},
      {"Visualización/Mostrar u ocultar el contexto", "ToggleContext"},
      {"Ventana/Operaciones", "OpenOperations"},
      {"Ayuda/Atajos de teclado", "OpenShortcutHelp"},
  };
  for (const auto& [path, call] : clicks) {
    // Clearing before each click makes the comparison below exact: one entry, and none left from
    // the item before.
    calls.Clear();
    EXPECT_TRUE(bar.Trigger(path)) << path;
    EXPECT_EQ(calls.Log(), std::vector<std::string>{call}) << path;
  }
  // A label path cannot name a label holding "/": trigger that one through Qt.
  calls.Clear();
  QAction* read = nullptr;
  for (QAction* m : bar.Bar()->actions())
    if (m->text() == "Mensaje")
      for (QAction* it : m->menu()->actions())
        if (it->text() == "Marcar como leído/no leído") read = it;
  // The search leaves a null pointer if the label is not found, so the test has to stop here
  // before using it.
  ASSERT_NE(read, nullptr);
  read->trigger();
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"ToggleRead"});

  // Everything starts enabled, so the first call changes nothing.
  EXPECT_EQ(enable(true, true), 0);
  // Ten items carry the message id: print, the five reply, forward and AI items, the three zoom
  // items and the source view. Asking for the same state again changes none.
  EXPECT_EQ(enable(false, true), 10);
  EXPECT_EQ(enable(false, true), 0);
  std::string off = all;
  for (const char* label : {"Imprimir…", "Responder", "Responder a todos", "Reenviar", "Resumir con IA",
                            "Responder con IA…", "Ampliar", "Reducir", "Tamaño real", "Código fuente"}) {
    const std::string at = "  " + std::string(label) + "\t";
    size_t pos = off.find(at);
    ASSERT_NE(pos, std::string::npos) << label;
    // Inserts in front of the tab, which is the last character of the match: "  Responder\tCtrl+R"
    // becomes "  Responder (disabled)\tCtrl+R".
    off.insert(pos + at.size() - 1, " (disabled)");
  }
  EXPECT_EQ(bar.Outline(), off);
  calls.Clear();
  // A disabled item refuses the trigger and logs nothing. The other two still run: archiving
  // belongs to the selection group, and the context item has no id, so neither flag reaches it.
  EXPECT_FALSE(bar.Trigger("Mensaje/Responder"));
  EXPECT_TRUE(bar.Trigger("Mensaje/Archivar"));
  EXPECT_TRUE(bar.Trigger("Visualización/Mostrar u ocultar el contexto"));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"Archive", "ToggleContext"}));

  // Both groups change in this call: the ten message items come back on and the five selection
  // items go off, which makes 15. The next full enable then has five left to change.
  EXPECT_EQ(enable(true, false), 15);
  EXPECT_TRUE(bar.Enabled(kMessageItems));
  EXPECT_FALSE(bar.Enabled(kSelectionItems));
  EXPECT_EQ(enable(true, true), 5);
  EXPECT_EQ(bar.Outline(), all);
}

// The dialog is a title, twenty lines of text and a close button, in that order. The lines are
// literal here, so a changed shortcut has to be changed in this list as well.
TEST(ShortcutHelp, TitleTwentyLinesAndClose) {
  ui::Harness h;
  ui::Signal<bool> open{true};
  // The same signal shows the modal and is handed to its content, which is how the close button
  // can dismiss the dialog.
  h.Mount([&] { ui::Modal(open, ShortcutHelp(open), {.key = "dialog", .label = "Atajos de teclado"}); });
  ASSERT_TRUE(h.Exists("dialog/help"));
  EXPECT_EQ(h.Text("dialog/help/title"), "Atajos de teclado");
  EXPECT_EQ(h.Style("dialog/help/title").fontSize, 20);
  EXPECT_EQ(h.Style("dialog/help/title").weight, 700);
  const std::vector<std::string> lines = {
      "j / k — Conversación siguiente / anterior",
      "Intro / o — Abrir",
      "r / a / f — Responder / Responder a todos / Reenviar",
      "e — Archivar",
      "# / Supr — Eliminar",
      "s — Alternar destacado",
      "u / Mayús+U — Marcar como no leído",
      "Mayús+I — Marcar como leído",
      "! — Marcar como no deseado",
      "/ — Buscar",
      "c — Redactar",
      "Esc — Limpiar selección y búsqueda",
      "? — Mostrar esta ayuda",
      "Ctrl+N — Redactar · Ctrl+F — Buscar",
      "Ctrl+R / Ctrl+Mayús+R / Ctrl+Mayús+F — Responder / Todos / Reenviar",
      "Ctrl+Mayús+N — Sincronizar",
      "Ctrl+Alt+U — Ver código fuente",
      "Ctrl+Alt+I — Mostrar u ocultar el contexto",
      "Ctrl+Alt+S / Ctrl+Alt+R — Resumir / Responder con IA",
      "Ctrl+J — Escribir con IA, en el redactor",
  };
  std::vector<std::string> keys = h.ChildKeys("dialog/help");
  // The title, the twenty lines and the button make 22 children.
  ASSERT_EQ(keys.size(), 22u);
  EXPECT_EQ(keys.front(), "title");
  EXPECT_EQ(keys.back(), "close");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string key = "line-" + std::to_string(i + 1);
    // The title takes index 0, so the first line, "line-1", is found at index 1.
    EXPECT_EQ(keys[i + 1], key);
    EXPECT_EQ(h.Text("dialog/help/" + key), lines[i]) << key;
    EXPECT_EQ(h.Style("dialog/help/" + key).fontSize, 13) << key;
  }
  EXPECT_EQ(h.Rect("dialog/help").w, 440);
  EXPECT_EQ(h.Rect("dialog/help/title").x - h.Rect("dialog/help").x, 24);
  h.Click("dialog/help/close");
  // The click must both clear the signal and remove the dialog from the tree.
  EXPECT_FALSE(open.Peek());
  EXPECT_FALSE(h.Exists("dialog"));
}

// Mounts the filter button twice over the same filters, once with a getter that tells whether a
// filter is on and once, under "bare", without it. What differs between the two is what depends on
// that getter: the tinted background and the "Quitar filtros" item.
TEST(QuickFilters, MenuFollowsTheFiltersAndTheAnyGetter) {
  ui::Harness h;
  ui::Calls calls;
  ui::Svg icon = ui::Svg::FromData(kFilterSvg);
  ui::Signal<std::array<bool, 4>> filters{{false, false, false, false}};
  // Captures the signal by copy, yet later calls to Set on the original are seen through it,
  // because the copy shares its state.
  auto any = [filters] {
    for (bool on : filters.Get())
      if (on) return true;
    return false;
  };
  // There are five labels but four filters. The menu has as many items as there are filters, so
  // "Quinto" must not appear.
  const std::vector<std::string> labels = {"No leídos", "Destacados", "Con adjuntos", "Para mí", "Quinto"};
  h.Mount([&] {
    ui::Row({}, [&] {
      QuickFilters(icon, labels, filters, any, calls.Arg<int>("toggle"), calls.Fn("clear"));
      ui::Box({}, [&] {
        QuickFilters(icon, labels, filters, {}, calls.Arg<int>("toggle"), calls.Fn("clear"));
      }).Key("bare");
    });
  });
  EXPECT_EQ(h.Tooltip("filters"), "Filtrar");
  EXPECT_EQ(h.AccessibleName("filters"), "Filtrar");
  // An alpha of 0 means that no background is drawn while all filters are off.
  EXPECT_EQ(h.Background("filters").a, 0);
  const std::string none = "[ ] No leídos\n[ ] Destacados\n[ ] Con adjuntos\n[ ] Para mí\n";
  EXPECT_EQ(h.ContextMenu("filters").Outline(), none);
  EXPECT_EQ(h.ContextMenu("bare/filters").Outline(), none);

  // The new value reaches the mounted views with the flush; the background is compared after it.
  filters.Set({false, true, false, false});
  h.Flush();
  EXPECT_EQ(h.Background("filters"), ui::CurrentTheme().Resolve(ui::Color(ui::Role::Accent, 16)));
  EXPECT_EQ(h.Background("bare/filters").a, 0);
  // The menu is fetched again after the change, so that it is built from the present filters.
  ui::Menu m = h.ContextMenu("filters");
  EXPECT_EQ(m.Outline(), "[ ] No leídos\n[x] Destacados\n[ ] Con adjuntos\n[ ] Para mí\n-\nQuitar filtros\n");
  // Without the getter the clear item never shows.
  EXPECT_EQ(h.ContextMenu("bare/filters").Outline(),
            "[ ] No leídos\n[x] Destacados\n[ ] Con adjuntos\n[ ] Para mí\n");

  EXPECT_TRUE(m.Activate("Para mí"));
  EXPECT_TRUE(m.Activate("No leídos"));
  EXPECT_TRUE(m.Activate("Quitar filtros"));
  // The toggle callback gets the filter's index, 3 for "Para mí" and 0 for "No leídos". The
  // callbacks merely log, so the filters keep their values until the test sets them itself.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"toggle:3", "toggle:0", "clear"}));

  filters.Set({false, false, false, false});
  h.Flush();
  EXPECT_EQ(h.Background("filters").a, 0);
  EXPECT_EQ(h.ContextMenu("filters").Outline(), none);
}

// Shortcuts declared inside the "reader" box answer to keys pressed in its sibling "list", so they
// do not depend on where in the window the focus is. They last as long as the box that declares
// them, and the empty combination never fires.
TEST(Shortcuts, ExactCombinationWhileTheOwnerLives) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<bool> shown{true};
  h.Mount([&] {
    ui::Column({}, [&] {
      ui::Box({}, [&] { ui::Text("Lista"); }).Key("list");
      ui::Show(shown.Reader(), [&] {
        ui::Box({}, [&] {
          Shortcut(KeyReply, calls.Fn("reply"));
          Shortcut(KeyReplyAll, calls.Fn("all"));
          Shortcut(Keys{}, calls.Fn("none"));
        }).Key("reader");
      });
    });
  });
  h.Press("list", ui::kModCtrl, Letter('R'));
  h.Press("list", ui::kModCtrl | ui::kModShift, Letter('R'));
  // The match is exact: R with Ctrl and Alt, or R alone, must not run the reply shortcut.
  h.Press("list", ui::kModCtrl | ui::kModAlt, Letter('R'));
  h.Press("list", 0, Letter('R'));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"reply", "all"}));
  // Hiding the box removes its shortcuts, so the same Ctrl+R that worked before leaves the log at
  // two entries.
  shown.Set(false);
  h.Flush();
  h.Press("list", ui::kModCtrl, Letter('R'));
  EXPECT_EQ(calls.Log().size(), 2u);
}

}  // namespace
}  // namespace ostrel::render
