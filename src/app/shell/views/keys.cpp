/*
 * Turns a key combination into text in two forms, one for display and one for the native menu.
 * Text() asks keyName for the key first and puts modifiers in front only when there is a name;
 * Hint() appends that result to a label. Accelerator() works apart from both and knows letters
 * only.
 */
#include "app/shell/views/keys.h"

#include <array>

#include "ui/controls/key_names.h"

namespace ostrel::render {

namespace {

// Qt's names of the keys below F1, by code ("" is unnamed), and of the
// punctuation; the shown ones come from the toolkit's one table.
constexpr std::array<const char*, 16> kLowNames = {
    "",     "Return", "Esc",  "Backspace", "Tab",  "Space", "Del",  "",
    "Home", "End",    "PgUp", "PgDown",    "Left", "Right", "Up",   "Down",
};
// Indexed by distance from kKeyMinus, so the order must follow the toolkit's codes up to
// kKeySlash.
constexpr std::array<const char*, 5> kPunctuation = {"-", "=", ",", ".", "/"};

// The offset within the matching range gives the name: kKeyF1 + 4 becomes "F5". A code outside
// these ranges gives an empty string, which Text() takes as no display form.
std::string keyName(uint16_t key) {
  if (key < kLowNames.size()) return std::string(ui::ShownKeyName(kLowNames[key]));
  if (key >= ui::kKeyF1 && key < ui::kKeyF1 + 12) return "F" + std::to_string(key - ui::kKeyF1 + 1);
  if (key >= ui::kKeyMinus && key <= ui::kKeySlash) return kPunctuation[key - ui::kKeyMinus];
  if (key >= ui::kKey0 && key < ui::kKey0 + 10) return std::string(1, static_cast<char>('0' + key - ui::kKey0));
  if (key >= ui::kKeyA && key <= ui::kKeyZ) return std::string(1, static_cast<char>('A' + key - ui::kKeyA));
  return {};
}

std::string modifier(std::string_view qtName) { return std::string(ui::ShownKeyName(qtName)) + "+"; }

}  // namespace

std::string Keys::Text() const {
  std::string name = keyName(Key);
  if (name.empty()) return {};
  std::string out;
  if (Mods & ui::kModMeta) out += modifier("Meta");
  if (Mods & ui::kModCtrl) out += modifier("Ctrl");
  if (Mods & ui::kModAlt) out += modifier("Alt");
  if (Mods & ui::kModShift) out += modifier("Shift");
  return out + name;
}

std::string Keys::Accelerator() const {
  if (Key < ui::kKeyA || Key > ui::kKeyZ) return {};
  std::string out;
  if (Mods & ui::kModPrimary) out += "CmdOrCtrl+";
  if (Mods & ui::kModAlt) out += "Alt+";
  if (Mods & ui::kModShift) out += "Shift+";
  return out + static_cast<char>('A' + Key - ui::kKeyA);
}

std::string Hint(std::string_view label, Keys keys) {
  std::string text = keys.Text();
  if (text.empty()) return std::string(label);
  return std::string(label) + " (" + text + ")";
}

}  // namespace ostrel::render
