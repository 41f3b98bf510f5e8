// Keys and shortcuts. The toolkit numbers keys itself (views store these
// numbers in their shortcut tables), and a shortcut belongs to an element:
// it works while the element is alive, shown and enabled, in the element's
// window, and is gone with it.
#pragma once

#include <QKeyCombination>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/element.h"

class QKeyEvent;

namespace ostrel::ui {

// Modifier bits.
enum : uint8_t { kModShift = 1, kModCtrl = 2, kModAlt = 4, kModMeta = 8 };
// The platform's command modifier.
inline constexpr uint8_t kModPrimary = kModCtrl;

// Key codes: Enter 1, Escape 2, Backspace 3, Tab 4, Space 5, Delete 6,
// Home 8, End 9, PageUp 10, PageDown 11, Left 12, Right 13, Up 14, Down 15,
// F1..F12 16..27, "-" 28, "=" 29, "," 30, "." 31, "/" 32, "0".."9" 40..49,
// "A".."Z" 50..75. 0 is no key.
enum : uint16_t {
  kKeyNone = 0,
  kKeyEnter = 1,
  kKeyEscape = 2,
  kKeyBackspace = 3,
  kKeyTab = 4,
  kKeySpace = 5,
  kKeyDelete = 6,
  kKeyHome = 8,
  kKeyEnd = 9,
  kKeyPageUp = 10,
  kKeyPageDown = 11,
  kKeyLeft = 12,
  kKeyRight = 13,
  kKeyUp = 14,
  kKeyDown = 15,
  kKeyF1 = 16,
  kKeyMinus = 28,
  kKeyEqual = 29,
  kKeyComma = 30,
  kKeyPeriod = 31,
  kKeySlash = 32,
  kKey0 = 40,
  kKeyA = 50,
  kKeyZ = 75,
};

// A key as a handler sees it: our code (0 for keys we do not number), the
// modifiers and the text it types. With Shift held, a digit or "/" is the
// key pressed, not the symbol it types: Shift+1 is key "1" with Shift even
// though Qt reports "!" (the US layout's symbols, and on Windows the
// virtual key, name the key).
struct KeyPress {
  uint16_t key = 0;
  uint8_t mods = 0;
  std::string text;
};

// Our code and modifiers of a Qt key event.
KeyPress FromQt(const QKeyEvent& e);
// The Qt combination of ours; an empty one for code 0 or an unknown code.
QKeyCombination ToQt(uint8_t mods, uint16_t key);

// Runs fn when mods+key is pressed anywhere in owner's window while owner is
// alive, visible and enabled, and no modal dialog covers it. A combination
// without Ctrl, Alt or Meta that names a character (a letter, a digit,
// "/", and with Shift what the US layout types: "#", "!", "?") matches the
// character a key typed, on any layout and with whatever Shift or AltGr it
// took; the others match by key. The shortcut goes when owner is deleted or the
// current scope is disposed, whichever is first. A combination without Ctrl,
// Alt or Meta does not fire while a widget that takes text has the focus (it
// types there; see TakesText), nor does one the focused widget claims for
// itself (Ctrl+C in a field). The empty combination registers nothing.
void Shortcut(Element& owner, uint8_t mods, uint16_t key, std::function<void()> fn);
// The same, asking when() as the key arrives: false lets the key go on to
// the focused widget as if no shortcut were registered (a list's Enter).
void Shortcut(Element& owner, uint8_t mods, uint16_t key, std::function<void()> fn, std::function<bool()> when);

// Whether a plain key pressed in w types there: a line edit, text area,
// editor or spin box, or a widget taking input-method text, unless w sits
// in a read-only view (MarkReadOnly: a web view showing a message body,
// where keys are the window's).
bool TakesText(const QWidget* w);
// Marks w and every widget inside it, now or later, as read-only for
// TakesText.
void MarkReadOnly(QWidget* w);

// Runs handler for keys pressed while e or a widget inside it has the focus,
// before they reach the focused widget; handler returns true to consume one.
void OnKey(Element& e, std::function<bool(const KeyPress&)> handler);

}  // namespace ostrel::ui
