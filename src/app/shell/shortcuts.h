// The main window's single-key shortcuts and the shortcut help, stepping
// through the list, clearing the mail section, and the quick filters of the
// list toolbar.
#pragma once

#include <array>
#include <string>

namespace ostrel::app {

class Composers;
class MailActions;
class MailList;
class Services;
struct Reader;

// The quick filters' labels and search terms, in the order of
// SearchState::filters: unread, starred, with attachments, addressed to me.
inline constexpr std::array<const char*, 4> kQuickFilterLabels = {"No leídos", "Destacados", "Con adjuntos",
                                                                   "Para mí"};

class Shortcuts {
 public:
  Shortcuts(Services& s, MailList& list, Reader& reader, MailActions& actions, Composers& composers);
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

  // The single keys and the shortcut help dialog; while the main window's
  // content is built.
  void install();
  void singleKeyShortcuts();
  // The single keys' condition, asked as a key arrives: the mail section,
  // the help closed and no text-taking widget focused.
  bool singleKeysApply() const;
  // Moves the lead and the whole selection by step rows over group
  // headers; K with no lead lands on the last row, J on the first; past
  // either end nothing changes.
  void stepConversation(int step);
  // Escape: no selection, the reader closed, the search, its suggestions
  // and quick filters cleared, the list reloaded.
  void resetMail();
  // The list toolbar's "Filtrar" button over the search's filters.
  void filterButton();

 private:
  Services& s_;
  MailList& mail_;
  Reader& reader_;
  MailActions& actions_;
  Composers& composers_;
};

}  // namespace ostrel::app
