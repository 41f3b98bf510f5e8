/*
 * Builds the contents of the mail, account, folder and filter dialogs and the modal frames that
 * show them. The dialogs store nothing themselves: values arrive as signals or getters, and
 * results leave through the callbacks passed in. In the dialogs that edit a name, one canSave
 * getter governs both ways of saving, the footer's button and Enter in a field, so the two cannot
 * disagree. Callbacks are copied into the handlers, which outlive the building call.
 */
#include "app/shell/views/dialogs.h"

#include <utility>

#include "ui/controls/overlays.h"
#include "ui/core/style.h"

namespace ostrel::render {

namespace {

const ui::Style& secondary() {
  static const ui::Style s = ui::Style().Color(ui::Color(ui::Role::SecondaryText));
  return s;
}

void footer(std::function<void()> cancel, const char* cancelLabel, std::function<void()> save,
            ui::Getter<bool> canSave) {
  DialogFooter([&] {
    ui::Button(cancelLabel, std::move(cancel)).Key("cancel");
    // canSave is asked inside a getter rather than once, so the button's state can follow the text
    // as it is typed.
    ui::PrimaryButton("Guardar", std::move(save)).Key("save").Disabled([canSave] { return !canSave(); });
  }).Key("footer");
}

// Enter in a dialog's field saves, as the primary button would, when it may.
std::function<void(const std::string&)> submitting(std::function<void()> save, ui::Getter<bool> canSave) {
  // The submitted text is ignored, since the field already writes to its signal. canSave is read
  // untracked because a key press needs the current answer, not a subscription.
  return [save = std::move(save), canSave = std::move(canSave)](const std::string&) {
    if (save && ui::Untrack(canSave)) save();
  };
}

// A colour text that does not read as a colour shows in the secondary text
// colour rather than stopping the program.
ui::ColorRef swatchColour(const std::string& text) {
  if (auto c = ui::ParseHex(text)) return ui::Color(*c);
  return ui::Color(ui::Role::SecondaryText);
}

void modal(ui::Signal<bool> open, const std::string& key, DialogContent content) {
  ui::Modal(
      open,
      [content] {
        // The content builds into the element currently open, so without one there is nothing to
        // fill and it is skipped; an empty content leaves the dialog blank.
        if (content && ui::CurrentParent()) content(*ui::CurrentParent());
      },
      {.key = key});
}

}  // namespace

// An empty text has no such character either, so "" and " \t" are blank while " a " is not. The
// text itself is not trimmed.
bool NotBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos; }

std::string ConnectorWord(bool first, bool matchAll) {
  // The first condition opens the sentence and the later ones join it: three conditions read "Si,
  // y, y" when all must match and "Si, o, o" when one is enough.
  if (first) return "Si";
  return matchAll ? "y" : "o";
}

void TagDialog(ui::Signal<std::string> name, ui::Signal<std::string> colour, std::vector<std::string> colours,
               std::function<void()> cancel, std::function<void()> save) {
  ui::Column(ui::Style().Column().Gap(10).Width(360), [&] {
    DialogTitle("Etiqueta").Key("title");
    ui::Getter<bool> canSave = [name] { return NotBlank(name.Get()); };
    // The field takes its own copies of save and canSave here, before the footer moves the
    // originals away; building the footer first would leave Enter with nothing to call.
    ui::TextInput(name, {.placeholder = "Nombre", .label = "Nombre", .focusOnOpen = true,
                         .onSubmit = submitting(save, canSave)})
        .Key("name");
    ui::Row(ui::Style().Row().Gap(8), [&] {
      static const ui::Style disc = ui::Style().Size(24, 24).Radius(12).Shrink(0);
      for (const std::string& c : colours) {
        // The handlers keep c by value because the colours vector ends with this call. The same
        // text serves as key, label and the value written to the signal.
        ui::Clickable(disc.Background(swatchColour(c)), {}, [colour, c] { colour.Set(c); })
            .Key(c)
            .Label(c)
            .StyleFrom([colour, c] {
              // The comparison is on the exact text, so "#4F46E5" does not mark the swatch
              // "#4f46e5". A zero border in the other case takes the ring off when another colour
              // is picked.
              return colour.Get() == c ? ui::Style().Border(3, ui::Color(ui::Role::Text))
                                       : ui::Style().Border(0, ui::Color(ui::Role::Transparent));
            });
      }
    }).Key("swatches");
    footer(std::move(cancel), "Cancelar", std::move(save), std::move(canSave));
  });
}

