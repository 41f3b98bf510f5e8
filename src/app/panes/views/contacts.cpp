/*
 * Builds the contacts section: a title row with the search field, then the error row, a first-load
 * spinner or the count and list, plus a side panel while an address is selected. Contacts keeps a
 * shared copy of the props, and the nested builders reach it through a plain pointer, so that copy
 * has to outlive them. listColumn starts the load and hands the same asynchronous list to the
 * count and to contactList, so both describe one result. What the user does leaves through the
 * callbacks, with the address as the contact's identity.
 */
#include "app/panes/views/contacts.h"

#include <fmt/format.h>

#include <memory>

#include "app/common/views/widgets.h"
#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/sections.h"
#include "ui/controls/split.h"
#include "ui/list/list.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Role;

const ui::Style& secondary12() {
  static const ui::Style s = ui::Style().FontSize(12).Color(Color(Role::SecondaryText)).Lines(1);
  return s;
}

}  // namespace

std::string ContactCount(size_t n) {
  if (n == 0) return "No hay contactos";
  if (n == 1) return "1 contacto";
  return fmt::format("{} contactos", n);
}

// Only exactly 1 takes the singular, so 0 reads "0 mensajes"; there is no separate wording for
// none as in ContactCount.
std::string ContactMessages(int64_t n) { return n == 1 ? "1 mensaje" : fmt::format("{} mensajes", n); }

// Rows are keyed by address, so two entries with the same address would share a key. Each row gets
// a getter for its contact rather than a value, which lets its texts follow new data under the
// same key.
void ContactsView::contactList(const ContactList& list) const {
  const ContactsView* self = this;
  ui::ListOptions<model::ContactRow, std::string> opts;
  opts.single = Selected;
  opts.rowLabel = [](const model::ContactRow& r) { return r.Name.empty() ? r.Email : r.Name + " " + r.Email; };
  opts.rowStyle = ui::Style().Hover(ui::Style().Background(Color(Role::Text, 5)));
  ui::VirtualList<model::ContactRow, std::string>(
      [list] { return list.Value(); }, [](const model::ContactRow& r) { return r.Email; },
      [self](const ui::ListRow<std::string>& row, ui::Getter<model::ContactRow> item) {
        static const ui::Style look = ui::Style().Gap(12).Center().Padding(8, 10).Radius(6);
        ui::Row(look, [self, item] {
          // Read without tracking: the avatar takes the contact as it is when the row is built,
          // while the texts below call item() in their own getters.
          const model::ContactRow r = ui::Untrack(item);
          if (self->Avatar) self->Avatar(r, 34);
          // The zero minimum width lets this column shrink below its text, so a long name ends in
          // an ellipsis instead of pushing out the count and the button.
          ui::Column(ui::Style().Grow().MinWidth(0), [item] {
            ui::Text([item] { const auto c = item(); return c.Name.empty() ? c.Email : c.Name; },
                     ui::Style().Lines(1).Ellipsis().FullWidth().MinWidth(0))
                .FullTip()
                .Key("name");
            ui::Text([item] { return item().Email; },
                     secondary12().Then(ui::Style().Ellipsis().FullWidth().MinWidth(0)))
                .FullTip()
                .Key("email");
          });
          ui::Text([item] { return ContactMessages(item().Count); },
                   secondary12().Then(ui::Style().Shrink(0)))
              .Key("count");
          // The 80 wide column exists only for rows with a date; in the others the count sits
          // directly beside the button.
          ui::Show([item] { return !item().LastSeen.empty(); }, [item] {
            ui::Row(ui::Style().Width(80).Shrink(0).Justify(ui::Justify::End), [item] {
              ui::Text([item] { return item().LastSeen; }, secondary12());
            }).Key("seen");
          });
          // The address is read at the click, not when the row is built, so a row whose data
          // changed writes to its present contact.
          ToolButton("write", self->Compose, "Escribir").OnClick([self, item] {
            if (self->Write) self->Write(ui::Untrack(item).Email);
          });
        })
            .StyleIf(row.SelectedReader(), SidebarRowSelectedStyle)
            .Key(row.Key());
        // The contact is read when the menu opens. Forgetting is offered even if the Menu callback
        // is absent, and its item holds its own copy of the address because r ends with this
        // builder.
        row.Host().ContextMenu([self, item](ui::Menu& m) {
          const model::ContactRow r = ui::Untrack(item);
          if (self->Menu) self->Menu(m, r);
          m.Separator();
          m.Item("Olvidar contacto", [self, email = r.Email] { if (self->Forget) self->Forget(email); });
        });
      },
      std::move(opts))
      .Style(ui::Style().Grow().MinHeight(0).Padding(6, 10))
      .Key("contacts");
}

