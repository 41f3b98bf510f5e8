// The search field above the thread list: its delayed commit into the
// view's query, the scope, the quick filters and the sender suggestions.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/search.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

struct SearchState {
  ui::Signal<std::string> query{std::string()};        // the field's text
  ui::Signal<bool> focus{false};                       // the field has the focus
  ui::Signal<bool> showSuggest{false};                 // the popover is open
  ui::Signal<std::string> suggestQuery{std::string()};  // the text that rested 120 ms
  ui::Signal<int> scope{0};                             // 0 this folder, 1 all mail
  ui::Signal<std::array<bool, 4>> filters{{}};          // unread, starred, attachment, to me
  std::function<void()> cancel;                         // drops the delayed commit
};

// The search text with the active quick filters' terms added to each
// " | "-separated alternative, each trimmed; without filters, trimmed.
std::string filteredQuery(const std::string& text, const std::array<bool, 4>& filters);

// Whether a page's query (the filtered text) holds a search text beyond
// the terms the active quick filters add to it.
bool searchesText(const std::string& query, const std::array<bool, 4>& filters);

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

class ImageCache;
class MailList;
class Services;

class SearchBar {
 public:
  // Builds nothing; the state is the list's (MailList::search).
  SearchBar(Services& s, MailList& mail, ImageCache& images);
  SearchBar(const SearchBar&) = delete;
  SearchBar& operator=(const SearchBar&) = delete;

  // The field, its suggestions and its scope row, in the view being built.
  void build();
  // After every edit: the popover closes and the text is committed 120 ms
  // after the last edit.
  void searchChanged();
  // Enter: committed at once.
  void searchSubmitted();
  // The trimmed field text becomes the view's query.
  void commitSearch();
  // The mail section searching all mail from the address.
  void searchFrom(const std::string& address);
  // Called once per build of the popover: loads the senders for the text
  // that rested, keeps showSuggest, and gives the loaded senders.
  ui::Getter<std::vector<model::Sender>> searchSuggestions();
  // While the senders' list shows, asks for them again; nothing while the
  // popover is not built.
  void refreshSuggestions();

 private:
  Services& s_;
  MailList& mail_;
  SearchState& search_;
  ImageCache& images_;
  // The popover's reload of its senders, set while it exists.
  std::function<void()> reloadSenders_;
};

}  // namespace ostrel::app
