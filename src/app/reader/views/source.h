// The content of the message-source window: a status line while the raw
// message downloads or after it failed, else its text, read-only.
#pragma once

#include <functional>
#include <string>

#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

// The window's column: content inside loading and error boundaries.
void Source(const ui::Builder& content);

// The toolbar (status, "Copiar", "Guardar…") over a read-only monospace
// area that follows text.
void SourceMessage(ui::Getter<std::string> status, ui::Getter<std::string> text, std::function<void()> copy,
                   std::function<void()> save);

// A row of the window's toolbar around what children builds.
ui::Element& sourceToolbar(const ui::Builder& children);
// The toolbar's status text, taking the free width.
ui::Element& sourceStatus(ui::Getter<std::string> text);

}  // namespace ostrel::render
