// Layout helpers with behaviour: the resizable two-pane split, a scroll view
// that starts at the top for each new key, and areas that drag the window.
#pragma once

#include <optional>
#include <string>

#include "ui/element.h"

namespace ostrel::ui {

struct SplitOptions {
  float min = 160;          // the first pane's limits while dragging
  float max = 480;
  // Set by a double click on the divider (held within the limits); none: a
  // double click does nothing.
  std::optional<float> resetWidth;
  // The second pane's least width: while the row is narrower than the first
  // pane's width and this, the first gives way down to min (the width kept
  // in the signal stays the person's).
  float secondMin = 0;
};

// A row of two panes: the first (key "first") is width() wide, the divider
// (key "divider") drags it within the limits, and the second (key "second")
// takes the rest. The caller keeps the width: the split only sets the signal.
Element& Split(Signal<float> width, const Builder& first, const Builder& second, SplitOptions o = {},
               const ui::Style& s = NoStyle());

// A scroll view that goes back to the top whenever key() changes (a new
// conversation starts at its beginning).
ScrollElement& KeyedScroll(Getter<std::string> key, const ui::Style& s, const Builder& content);
// Scrolls a scroll view to y (tests and restored positions).
void ScrollTo(ScrollElement& view, int y);

// Dragging e with the primary button moves its window (custom title bars
// and toolbars). Clicks on clickable children still go to them.
Element& DragsWindow(Element& e);

}  // namespace ostrel::ui
