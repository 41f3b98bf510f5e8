// The names keys and modifiers are shown with, one way in menus, tooltips
// and the shortcut help alike: the words on a Spanish keyboard ("Ctrl",
// "Mayús", "Alt", "Retroceso", "Supr").
#pragma once

#include <string_view>

namespace ostrel::ui {

// The shown name of a key or modifier given by Qt's English name ("Shift",
// "Backspace", "Del", "PgUp", "Return"…, as QKeySequence writes them); ""
// for a name the table leaves to Qt (letters, digits, function keys).
std::string_view ShownKeyName(std::string_view qtName);

// Installs the table in front of Qt's own translations of key names, so
// that a menu's shortcut column reads as the rest. Once the QApplication
// exists; later calls do nothing.
void InstallKeyNames();

}  // namespace ostrel::ui
