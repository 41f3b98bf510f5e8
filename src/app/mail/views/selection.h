// What the reader pane shows while several items are selected: a summary
// with buttons, and the same commands as tool buttons for the reader toolbar.
#pragma once

#include <functional>
#include <string>

#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/menu.h"

namespace ostrel::render {

struct SelectionView {
  bool Toolbar = false;          // tool buttons for the toolbar, else captioned buttons
  ui::Getter<std::string> Text;  // "3 conversaciones, 5 mensajes"
  ui::Getter<bool> Messages;     // holds a single message of an expanded conversation
  ui::Getter<bool> SameAccount;  // all from one account
  ui::Getter<bool> Unread;       // true: the read command marks as read
  ui::Getter<bool> Unstarred;    // true: the star command stars
  ui::Svg ArchiveIcon, MoveIcon, ReadIcon, UnreadIcon, StarIcon, DeleteIcon, JunkIcon;
  std::function<void()> Archive;
  std::function<void()> Read;  // marks as read or as unread
  std::function<void()> Star;
  std::function<void()> Delete;
  std::function<void()> Junk;
  std::function<void(ui::Menu&)> MoveMenu;
};

// A centred summary: the icon, the text (two lines at most), the actions.
ui::Element& SelectionPanel(const ui::Svg& icon, ui::Getter<std::string> text, const ui::Builder& actions);

// The selection's commands in the form v.Toolbar asks for. Moving needs
// whole conversations of one account; otherwise the move control is
// disabled and its tooltip says why.
void SelectionActions(const SelectionView& v);

}  // namespace ostrel::render
