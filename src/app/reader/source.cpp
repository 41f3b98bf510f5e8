/*
 * Shows a message's raw source in child windows and writes raw messages to disk through the save
 * dialog. viewSource opens a window whose content, sourceView, gets the text from the engine; its
 * save callback and saveMessage both end in saveRaw. Downloads for saving and file writes go
 * through s_.go, and the result of a download returns through update before the dialog opens.
 * windows_ and ids_ share the message ID as key and are filled together.
 */
#include "app/reader/source.h"

#include "app/common/services.h"
#include "app/reader/attachments.h"
#include "app/reader/views/source.h"
#include "app/common/error_words.h"
#include "base/byte_size.h"
#include "base/file_name.h"
#include "base/format.h"
#include "base/strings.h"
#include "ui/clipboard.h"
#include "ui/core/async.h"

namespace ostrel::app {

std::string sourceText(std::string_view raw) {
  // The cut comes first and can split a character at the limit; ToValidUTF8 runs last and so also
  // repairs that broken end.
  if (raw.size() > kSourceShown) raw = raw.substr(0, kSourceShown);
  return base::ToValidUTF8(base::ReplaceAll(raw, "\r\n", "\n"));
}

std::string sourceNote(size_t size) {
  if (size <= kSourceShown) return base::HumanBytes(size);
  return base::Sprintf("Se muestran los primeros %s de %s. Guárdalo para verlo entero.",
                       base::HumanBytes(kSourceShown), base::HumanBytes(size));
}

// The text and the note are derived from raw.Read(), while the buttons take raw.Value() when
// pressed, so they get the whole message rather than the cut text.
void sourceView(std::function<base::Result<std::string>(const base::Context&)> fetch,
                std::function<void(std::string raw)> save) {
  auto raw = ui::MakeAsync<std::string>(std::move(fetch));
  ui::Memo<std::string> text([raw] { return sourceText(raw.Read()); });
  render::SourceMessage([raw] { return sourceNote(raw.Read().size()); }, text.Reader(),
                        [raw] { ui::CopyText(base::ToValidUTF8(raw.Value())); },
                        [raw, save = std::move(save)] {
                          if (save) save(raw.Value());
                        });
}

MessageSources::MessageSources(Services& s) : s_(s) {}

void MessageSources::viewSource(store::Message m) {
  if (!s_.win) return;
  if (auto it = windows_.find(m.ID); it != windows_.end()) {
    it->second->Show();
    it->second->Raise();
    return;
  }
  // Numbers this opening. If closeAll drops opening 1 of a message and it is opened again as 2, a
  // late close of 1 finds 2 in ids_ and leaves the newer window alone.
  uint64_t id = ++opened_;
  ui::WindowOptions o;
  o.title = "Código fuente: " + (m.Subject.empty() ? std::string("(sin asunto)") : m.Subject);
  o.geometryKey = "source";
  o.size = QSize(780, 640);
  o.minSize = QSize(420, 300);
  o.onClose = [this, mid = m.ID, id] {
    s_.update([this, mid, id] {
      auto it = ids_.find(mid);
      if (it == ids_.end() || it->second != id) return;
      ids_.erase(it);
      windows_.erase(mid);
    });
  };
  std::shared_ptr<engine::Engine> e = s_.eng;
  ui::Window* parent = s_.win.get();
  auto w = ui::ChildWindow(*parent, std::move(o), [this, e, m] {
    render::Source([this, e, m] {
      sourceView([e, m](const base::Context&) { return e->Raw(m); },
                 [this, m](std::string raw) {
                   // Looked up when saving, so an entry erased meanwhile gives a null parent
                   // instead of a dangling pointer.
                   auto it = windows_.find(m.ID);
                   saveRaw(it != windows_.end() ? it->second->Widget() : nullptr, std::move(raw), m);
                 });
    });
  });
  // Moving w into the map empties it, so the pointer for Show is taken first.
  ui::Window* shown = w.get();
  ids_[m.ID] = id;
  windows_[m.ID] = std::move(w);
  shown->Show();
}

void MessageSources::saveMessage(store::Message m) {
  std::shared_ptr<engine::Engine> e = s_.eng;
  std::shared_ptr<Core> c = s_.core();
  s_.go([this, e, c, m] {
    auto raw = e->Raw(m);
    if (!raw) {
      s_.toast("No se pudo descargar el mensaje: " + forPerson(raw.error().Text()));
      return;
    }
    c->update([this, raw = std::move(*raw), m]() mutable {
      saveRaw(s_.win ? s_.win->Widget() : nullptr, std::move(raw), m);
    });
  });
}

void MessageSources::saveRaw(QWidget* parent, std::string raw, store::Message m) {
  if (!s_.opts.Platform.Dialogs) return;
  s_.opts.Platform.Dialogs->SaveFile(parent, "Guardar mensaje", base::emlName(m.Subject),
                                  [this, raw = std::move(raw)](std::string path) mutable {
                                    if (path.empty()) return;
                                    MarkFunc mark = s_.opts.Platform.MarkFromInternet;
                                    s_.go([this, mark, path, raw = std::move(raw)] {
                                      base::Status st = writeFile(path, raw);
                                      // The mark applies to the written file, so it runs after a
                                      // successful write; st carries the failure of either step to
                                      // the toast.
                                      if (st && mark) st = mark(path);
                                      size_t cut = path.find_last_of("/\\");
                                      s_.toast(st ? "Guardado " + (cut == std::string::npos ? path : path.substr(cut + 1))
                                               : "No se pudo guardar: " + st.error().Text());
                                    });
                                  });
}

}  // namespace ostrel::app
