// The main window's frame: the split between sidebar and content, the split
// between message list and reader, and the sidebar with its sections, rows,
// counts, tag dots and sync button. The builders keep no state: widths, fold
// states and selection live in the application's signals, and every action
// goes back through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/controls/windows.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/menu.h"

namespace ostrel::render {

// One sidebar row (mailbox, folder, account, filter or tag).
struct SidebarRow {
  std::string Key;                       // element key, kept across rebuilds
  ui::Builder Icon;                      // drawn in the icon cell; may be empty
  ui::Getter<std::string> Label;         // text and accessible name
  ui::Getter<int64_t> Count;             // shown while above 0; may be empty
  bool Strong = false;                   // count bold in the accent colour
  ui::Getter<bool> Selected;             // selected look while true; may be empty
  float Indent = 0;                      // extra left padding
  std::optional<ui::Signal<bool>> Fold;  // chevron bound to it; true: unfolded
  std::function<void()> OnClick;
  std::function<void(ui::Menu&)> Menu;   // context menu; may be empty
};

// What the sync button shows. A failure outranks a running sync.
struct SyncState {
  bool Syncing = false;
  std::string Failing;  // empty: nothing fails
  bool operator==(const SyncState&) const = default;
};

// The split between sidebar (first, width in width) and content, filling the
// window; a double click on the divider puts the width back to 250. In a
// small window the sidebar gives way to leave the list ListRoomWidth beside
// the reader's least width.
ui::Element& Workspace(ui::Signal<float> width, const ui::Builder& sidebar, const ui::Builder& content);

// The reader's least width: its toolbar's buttons side by side.
inline constexpr float ReaderMinWidth = 430;
// The list's width that the sidebar gives way for in a small window (a row
// keeps its sender readable beside the date).
inline constexpr float ListRoomWidth = 260;
// The split between the list pane (width in width, giving way down to its
// minimum while the reader would be narrower than ReaderMinWidth) and the
// reader pane; no reset width and no background of its own.
ui::Element& MailPanes(ui::Signal<float> width, const ui::Builder& list, const ui::Builder& reader);

// The sidebar column: the title row (height titleHeight, drags the window,
// title at its right end; key "title"), the "Nuevo mensaje" button (key
// "compose"), the scrolling rows (key "rows"), a divider and the footer (key
// "footer"). Its background is the surface colour unless the window has a
// translucent backdrop.
ui::Element& Sidebar(const ui::Svg& composeIcon, const ui::Builder& title, std::function<void()> onNew,
                     const ui::Builder& rows, const ui::Builder& footer, float titleHeight,
                     bool translucent = ui::Window::TranslucentBackdrop());

// A foldable section: the header row (key "section-<id>", its button keyed
// "toggle") and, as the next sibling, the rows, built only while open() is
// true. trailing (the header's end button) may be empty. Returns the header.
ui::Element& SidebarSection(const std::string& id, const std::string& title, ui::Signal<bool> open,
                            const ui::Svg& folded, const ui::Svg& opened, const ui::Builder& trailing,
                            const ui::Builder& rows);

// One row keyed row.Key: the fold chevron (key "fold", only with Fold), the
// icon cell (key "icon"), the label (key "label") and the count (key
// "count", only while above 0).
ui::Element& SidebarItem(const ui::Svg& folded, const ui::Svg& unfolded, const SidebarRow& row);

// Below 10000 the plain number, else thousands with one decimal and "k"
// ("%.1fk": 12345 gives 12.3k, 10250 gives 10.2k); always a decimal point.
std::string CompactCount(int64_t n);

// A row icon (key "icon"): the icon at 16 × 16 in the secondary text colour.
ui::Builder SidebarIcon(const ui::Svg& icon);

// A 10 × 10 dot in a tag's colour ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
// "#" optional). A colour that cannot be read draws in the secondary text
// colour.
ui::Element& TagDot(const std::string& color);

// The sync button: its tooltip and icon (key "alert", "spinner" or
// "refresh", rebuilt only when the kind changes) follow state(); a click
// syncs now, or opens the operations window while an account fails (the
// tooltip then says why); the context menu opens that window too.
ui::Element& SyncIndicator(ui::Getter<SyncState> state, const ui::Svg& alert, const ui::Svg& refresh,
                           std::function<void()> syncNow, std::function<void()> operations);

// What the sidebar shows while there is no account (button key "add").
ui::Element& EmptySidebar(std::function<void()> addAccount);

// The hint under "Filtros" while no saved filter exists.
ui::Element& FilterSidebarHint();

}  // namespace ostrel::render