void Outbox(ui::Getter<std::vector<OutboxRow>> rows, std::function<void(int64_t, OutboxAction)> act,
            std::function<void()> close) {
  // The empty note and the list read this one memo, so they work from the same rows.
  ui::Memo<std::vector<OutboxRow>> list(std::move(rows));
  ui::Column(ui::Style().Column().Gap(10).Width(520), [&] {
    DialogTitle("Bandeja de salida").Key("title");
    ui::Show([list] { return list.Get().empty(); },
             [] { ui::Text("No hay mensajes pendientes.", secondary()).Key("empty"); });
    // Rows are matched by ID, so a message whose details change can keep its line. The texts
    // inside read row() in getters for that reason, instead of copying the values once.
    ui::For<OutboxRow, int64_t>(
        list.Reader(), [](const OutboxRow& r) { return r.ID; },
        [act](ui::Getter<OutboxRow> row, ui::Getter<size_t>) {
          // Read once without tracking: the ID is what identifies the line, so it does not change
          // during the line's life.
          const int64_t id = ui::Untrack([&] { return row().ID; });
          static const ui::Style line = ui::Style().Row().Gap(10).Center();
          static const ui::Style body = ui::Style().Column().Grow(1).MinWidth(0);
          static const ui::Style subject = ui::Style().Lines(1).Ellipsis();
          static const ui::Style detail =
              ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText)).Lines(1).Ellipsis();
          static const ui::Style warning =
              ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText)).Lines(2);
          static const ui::Style button = ui::Style().Shrink(0);
          ui::Row(line, [&] {
            ui::Column(body, [&] {
              ui::Text([row] { return row().Subject; }, subject).Key("subject").FullTip();
              ui::Text([row] { return row().Detail; }, detail).Key("detail");
              ui::Show([row] { return !row().Warning.empty(); },
                       [row] { ui::Text([row] { return row().Warning; }, warning).Key("warning"); });
            });
            // Shows a button only while the row's flag is set; flag points to the bool member to
            // read. The inner lambdas capture by value because they run after offer and its
            // arguments are gone.
            auto offer = [&](const char* key, const char* label, bool OutboxRow::*flag, OutboxAction a) {
              ui::Show([row, flag] { return row().*flag; },
                       [=] {
                         ui::Button(label, [act, id, a] {
                           if (act) act(id, a);
                         }, ui::ButtonKind::Standard, button).Key(key);
                       });
            };
            // The last argument is the code that act receives, not the position: "Editar" sends 3
            // although it stands before "Cancelar", which sends 2.
            offer("retry", "Reintentar", &OutboxRow::Retry, 0);
            offer("send", "Enviar ya", &OutboxRow::Send, 1);
            offer("edit", "Editar", &OutboxRow::Edit, 3);
            offer("cancel", "Cancelar", &OutboxRow::Cancel, 2);
          }).Key(std::to_string(id));
        });
    DialogFooter([&] { ui::PrimaryButton("Cerrar", std::move(close)).Key("close"); }).Key("footer");
  });
}

void MailModals(ui::Signal<bool> filterOpen, ui::Signal<bool> tagOpen, ui::Signal<bool> outboxOpen,
                DialogContent filter, DialogContent tag, DialogContent outbox) {
  modal(std::move(filterOpen), "filter-dialog", std::move(filter));
  modal(std::move(tagOpen), "tag-dialog", std::move(tag));
  modal(std::move(outboxOpen), "outbox-dialog", std::move(outbox));
}

void AccountModals(ui::Signal<bool> open, ui::Signal<bool> confirm, ui::Getter<std::string> address,
                   DialogContent content, std::function<void()> remove) {
  modal(std::move(open), "account-dialog", std::move(content));
  // Removal runs only from "Eliminar"; "Cancelar" has an empty handler. The title is a getter, so
  // it names the address current when it is read.
  ui::Alert(confirm, {.title = [address] { return "¿Eliminar la cuenta " + address() + "?"; },
                      .message = "Se borrará su correo de este equipo. El correo del servidor no se toca.",
                      .buttons = {{"Cancelar", {}, false}, {"Eliminar", std::move(remove), true}},
                      .key = "delete-account"});
}

