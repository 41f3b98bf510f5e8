// The search field above the thread list: its delayed commit into the
// view's query, the scope, the quick filters and the sender suggestions.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "ui/core/reactive.h"

namespace ostrel::app {

struct SearchState {
  ui::Signal<std::string> query{std::string()};        // the field's text
  ui::Signal<bool> focus{false};                       // the field has the focus
  ui::Signal<bool> showSuggest{false};                 // the popover is open
  ui::Signal<std::string> suggestQuery{std::string()};  // the text that rested 120 ms
  std::function<void()> refreshSuggestions;             // set while the bar exists
  ui::Signal<int> scope{0};                             // 0 this folder, 1 all mail
  ui::Signal<std::array<bool, 4>> filters{{}};          // unread, starred, attachment, to me
  std::function<void()> cancel;                         // drops the delayed commit
};

// The search text with the active quick filters' terms added to each
// " | "-separated alternative, each trimmed; without filters, trimmed.
std::string filteredQuery(const std::string& text, const std::array<bool, 4>& filters);

// The text before the word being typed, and that word; a leading "from:",
// "de:", "to:", "para:" or "cc:" (any case) goes with the head; an operator,
// a negation or a phrase gives no word.
std::pair<std::string, std::string> lastWord(const std::string& text);
// Whether word begins one of the letter-and-digit parts of the sender's
// name or address (case ignored); never for operators, negations, phrases
// and "|".
bool senderWord(const std::string& word, const std::string& email, const std::string& name);
// The query with the typed part of the sender replaced by a "from:" term
// (or the address after an operator being typed).
std::string chooseSender(const std::string& text, const std::string& email, const std::string& name);

}  // namespace ostrel::app
