// A message's raw source in a window of its own (at most one per message),
// copied whole to the clipboard, and messages saved as ".eml" files. Owns
// the open source windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "store/records.h"
#include "ui/controls/windows.h"

class QWidget;

namespace ostrel::app {

class Services;

// The text shown is cut at this many bytes of the raw message.
inline constexpr size_t kSourceShown = 2097152;

// The source windows of messages and saving messages as files. UI thread.
class MessageSources {
 public:
  explicit MessageSources(Services& s);
  MessageSources(const MessageSources&) = delete;
  MessageSources& operator=(const MessageSources&) = delete;

  // The message's source window, shown again when it is open; nothing
  // without a main window.
  void viewSource(store::Message m);
  // The raw message from the engine on a thread, then saveRaw on the main
  // window; a failed download is "No se pudo descargar el mensaje: …".
  void saveMessage(store::Message m);
  // The save dialog "Guardar mensaje" proposing emlName of the subject;
  // the bytes written unchanged on a thread (replacing the chosen file).
  void saveRaw(QWidget* parent, std::string raw, store::Message m);

  // The open source windows by message.
  const std::map<int64_t, std::unique_ptr<ui::Window>>& windows() const { return windows_; }
  // Closes every source window; their web views go before the application.
  void closeAll() { windows_.clear(); }

 private:
  Services& s_;
  std::map<int64_t, std::unique_ptr<ui::Window>> windows_;
  uint64_t opened_ = 0;  // tells a closed window from a later one of the same message
  std::map<int64_t, uint64_t> ids_;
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
