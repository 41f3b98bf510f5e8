// What the thread list, its selection and the links into the main window
// ask of the features built after them, which take the list in turn: the
// reader's open conversation, the actions and menus of mail items, the
// quick-filter button and the search field. The application implements it.
// UI thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "store/records.h"

namespace ostrel::ui {
class Menu;
}  // namespace ostrel::ui

namespace ostrel::app {

struct ActionWork;

class MailListHost {
 public:
  // What the reader shows (thread, only); (0, 0) for nothing.
  virtual std::pair<int64_t, int64_t> readerShows() = 0;
  // Opens the target in the reader (thread 0 closes it).
  virtual void openInReader(int64_t thread, int64_t only) = 0;

  // An action code on the selected conversations, then on the selected messages.
  virtual void actOnSelectedRows(int action) = 0;
  // The background half of the actions on single messages.
  virtual ActionWork messageWork() = 0;
  // The move menu over threads of one account, less the folder they are in.
  virtual void fillMoveMenu(ui::Menu& menu, const std::vector<int64_t>& threads, int64_t accountID,
                            int64_t currentFolder) = 0;
  // The menu of a listed conversation.
  virtual void fillThreadMenu(ui::Menu& menu, const store::ThreadSummary& t) = 0;
  // The list toolbar's quick-filter button.
  virtual void quickFilterButton() = 0;
  // The search field above the list, in the view being built.
  virtual void searchField() = 0;

 protected:
  ~MailListHost() = default;
};

}  // namespace ostrel::app
