// Window keyboard shortcuts of the table's combinations.
#pragma once

#include <functional>

#include "app/shell/views/keys.h"

namespace ostrel::render {

// Registers keys as a shortcut of the current window, owned by the element
// being built: while that element exists (shown and enabled), pressing
// exactly this key with exactly these modifiers runs action. Gone with the
// element or the current scope. Does nothing for the empty combination or
// outside a build.
void Shortcut(Keys keys, std::function<void()> action);

}  // namespace ostrel::render
