// Constant values several features read, built once at program start.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace ostrel::app {

struct Choice {
  std::string_view Value;
  std::string_view Label;
};

struct RewritePreset {
  std::string_view Label;
  std::string_view Instruction;  // what the assistant is asked to do
};

// The assistant effort choices, "" first (the program's own).
extern const std::array<Choice, 4> effortOptions;
// The fields a filter condition can test.
extern const std::array<Choice, 3> filterFields;
// The composer assistant's rewrite presets, in menu order.
extern const std::array<RewritePreset, 7> rewritePresets;
// The colours avatars are drawn in, one picked per address.
extern const std::array<std::string_view, 10> avatarColors;

// The size suffix at the end of a provider photo address ("=s96-c").
const re2::RE2& photoSizeSuffix();
// An address between angle brackets in a List-Unsubscribe header.
const re2::RE2& angleBracketed();

// The composer's Markdown as HTML: GitHub's tables, strikethrough,
// autolinks and task lists, with raw HTML in the text passed through.
std::string markdown(std::string_view text);

}  // namespace ostrel::app
