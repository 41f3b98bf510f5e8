// The contacts section: the people gathered from the mail, searched by the
// text of its field, with forgetting a person, and the contact panel of the
// one selected. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/model/contact.h"
#include "base/context.h"
#include "base/error.h"
#include "mime/parse.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::app {

class ContextPane;
class PanesHost;
class Services;

class ContactsPane {
 public:
  // context: the panel shown beside the selected person.
  ContactsPane(Services& s, PanesHost& host, ContextPane& context);

  ui::Signal<std::string> query;
  ui::Signal<std::string> selected;
  // Unset: the view data's contacts.
  std::function<base::Result<std::vector<model::ContactRow>>(const base::Context&, const std::string&)> fetch;
  // Reloads the list; set while the list is shown.
  std::function<void()> refresh;
  int shownBuild = 0;  // which build set refresh

  // Reloads the shown list; nothing while it is not shown.
  void load();
  void forgetContact(const std::string& address);
  // The contact panel for the person selected.
  ui::Element& contactPanel();
  ui::Element& build();

 private:
  Services& s_;
  PanesHost& host_;
  ContextPane& context_;
};

}  // namespace ostrel::app
