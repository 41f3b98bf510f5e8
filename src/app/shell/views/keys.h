// Key combinations and the shortcut table: every combination the menus,
// toolbars, tooltips, the composer and the shortcut help show or register is
// written once here, in the toolkit's key numbering (ui/controls/shortcuts.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/controls/shortcuts.h"

namespace ostrel::render {

// One key combination. Modifiers and key both 0 is the empty combination:
// no shortcut.
struct Keys {
  uint8_t Mods = 0;  // ui::kModShift 1, kModCtrl 2, kModAlt 4, kModMeta 8 (the Windows key)
  uint16_t Key = 0;  // ui::kKey... codes
  constexpr bool operator==(const Keys&) const = default;
  constexpr bool Empty() const { return Mods == 0 && Key == 0; }

  // The display form: "Win+", "Ctrl+", "Alt+", "Mayús+" for the modifiers
  // present, in that order, then the key's name ("R", "F5", "Intro", "Supr",
  // "/"), in the toolkit's names (ui/controls/key_names.h).
  // Empty for a key without a name, whatever the modifiers.
  std::string Text() const;
  // The native menu's form, for letters only: "CmdOrCtrl+" for the primary
  // modifier, "Alt+", "Shift+", then the letter ("CmdOrCtrl+Shift+R"). Empty
  // for any other key; Meta is never written.
  std::string Accelerator() const;
};

// The key code of a capital letter.
constexpr uint16_t Letter(char c) { return static_cast<uint16_t>(ui::kKeyA + (c - 'A')); }

// The shortcut table. The primary modifier is the toolkit's command modifier.
inline constexpr Keys KeyReply{ui::kModPrimary, Letter('R')};
inline constexpr Keys KeyReplyAll{ui::kModPrimary | ui::kModShift, Letter('R')};
inline constexpr Keys KeyForward{ui::kModPrimary | ui::kModShift, Letter('F')};
inline constexpr Keys KeyPrint{ui::kModPrimary, Letter('P')};
inline constexpr Keys KeyToggleContext{ui::kModPrimary | ui::kModAlt, Letter('I')};
inline constexpr Keys KeyViewSource{ui::kModPrimary | ui::kModAlt, Letter('U')};
inline constexpr Keys KeySummarize{ui::kModPrimary | ui::kModAlt, Letter('S')};
inline constexpr Keys KeyReplyWithAI{ui::kModPrimary | ui::kModAlt, Letter('R')};
inline constexpr Keys KeyWriteWithAI{ui::kModPrimary, Letter('J')};
inline constexpr Keys KeySend{ui::kModPrimary, ui::kKeyEnter};
inline constexpr Keys KeySaveDraft{ui::kModPrimary, Letter('S')};
inline constexpr Keys KeyBold{ui::kModPrimary, Letter('B')};
inline constexpr Keys KeyItalic{ui::kModPrimary, Letter('I')};
inline constexpr Keys KeyUnderline{ui::kModPrimary, Letter('U')};
inline constexpr Keys KeyLink{ui::kModPrimary, Letter('K')};
inline constexpr Keys KeyArchive{0, Letter('E')};
inline constexpr Keys KeyStar{0, Letter('S')};
// The one menus and tooltips show; KeyDeleteForward does the same.
inline constexpr Keys KeyDelete{0, ui::kKeyBackspace};
inline constexpr Keys KeyDeleteForward{0, ui::kKeyDelete};

// A tooltip with the combination's hint: label, " (", the display form, ")";
// the label alone when the combination has no display form.
std::string Hint(std::string_view label, Keys keys);

}  // namespace ostrel::render
