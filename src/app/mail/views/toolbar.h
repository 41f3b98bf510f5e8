// The frames of the list and reader panes and the reader's row of commands.
#pragma once

#include <functional>
#include <string>

#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/menu.h"

namespace ostrel::render {

// What the reader toolbar shows and where its commands go. An absent
// callback adds no handler; AI is required while the buttons are drawn.
struct ReaderTools {
  float Height = 44;
  ui::Getter<std::string> What;  // put into the archive and delete tooltips
  ui::Getter<bool> Open;         // the buttons exist only while it is true
  ui::Getter<bool> Flagged;      // absent: the star is no toggle
  ui::Getter<bool> ContextOpen;  // absent: the context button is no toggle
  ui::Getter<bool> ContextRoom;  // false: the panel has no room, the button is disabled
  ui::Builder Selection;         // given: the bar shows only this
  std::function<void()> Reply;
  std::function<void()> ReplyAll;
  std::function<void()> Forward;
  std::function<void()> ToggleStar;
  std::function<void()> Archive;
  std::function<void()> Delete;
  std::function<void()> Junk;
  ui::Builder AI;
  std::function<void()> Print;
  std::function<void()> Unread;
  std::function<void()> ToggleContext;
  std::function<void()> Source;
  std::function<void()> Save;
  std::function<void(ui::Menu&)> Tags;
};

// The list pane's column: toolbar, header (the search bar), a divider, the list.
ui::Element& ListPane(const ui::Builder& toolbar, const ui::Builder& header, const ui::Builder& list);

// The list pane's draggable bar: the mailbox title (cut with a full tooltip),
// its count, and extra at the end.
ui::Element& ListToolbar(ui::Getter<std::string> title, ui::Getter<std::string> count, const ui::Builder& extra,
                         float height);

// The reader pane's column: toolbar, a divider, then content with side (may
// be absent) at its right.
ui::Element& ReaderPane(const ui::Builder& toolbar, const ui::Builder& content, const ui::Builder& side);

// Sets fn as e's click handler when it is given.
inline ui::Element& onClickIf(ui::Element& e, std::function<void()> fn) {
  if (fn) e.OnClick(std::move(fn));
  return e;
}

}  // namespace ostrel::render