void FolderDialog(const FolderView& v) {
  // canSave outlives this call, so it captures a copy of the signal and not the reference v.
  auto name = v.Name;
  ui::Getter<bool> canSave = [name] { return NotBlank(name.Get()); };
  ui::Column(ui::Style().Column().Width(400).Gap(10), [&] {
    DialogTitle(v.Title).Key("title");
    ui::Form([&] {
      ui::Field("Nombre", [&] {
        ui::TextInput(v.Name, {.label = "Nombre", .focusOnOpen = true, .onSubmit = submitting(v.Save, canSave)})
            .Key("input");
      }).Key("name");
      ui::Field("Carpeta superior", [&] {
        // Copied for the same reason. Without a SetParent, choosing a parent does nothing.
        auto set = v.SetParent;
        Choice<int64_t>(v.Parent, v.Parents, [set](const int64_t& id) {
          if (set) set(id);
        }).Key("input").Style(ui::Style().FullWidth());
      }).Key("parent");
    });
    footer(v.Close, "Cancelar", v.Save, canSave);
  });
}

namespace detail {

// Unlike the tag and folder dialogs, this one does not test the name itself: the caller's canSave
// decides, and it can take the conditions into account too.
void filterDialog(ui::Signal<std::string> name, ui::Signal<bool> matchAll, ui::Getter<size_t> count,
                  const ui::Builder& conditions, std::function<void()> add, std::function<void()> cancel,
                  std::function<void()> save, ui::Getter<bool> canSave) {
  ui::Column(ui::Style().Column().Gap(10).Width(480), [&] {
    DialogTitle("Filtro").Key("title");
    ui::Text("Reúne el correo entrante que cumple las condiciones, con su número de no leídos.",
             ui::Style().FontSize(13).Color(ui::Color(ui::Role::SecondaryText)))
        .Key("note");
    ui::Form([&] {
      ui::Field("Nombre", [&] {
        ui::TextInput(name, {.placeholder = "Facturas, Newsletters…", .label = "Nombre", .focusOnOpen = true,
                             .onSubmit = submitting(save, canSave)})
            .Key("input");
      }).Key("name");
      // With a single condition, "all" and "any" select the same mail, so the choice appears from
      // the second on. Hiding it does not alter matchAll.
      ui::Show([count] { return count() > 1; },
               [matchAll] {
                 ui::Field("Cumple", [&] {
                   Choice<bool>(matchAll.Reader(), MatchOptions, [matchAll](const bool& v) { matchAll.Set(v); })
                       .Key("input")
                       .Style(ui::Style().Width(240));
                 }).Key("match");
               });
      ui::Column(ui::Style().Column().Gap(12), conditions).Key("conditions");
      ui::Box(ui::Style().Row(), [&] { ui::Button("Añadir condición", std::move(add)).Key("add"); }).Key("add-field");
    });
    footer(std::move(cancel), "Cancelar", std::move(save), std::move(canSave));
  });
}

void filterConditionRow(int id, ui::Getter<std::string> word, const ui::Builder& field,
                        ui::Signal<std::string> pattern, const ui::Svg& closeIcon, std::function<void()> remove,
                        std::function<void()> save, ui::Getter<bool> canSave) {
  ui::Row(ui::Style().Row().Gap(6).Center(), [&] {
    ui::Text(std::move(word), ui::Style().Width(24).Shrink(0)).Key("word");
    field();
    // Enter in a condition's pattern saves the whole filter, under the same canSave as the footer.
    ui::TextInput(std::move(pattern),
                  {.placeholder = "contiene…", .label = "contiene…", .onSubmit = submitting(save, canSave)},
                  ui::Style().Grow(1))
        .Key("pattern");
    ToolButton("remove", closeIcon, "Quitar condición").OnClick(std::move(remove));
  }).Key("cond-" + std::to_string(id));
}

}  // namespace detail

}  // namespace ostrel::render
