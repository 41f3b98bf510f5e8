// A message's raw source in a window of its own (at most one per message),
// copied whole to the clipboard, and messages saved as ".eml" files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "ui/controls/windows.h"

class QWidget;

namespace ostrel::app {

// The text shown is cut at this many bytes of the raw message.
inline constexpr size_t kSourceShown = 2097152;

// The family's state on App: the open source windows by message.
struct Sources {
  std::map<int64_t, std::unique_ptr<ui::Window>> windows;
  uint64_t opened = 0;  // tells a closed window from a later one of the same message
  std::map<int64_t, uint64_t> ids;
};

// The first kSourceShown bytes with CRLF read as LF and every run of
// invalid UTF-8 as one U+FFFD.
std::string sourceText(std::string_view raw);

// The size note: the size as a short text, or, when the text is cut,
// "Se muestran los primeros 2.1 MB de 3.0 MB. Guárdalo para verlo entero.".
std::string sourceNote(size_t size);

// The content of a source window: fetch is run once (and again on
// "Reintentar"); "Copiar" puts the whole raw message, line ends unchanged,
// on the clipboard; "Guardar…" hands it to save. Call while a view builds.
void sourceView(std::function<base::Result<std::string>(const base::Context&)> fetch,
                std::function<void(std::string raw)> save);

}  // namespace ostrel::app
