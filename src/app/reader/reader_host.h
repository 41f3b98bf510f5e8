// What the reader asks of what is built after it or lives in the
// application object: the reader tools' toolbar and card menus (the tools
// act on the column, so they come after it), whether the main content is in
// a host's window, and where a body's "mailto:" link goes.
#pragma once

#include <string>

#include "store/records.h"

namespace ostrel::ui {
class Menu;
}

namespace ostrel::app {

class ReaderHost {
 public:
  // The reader tools' toolbar and a card's "more" menu.
  virtual void readerToolbar() = 0;
  virtual void fillCardMenu(ui::Menu& menu, const store::Message& m) = 0;
  // The main content is built in a host's window rather than a main window.
  virtual bool mainViewHosted() const = 0;
  // A new composer for a "mailto:" link.
  virtual void openMailLink(const std::string& url) = 0;

 protected:
  ~ReaderHost() = default;
};

}  // namespace ostrel::app
