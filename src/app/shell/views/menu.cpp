/*
 * Builds the window-wide commands as data and closures over the caller's callbacks. MainMenu fills
 * a record of native menus whose items carry a group id, and the function from Enabler later
 * switches those groups on the installed bar through the same ids. ShortcutHelp writes out the key
 * combinations, most of them from the shared shortcut table, while QuickFilters hangs a menu on a
 * tool button and reads the filter state when that menu opens. Callbacks are copied into the
 * items, so the caller's MenuActions need not outlive the call.
 */
#include "app/shell/views/menu.h"

#include <algorithm>
#include <cstddef>

#include "app/common/views/widgets.h"
#include "app/shell/views/keys.h"
#include "ui/controls/buttons.h"
#include "ui/menu.h"

namespace ostrel::render {

namespace {

// Several items may share one id, which is how a whole group is switched at once. Without an id an
// item belongs to neither group, so the enabler leaves it alone.
ui::NativeItem item(std::string label, std::string accelerator, std::function<void()> run, std::string id = {}) {
  ui::NativeItem it;
  it.label = std::move(label);
  it.accelerator = std::move(accelerator);
  it.run = std::move(run);
  it.id = std::move(id);
  return it;
}

// Sets no callback and no accelerator: what such an item does is left to its role.
ui::NativeItem role(std::string label, std::string r) {
  ui::NativeItem it;
  it.label = std::move(label);
  it.role = std::move(r);
  return it;
}

ui::NativeItem separator() {
  ui::NativeItem it;
  it.separator = true;
  return it;
}

// Binds a fixed step, turning the one-argument callback into the plain one an item takes. The
// wrapper is never empty itself, so a missing ZoomMessage would show only on the click, as
// std::bad_function_call.
std::function<void()> zoom(const std::function<void(int)>& fn, int step) {
  return [fn, step] { fn(step); };
}

}  // namespace

ApplicationMenu MainMenu(const MenuActions& a) {
  // These must be the same ids Enabler passes to SetEnabled; an item given another id would drop
  // out of its group.
  const std::string msg = kMessageItems, sel = kSelectionItems;
  ApplicationMenu m;

  ui::NativeMenu app{"Ostrel", "", {role("Acerca de Ostrel", "about")}};
  // Has to come between the "about" item above and the insertion below, since the position in the
  // menu is simply the order of appending.
  if (a.UpdateItem) app.items.push_back(*a.UpdateItem);
  app.items.insert(app.items.end(), {
                                        separator(),
                                        item("Ajustes…", "CmdOrCtrl+,", a.OpenSettings),
                                        separator(),
                                        role("Servicios", "services"),
                                        separator(),
                                        role("Ocultar Ostrel", "hide"),
                                        role("Ocultar los demás", "hideOthers"),
                                        role("Mostrar todo", "unhide"),
                                        separator(),
                                        role("Salir de Ostrel", "quit"),
                                    });
  m.Menus.push_back(std::move(app));

  // New message, sync and search write their accelerators out because the shortcut table has no
  // entry for them. ShortcutHelp spells the same three combinations again, so a change here must
  // be repeated there.
  m.Menus.push_back({"Archivo",
                     "",
                     {
                         item("Nuevo mensaje", "CmdOrCtrl+N", a.NewMessage),
                         item("Sincronizar", "CmdOrCtrl+Shift+N", a.SyncNow),
                         separator(),
                         item("Imprimir…", KeyPrint.Accelerator(), a.PrintMessage, msg),
                         separator(),
                         role("Cerrar ventana", "close"),
                     }});

  m.Menus.push_back({"Edición",
                     "",
                     {
                         role("Deshacer", "undo"),
                         role("Rehacer", "redo"),
                         separator(),
                         role("Cortar", "cut"),
                         role("Copiar", "copy"),
                         role("Pegar", "paste"),
                         role("Seleccionar todo", "selectAll"),
                         separator(),
                         item("Buscar", "CmdOrCtrl+F", a.Search),
                     }});

  // The selection items pass an empty accelerator although the table has keys for some of them:
  // KeyArchive.Accelerator() would be a bare "E", without any modifier.
  m.Menus.push_back({"Mensaje",
                     "",
                     {
                         item("Responder", KeyReply.Accelerator(), a.Reply, msg),
                         item("Responder a todos", KeyReplyAll.Accelerator(), a.ReplyAll, msg),
                         item("Reenviar", KeyForward.Accelerator(), a.Forward, msg),
                         separator(),
                         item("Resumir con IA", KeySummarize.Accelerator(), a.Summarize, msg),
                         item("Responder con IA…", KeyReplyWithAI.Accelerator(), a.ReplyWithAI, msg),
                         separator(),
                         item("Archivar", "", a.Archive, sel),
                         item("Eliminar", "", a.Delete, sel),
                         item("Marcar como leído/no leído", "", a.ToggleRead, sel),
                         item("Destacar o quitar destacado", "", a.ToggleStar, sel),
                         item("Marcar como no deseado", "", a.Junk, sel),
                     }});

  // The context item has no id and so stays enabled with no message open, unlike the zoom and
  // source items around it.
  m.Menus.push_back({"Visualización",
                     "",
                     {
                         item("Ampliar", "CmdOrCtrl+Plus", zoom(a.ZoomMessage, 10), msg),
                         item("Reducir", "CmdOrCtrl+-", zoom(a.ZoomMessage, -10), msg),
                         item("Tamaño real", "CmdOrCtrl+0", zoom(a.ZoomMessage, 0), msg),
                         separator(),
                         item("Código fuente", KeyViewSource.Accelerator(), a.ViewSource, msg),
                         item("Mostrar u ocultar el contexto", KeyToggleContext.Accelerator(), a.ToggleContext),
                         separator(),
                         role("Pantalla completa", "togglefullscreen"),
                     }});

  m.Menus.push_back({"Ventana",
                     "window",
                     {
                         role("Minimizar", "minimize"),
                         role("Zoom", "zoom"),
                         separator(),
                         item("Operaciones", "CmdOrCtrl+Shift+O", a.OpenOperations),
                         separator(),
                         role("Traer todo al frente", "front"),
                     }});

  m.Menus.push_back({"Ayuda", "help", {item("Atajos de teclado", "", a.OpenShortcutHelp)}});
  return m;
}

// Captures the bar's address and nothing of this record, so the enabler may outlive the
// ApplicationMenu but not the bar. The groups share no item, so the two counts add up without
// overlap: if both are enabled, enabler(false, true) changes the ten message items and returns 10.
std::function<int(bool, bool)> ApplicationMenu::Enabler(ui::MenuBar& bar) const {
  ui::MenuBar* b = &bar;
  return [b](bool message, bool selection) {
    return b->SetEnabled(kMessageItems, message) + b->SetEnabled(kSelectionItems, selection);
  };
}

// The signal is captured by value, so the builder can run long after this call returns.
ui::Builder ShortcutHelp(ui::Signal<bool> open) {
  return [open] {
    static const ui::Style panel = ui::Style().Column().Width(440).Padding(24).Gap(8);
    static const ui::Style title = ui::Style().FontSize(20).Bold();
    static const ui::Style line = ui::Style().FontSize(13);
    const std::string dash = " — ";
    // Combinations missing from the shortcut table, built here so that Text() names them like the
    // others.
    const Keys shiftU{ui::kModShift, Letter('U')}, shiftI{ui::kModShift, Letter('I')};
    const Keys newMessage{ui::kModPrimary, Letter('N')}, find{ui::kModPrimary, Letter('F')};
    const Keys sync{ui::kModPrimary | ui::kModShift, Letter('N')};
    // Entries using Text() follow a change in the table; bare letters such as "e" or "s" are typed
    // in and must be edited by hand.
    const std::vector<std::string> lines = {
        "j / k — Conversación siguiente / anterior",
        Keys{0, ui::kKeyEnter}.Text() + " / o — Abrir",
        "r / a / f — Responder / Responder a todos / Reenviar",
        "e — Archivar",
        "# / " + KeyDeleteForward.Text() + dash + "Eliminar",
        "s — Alternar destacado",
        "u / " + shiftU.Text() + dash + "Marcar como no leído",
        shiftI.Text() + dash + "Marcar como leído",
        "! — Marcar como no deseado",
        "/ — Buscar",
        "c — Redactar",
        Keys{0, ui::kKeyEscape}.Text() + dash + "Limpiar selección y búsqueda",
        "? — Mostrar esta ayuda",
        newMessage.Text() + dash + "Redactar · " + find.Text() + dash + "Buscar",
        KeyReply.Text() + " / " + KeyReplyAll.Text() + " / " + KeyForward.Text() + dash +
            "Responder / Todos / Reenviar",
        sync.Text() + dash + "Sincronizar",
        KeyViewSource.Text() + dash + "Ver código fuente",
        KeyToggleContext.Text() + dash + "Mostrar u ocultar el contexto",
        KeySummarize.Text() + " / " + KeyReplyWithAI.Text() + dash + "Resumir / Responder con IA",
        KeyWriteWithAI.Text() + dash + "Escribir con IA, en el redactor",
    };
    // The body refers to the local lines, so it relies on Column running it before this builder
    // returns. The button's callback runs later and therefore holds its own copy of the signal.
    ui::Column(panel, [&] {
      ui::Text("Atajos de teclado", title).Key("title");
      // Keys count from 1 by position, so inserting a line shifts the keys of those after it.
      for (size_t i = 0; i < lines.size(); ++i) ui::Text(lines[i], line).Key("line-" + std::to_string(i + 1));
      ui::Button("Cerrar", [open] { open.Set(false); }, ui::ButtonKind::Standard, ui::Style().AlignSelf(ui::Align::End))
          .Key("close");
    }).Key("help");
  };
}

ui::Element& QuickFilters(const ui::Svg& icon, const std::vector<std::string>& labels,
                          ui::Signal<std::array<bool, 4>> filters, ui::Getter<bool> anyOn,
                          std::function<void(int)> toggle, std::function<void()> clear) {
  static const ui::Style on = ui::Style().Background(ui::Color(ui::Role::Accent, 16));
  ui::Element& button = ToolButton("filters", icon, "Filtrar");
  if (anyOn) button.StyleIf(anyOn, on);
  // Only four states exist; labels past the fourth have none.
  std::vector<std::string> shown(labels.begin(), labels.begin() + std::min<std::ptrdiff_t>(std::ssize(labels), 4));
  // Holds copies, since the menu is built at a later click, when the caller's labels may be gone.
  return ui::OpensMenu(button, [shown, filters, anyOn, toggle, clear](ui::Menu& m) {
    // One snapshot serves the whole menu. Indexing it with i stays in range because shown was cut
    // to four labels: six given labels leave positions 0 to 3.
    const std::array<bool, 4> state = filters.Peek();
    for (size_t i = 0; i < shown.size(); ++i) {
      const int at = static_cast<int>(i);
      // A missing toggle is allowed; the click then does nothing.
      m.Check(shown[i], state[i], [toggle, at] {
        if (toggle) toggle(at);
      });
    }
    // Asked afresh at each opening, so the entry to clear appears only if a filter is on at that
    // moment.
    if (anyOn && anyOn()) {
      m.Separator();
      m.Item("Quitar filtros", [clear] {
        if (clear) clear();
      });
    }
  });
}

}  // namespace ostrel::render
