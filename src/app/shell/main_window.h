// The main window's frame: the sections it shows, the builders other
// features mount into it, and the icon set its views draw with.
#pragma once

#include <functional>

#include "app/common/icons.h"
#include "app/common/section.h"

namespace ostrel::app {

// Builders other features put into the main window; each is empty (and
// its place left blank) until its feature sets it.
struct Mounts {
  std::function<void()> sidebarRows;   // the four sidebar sections
  std::function<void()> contactPanel;  // beside the reader
  std::function<void()> contactsSection, attachmentsSection, daysSection, exploreSection;
  std::function<void()> readerPane;     // the mail section's right pane
  std::function<void()> dialogs;        // modal dialogs and notices of the window
  std::function<void()> folderDialogs;  // the folder dialogs
};

// The icons, loaded once on first use (UI thread).
const Icons& appIcons();

}  // namespace ostrel::app
