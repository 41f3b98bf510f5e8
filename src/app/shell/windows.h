// The application's windows that exist at most once (settings, operations):
// opening one that is open raises it, and each keeps its place and size;
// and bringing the main window to the front.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/controls/windows.h"

namespace ostrel::app {

class Services;

// Remembers the window's place and size in the application's QSettings
// ("geometry/" and its key), restored when it is made again.
void keepGeometry(ui::WindowOptions& o);

// A pane's width as last kept under key ("panes/" and the key), or fallback
// when none was; and keeping it. Widths outside 1…10000 are not read back.
float keptPaneWidth(const std::string& key, float fallback);
void keepPaneWidth(const std::string& key, float width);

// The one window kept in win: an open one is shown and raised (false).
// Otherwise the opening is counted in opened, the window is made from o
// with its geometry kept under o.geometryKey and build as its content, and
// shown (true); onClose gets the opening's number, so a close arriving for
// an older window can be told apart. UI thread.
bool showOrOpen(std::unique_ptr<ui::Window>& win, uint64_t& opened, ui::WindowOptions o,
                std::function<void(uint64_t opening)> onClose, const ui::Builder& build);

// From any thread: shows and raises the main window (through update);
// nothing while there is none.
void showMainWindow(Services& s);

}  // namespace ostrel::app
