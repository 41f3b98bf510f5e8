// Tabs, collapsible sections, badges, spinners and progress bars.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/controls/icons.h"

namespace ostrel::ui {

struct TabSpec {
  Prop<std::string> label;  // followed as it changes
  Builder panel;            // built while the tab is selected
  std::string key;          // of the tab in the strip; empty: "tab-<index>"
};

// Compact: tighter padding and a smaller font, for narrow panels.
enum class TabStrip { Regular, Compact };

// A tab strip (key "strip") over a panel (key "panel") bound to selected:
// a click on a tab sets it, Left and Right on the strip move it; the panel is
// rebuilt when it changes. A value out of range shows no panel. Labels that
// still do not fit are cut with "…" and shown whole as a tooltip.
Element& Tabs(Signal<int> selected, std::vector<TabSpec> tabs, const ui::Style& s = NoStyle(),
              TabStrip strip = TabStrip::Regular);

// A section whose header (key "header", the title and a turning chevron)
// toggles open; the content (key "content") exists only while open.
Element& Collapsible(Prop<std::string> title, Signal<bool> open, const Builder& content,
                     const ui::Style& s = NoStyle());

struct SidebarItem {
  std::string id;  // also the item's key
  Svg icon;        // drawn in the text colour; an invalid one leaves a blank
  std::string title;
};
struct SidebarSection {
  std::string title;  // heading and key of the section
  std::vector<SidebarItem> items;
};

// A page list bound to selected: the item whose id equals selected() is
// shown selected, a click on an item sets selected to its id, and Up and
// Down (with the list focused) move to the previous or next item.
Element& Sidebar(Signal<std::string> selected, std::vector<SidebarSection> sections, const ui::Style& s = NoStyle());

// A small count or label in a pill (accent by default).
TextElement& Badge(Prop<std::string> text, const ui::Style& s = NoStyle());

// A turning ring of the given size, in the secondary text colour.
Element& Spinner(float size = 16, const ui::Style& s = NoStyle());

struct Progress {
  // 0..1, clamped; empty: indeterminate (a moving stripe).
  std::optional<float> fraction;
  bool operator==(const Progress&) const = default;
};

// A bar of the given height. fill: the bar's colour (accent when empty).
// Announced as a progress bar; Fraction reads what it shows.
Element& ProgressBar(Getter<Progress> value, float height = 4, std::optional<ColorRef> fill = std::nullopt,
                     const ui::Style& s = NoStyle());
// What a bar built above shows now (empty when indeterminate).
std::optional<float> ShownFraction(Element& bar);

}  // namespace ostrel::ui
