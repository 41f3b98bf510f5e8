// What the sidebar's rows ask of the main window that holds them, built
// after them: its foldable sections and mailbox rows, their fold state and
// the view the mail section shows. The application implements it. UI
// thread only.
#pragma once

#include <string>

#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {
class Svg;
}  // namespace ostrel::ui

namespace ostrel::app {

class SidebarRowsHost {
 public:
  // A foldable section of the sidebar with its add button and rows.
  virtual void foldableSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                               const ui::Builder& rows) = 0;
  // A row standing for v, highlighted while it is shown.
  virtual void mailboxRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
                          ui::Getter<int64_t> count, bool strong, const store::View& v) = 0;
  // The open state of a foldable row or section (false when new).
  virtual ui::Signal<bool> sidebarFold(const std::string& key) = 0;
  // The mail section shows v (the search text is not compared); tracked.
  virtual bool showsMailbox(const store::View& v) const = 0;
  // The mail section with v.
  virtual void showMailbox(const store::View& v) = 0;

 protected:
  ~SidebarRowsHost() = default;
};

}  // namespace ostrel::app
