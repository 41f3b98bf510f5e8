// The window-wide commands: the native application menu with its enabler,
// the content of the shortcut help dialog and the quick-filter button.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/controls/windows.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

// The callbacks of the application menu. Every callback must be given.
struct MenuActions {
  std::function<void()> Archive;           // "Archivar"
  std::function<void()> Delete;            // "Eliminar"
  std::function<void()> Forward;           // "Reenviar"
  std::function<void()> Junk;              // "Marcar como no deseado"
  std::function<void()> NewMessage;        // "Nuevo mensaje"
  std::function<void()> OpenOperations;    // "Operaciones"
  std::function<void()> OpenSettings;      // "Ajustes…"
  std::function<void()> OpenShortcutHelp;  // "Atajos de teclado"
  std::function<void()> PrintMessage;      // "Imprimir…"
  std::function<void()> Reply;             // "Responder"
  std::function<void()> ReplyAll;          // "Responder a todos"
  std::function<void()> ReplyWithAI;       // "Responder con IA…"
  std::function<void()> Search;            // "Buscar"
  std::function<void()> Summarize;         // "Resumir con IA"
  std::function<void()> SyncNow;           // "Sincronizar"
  std::function<void()> ToggleContext;     // "Mostrar u ocultar el contexto"
  std::function<void()> ToggleRead;        // "Marcar como leído/no leído"
  std::function<void()> ToggleStar;        // "Destacar o quitar destacado"
  std::function<void()> ViewSource;        // "Código fuente"
  // "Ampliar" 10, "Reducir" -10, "Tamaño real" 0.
  std::function<void(int step)> ZoomMessage;
  // The application's own update item, placed right after "Acerca de Ostrel".
  std::optional<ui::NativeItem> UpdateItem;
};

// Ids of the two item groups the enabler switches.
inline constexpr const char* kMessageItems = "message";
inline constexpr const char* kSelectionItems = "selection";

// The application menu as data and the way to switch its groups.
struct ApplicationMenu {
  // The seven menus, for ui::Window::InstallMenuBar. Items of macOS-only
  // roles stay in the record; the bar leaves out what this platform lacks.
  std::vector<ui::NativeMenu> Menus;

  // The enabler of these menus installed as bar: enabler(message, selection)
  // sets the ten message items (print, replies, assistant, zoom, source) to
  // message and the five selection items (archive, delete, read, star, junk)
  // to selection, touching only items whose state differs; returns how many
  // changed. Every other item stays enabled. bar must outlive the enabler.
  std::function<int(bool message, bool selection)> Enabler(ui::MenuBar& bar) const;
};

// The application menu over actions; every item starts enabled.
ApplicationMenu MainMenu(const MenuActions& actions);

// The content of the modal dialog "Atajos de teclado": the title, twenty
// lines (keys "line-1" to "line-20") and "Cerrar" (key "close"), which sets
// open to false. The application shows it in a modal bound to open.
ui::Builder ShortcutHelp(ui::Signal<bool> open);

// The "Filtrar" tool button (key "filters"). A click opens a menu built as it
// opens: one check item per label (at most four), checked from filters(),
// whose click calls toggle with its position; then, only while anyOn is given
// and returns true, a separator and "Quitar filtros", which calls clear.
// While anyOn returns true the button has an accent background.
ui::Element& QuickFilters(const ui::Svg& icon, const std::vector<std::string>& labels,
                          ui::Signal<std::array<bool, 4>> filters, ui::Getter<bool> anyOn,
                          std::function<void(int)> toggle, std::function<void()> clear);

}  // namespace ostrel::render
