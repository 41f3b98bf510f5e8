/*
 * Passes the combination and its action to the UI toolkit, owned by the current parent element.
 */
#include "app/shell/views/shortcuts.h"

#include "ui/element.h"

namespace ostrel::render {

void Shortcut(Keys keys, std::function<void()> action) {
  if (ui::Element* owner = ui::CurrentParent()) ui::Shortcut(*owner, keys.Mods, keys.Key, std::move(action));
}

}  // namespace ostrel::render
