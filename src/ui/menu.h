// Menus as data: plain, check and submenu items, separators and shortcut
// hints. Views fill a Menu; the toolkit turns it into a Qt menu when it opens.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QWidget;

namespace ostrel::ui {

class Menu;

struct MenuItem {
  enum class Kind { Action, Check, Submenu, Separator };
  Kind kind = Kind::Action;
  std::string label;     // user text: "&" is shown as is, never a mnemonic
  std::string shortcut;  // display form of the key combination, drawn beside the label; empty: none
  std::string subtitle;  // user text on a second, secondary line below the label; empty: none
  bool checked = false;
  bool enabled = true;
  std::function<void()> run;
  std::vector<MenuItem> items;  // of a submenu
};

class Menu {
 public:
  Menu& Item(std::string label, std::function<void()> run, std::string shortcut = {}, bool enabled = true);
  // An action item with a second line (an address below a name).
  Menu& TwoLineItem(std::string label, std::string subtitle, std::function<void()> run, bool enabled = true);
  Menu& Check(std::string label, bool checked, std::function<void()> run, std::string shortcut = {},
              bool enabled = true);
  // A submenu filled by fill now.
  Menu& Submenu(std::string label, const std::function<void(Menu&)>& fill, bool enabled = true);
  Menu& Separator();

  const std::vector<MenuItem>& Items() const { return items_; }
  bool Empty() const { return items_.empty(); }
  // The item at a label path ("Mover a/Archivo"), or nullptr.
  const MenuItem* Find(std::string_view path) const;
  // Runs the enabled item at the path; false when there is none or it is disabled.
  bool Activate(std::string_view path) const;
  // The labels, one per line, submenu items indented by two spaces,
  // separators as "-", check items with "[x] " or "[ ] ", subtitles after
  // " · ", hints after a tab.
  std::string Outline() const;

 private:
  std::vector<MenuItem> items_;
};

// A Qt menu for m (owned by parent). Labels have "&" escaped.
QMenu* ToQMenu(const Menu& m, QWidget* parent);

}  // namespace ostrel::ui
