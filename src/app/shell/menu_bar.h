// The main window's menu bar: the commands its items run and the state its
// message and selection items are enabled by.
#pragma once

#include <cstdint>

namespace ostrel::app {

// What the menu's enabled state depends on.
struct MenuState {
  bool mail = false;   // the main window shows the mail section
  int count = 0;       // selected rows, conversations and messages
  int64_t thread = 0;  // the conversation open in the reader; 0: none
  bool operator==(const MenuState&) const = default;
};

// The two groups' wanted state: the message items while mail shows one
// open conversation with at most one row selected, the selection items
// while mail shows a selection.
struct MenuEnabled {
  bool message = false;
  bool selection = false;
  bool operator==(const MenuEnabled&) const = default;
};
MenuEnabled menuEnabled(const MenuState& s);

}  // namespace ostrel::app
