/*
 * Turns a key code and its modifier bits into text: Text for display, Accelerator for letter
 * shortcuts, and Hint to add the keys to a label. A key without a name gives an empty string, and
 * Hint then returns the bare label.
 */
#include "app/render/keys.h"

#include <array>

namespace ostrel::render {

namespace {

// Names of the keys below F1 and of the punctuation, by code; "" is unnamed.
constexpr std::array<const char*, 16> kLowNames = {
    "",     "Enter", "Escape", "Backspace", "Tab",    "Space",    "Delete", "",
    "Home", "End",   "PageUp", "PageDown",  "Left",   "Right",    "Up",     "Down",
};
constexpr std::array<const char*, 5> kPunctuation = {"-", "=", ",", ".", "/"};

// The ranges rely on consecutive codes: kKey0 + 5 gives "5", kKeyF1 + 11 gives "F12", and
// kKeyMinus to kKeySlash must span exactly the five entries of kPunctuation.
std::string keyName(uint16_t key) {
  if (key < kLowNames.size()) return kLowNames[key];
  if (key >= ui::kKeyF1 && key < ui::kKeyF1 + 12) return "F" + std::to_string(key - ui::kKeyF1 + 1);
  if (key >= ui::kKeyMinus && key <= ui::kKeySlash) return kPunctuation[key - ui::kKeyMinus];
  if (key >= ui::kKey0 && key < ui::kKey0 + 10) return std::string(1, static_cast<char>('0' + key - ui::kKey0));
  if (key >= ui::kKeyA && key <= ui::kKeyZ) return std::string(1, static_cast<char>('A' + key - ui::kKeyA));
  return {};
}

}  // namespace

std::string Keys::Text() const {
  std::string name = keyName(Key);
  // Tested before the modifiers, or an unnamed key would leave a dangling "Ctrl+".
  if (name.empty()) return {};
  std::string out;
  if (Mods & ui::kModMeta) out += "Win+";
  if (Mods & ui::kModCtrl) out += "Ctrl+";
  if (Mods & ui::kModAlt) out += "Alt+";
  if (Mods & ui::kModShift) out += "Shift+";
  return out + name;
}

std::string Keys::Accelerator() const {
  // Anything but a letter has no accelerator here, even if Text can name it.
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
