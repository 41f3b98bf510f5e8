/*
 * Builds the message-source window in its three states: downloading, failed and loaded. Source
 * sets the column and the boundaries and shows the first two itself, while SourceMessage is the
 * loaded content. All three use sourceToolbar and sourceStatus, so the status line keeps its place
 * and key as the state changes.
 */
#include "app/reader/views/source.h"

#include <string>
#include <utility>

#include "app/mail/views/toolbar.h"
#include "ui/controls/buttons.h"
#include "ui/controls/inputs.h"

namespace ostrel::render {

ui::Element& sourceToolbar(const ui::Builder& children) {
  static const ui::Style row = ui::Style().Row().Gap(8).Center().Padding(10, 12);
  return ui::Row(row, children).Key("toolbar");
}

ui::Element& sourceStatus(ui::Getter<std::string> text) {
  static const ui::Style s =
      ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText)).Lines(1).Ellipsis().MinWidth(0).Grow(1);
  return ui::Text(std::move(text), s).Key("status");
}

void Source(const ui::Builder& content) {
  static const ui::Style column = ui::Style().Column().Grow(1).Background(ui::Color(ui::Role::Background));
  ui::Column(column, [content] {
    ui::ErrorBoundary(
        [content] {
          ui::LoadingBoundary(content, [] {
            sourceToolbar([] { sourceStatus([] { return std::string("Descargando el mensaje…"); }); });
          });
        },
        [](const base::Error& err, std::function<void()> retry) {
          sourceToolbar([&] {
            // The text is built now and owned by the getter, because err is just a reference lent
            // to this handler.
            sourceStatus([text = "No se pudo descargar: " + err.Text()] { return text; });
            ui::Button("Reintentar", std::move(retry)).Key("retry");
          });
        });
  }).Key("source");
}

void SourceMessage(ui::Getter<std::string> status, ui::Getter<std::string> text, std::function<void()> copy,
                   std::function<void()> save) {
  static const ui::Style area = ui::Style().FontSize(12).Grow(1).Margin(0, 12, 12, 12);
  sourceToolbar([&] {
    sourceStatus(std::move(status));
    onClickIf(ui::Button("Copiar", {}), std::move(copy)).Key("copy");
    onClickIf(ui::Button("Guardar…", {}), std::move(save)).Key("save");
  });
  // The area edits its own signal; the source only flows into it.
  ui::Signal<std::string> shown(ui::Untrack([&] { return text(); }));
  // This must come after shown has been seeded, since text is moved away here. The signal is
  // captured by value, so the watcher does not refer to this function's local variable.
  ui::Watch<std::string>(std::move(text), [shown](const std::string& t) { shown.Set(t); });
  ui::AreaOptions o;
  o.readOnly = true;
  o.minLines = 1;
  o.maxLines = 0;
  o.monospace = true;
  ui::TextArea(shown, std::move(o), area).Key("text");
}

}  // namespace ostrel::render
