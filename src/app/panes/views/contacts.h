// The contacts section: a header with its search field, the count of the
// people found and the list of them, most used first. A stateless builder:
// the search text and the selection live in the props' signals, the rows in
// the asynchronous list the props load.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/model/contact.h"
#include "ui/core/async.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/menu.h"

namespace ostrel::render {

using ContactList = ui::Async<std::vector<model::ContactRow>>;

struct ContactsView {
  ui::Signal<std::string> Query;     // bound both ways to the search field
  ui::Signal<std::string> Selected;  // the selected contact's address
  float TitleHeight = 52;
  ui::Svg Compose;
  std::function<ContactList()> Load;  // called once per build of the content
  std::function<void(ui::Menu&, const model::ContactRow&)> Menu;  // may be absent
  std::function<void(const model::ContactRow&, float)> Avatar;
  std::function<void(const std::string&)> Forget;
  std::function<void(const std::string&)> Write;
  ui::Builder Side;  // beside the list while a contact is selected: its profile

  // The list (key "contacts"), rows keyed by address.
  void contactList(const ContactList& list) const;
  // Header, count and list, in the current column.
  void listColumn() const;
};

// The section: header (key "title-row", search key "search"), then the
// error row (key "failed"), the spinner (key "loading") or the count (key
// "count") and the list; Side to the right of all of it (key "side").
ui::Element& Contacts(const ContactsView& v);

// "No hay contactos", "1 contacto" or "%d contactos".
std::string ContactCount(size_t n);
// A row's messages: "1 mensaje" or "%d mensajes".
std::string ContactMessages(int64_t n);

}  // namespace ostrel::render
