// The selection of the thread list turned into what the reader shows, and
// its summary for the selection panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/main_window.h"

namespace ostrel::app {

// What the selection watch follows.
struct SelectionTarget {
  Section section = Section::Mail;
  int64_t thread = 0;
  int64_t only = 0;
  bool operator==(const SelectionTarget&) const = default;
};

// What the selection designates: ok is false for several rows, a header,
// or a message row no longer loaded (the reader then stays as it is).
struct SelectedTarget {
  int64_t thread = 0;
  int64_t only = 0;
  bool ok = true;
  bool operator==(const SelectedTarget&) const = default;
};

// The selection's summary.
struct SelectionState {
  std::string label;
  bool unread = false;
  bool unstarred = false;
  bool sameAccount = true;
  bool messages = false;
  int64_t accountID = 0;  // of the last selected thread in list order
  int64_t folderID = 0;   // shared by every selected thread, else 0
  bool operator==(const SelectionState&) const = default;
};

// The one test moving relies on: every account ID equals the first, and
// equals account when that is not 0. True for none.
bool sameAccount(const std::vector<int64_t>& accountIDs, int64_t account = 0);

// "%d conversación(es)" and/or "%d mensaje(s)", joined by " y ".
std::string selectionText(int threads, int messages);

}  // namespace ostrel::app
