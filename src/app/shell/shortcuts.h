// The main window's single-key shortcuts, stepping through the list, and
// the quick filters of the list toolbar.
#pragma once

#include <array>
#include <string>

namespace ostrel::app {

// The quick filters' labels and search terms, in the order of
// SearchState::filters: unread, starred, with attachments, addressed to me.
inline constexpr std::array<const char*, 4> kQuickFilterLabels = {"No leídos", "Destacados", "Con adjuntos",
                                                                   "Para mí"};

}  // namespace ostrel::app
