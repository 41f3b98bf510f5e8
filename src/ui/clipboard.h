// The system clipboard: plain text, HTML and images out and in. UI
// thread only. Works on every platform plugin, offscreen included; where
// there is no clipboard (no application object) each call does nothing and
// reports false or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::ui {

// Puts text on the clipboard as plain text.
bool CopyText(std::string_view text);
// Puts HTML on the clipboard with its plain-text form, for programs that
// take no HTML.
bool CopyHTML(std::string_view html, std::string_view plain);
// Puts an image on the clipboard from its file bytes (PNG, JPEG, GIF, ...),
// decoded and also as the bytes themselves under their type; false, and the
// clipboard untouched, when the bytes are not an image Qt reads.
bool CopyImage(std::string_view bytes);
// The clipboard's plain text; nullopt when it holds none.
std::optional<std::string> PasteText();
// The clipboard's HTML; nullopt when it holds none.
std::optional<std::string> PasteHTML();
// The clipboard's image as file bytes: those of an "image/..." entry as
// they are, else its bitmap written as PNG; nullopt when it holds none.
std::optional<std::string> PasteImage();

}  // namespace ostrel::ui