ui::Element& Contacts(const ContactsView& v) {
  // The builders hold the props by address: a copy lives as long as the section.
  auto keep = std::make_shared<const ContactsView>(v);
  // The cleanup does nothing when it runs; its capture is what keeps the props alive until the
  // section goes.
  ui::OnCleanup([keep] {});
  const ContactsView* self = keep.get();
  static const ui::Style row = ui::Style().Row().FullSize();
  static const ui::Style main = ui::Style().Column().Grow(1).MinWidth(0).Height(ui::Pct(100));
  return ui::Row(row, [self] {
    ui::Column(main, [self] { self->listColumn(); });
    // Whether there is a Side builder is settled once, at build time; whether it shows follows the
    // selection.
    if (self->Side)
      ui::Show([self] { return !self->Selected.Get().empty(); },
               [self] { ui::Box(ui::Style().Height(ui::Pct(100)).Shrink(0), self->Side).Key("side"); });
  });
}

void ContactsView::listColumn() const {
  const ContactsView* self = this;
  ui::Element& title = ui::Row(
      ui::Style().Height(self->TitleHeight).Shrink(0).Center().Gap(12).Padding(0, 16), [self] {
        ui::Text("Contactos", ui::Style().FontSize(16).Bold());
        ui::Box(ui::Style().Grow());
        ui::SearchField(self->Query, {.placeholder = "Buscar contactos", .label = "Buscar contactos"},
                        ui::Style().Width(280))
            .Key("search");
      });
  title.Key("title-row");
  ui::DragsWindow(title);
  ui::Divider();
  ui::ErrorBoundary(
      [self] {
        ContactList list = self->Load ? self->Load() : ContactList();
        list.Read();
        // Set once the first list came; later loads keep the count shown.
        ui::Signal<bool> have(false);
        ui::Effect([list, have] {
          if (!list.Loading() && !list.Error()) have.Set(true);
        });
        // During the first load have is false and the large spinner shows. Once a list arrives
        // have turns true and is not set back, so a new search leaves the list in place and adds
        // only the small spinner beside the count.
        ui::Show(
            have.Reader(),
            [self, list] {
              ui::Row(ui::Style().Padding(6, 16).Gap(8).Center().Shrink(0), [list] {
                ui::Text([list] { return ContactCount(list.Value().size()); },
                         ui::Style().Color(Color(Role::SecondaryText)))
                    .Key("text");
                ui::Show([list] { return list.Loading(); },
                         [] { ui::Spinner().Label("Buscando contactos").Key("pending"); });
              }).Key("count");
              self->contactList(list);
            },
            [] {
              ui::Row(ui::Style().Padding(12).CenterBoth(), [] { ui::Spinner().Label("Cargando contactos").Key("spinner"); })
                  .Key("loading");
            });
      },
      [](const base::Error&, std::function<void()> reset) {
        ui::Row(ui::Style().Padding(12, 16).Gap(10).Center(), [reset] {
          ui::Text("No se pudieron cargar los contactos", ui::Style().Color(Color(Role::Danger))).Key("text");
          ui::Button("Reintentar", reset).Key("retry");
        }).Key("failed");
      });
}

}  // namespace ostrel::render
