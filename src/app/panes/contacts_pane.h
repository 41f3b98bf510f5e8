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
class ImageCache;
class MailMenus;
class Services;

using ContactsFetch =
    std::function<base::Result<std::vector<model::ContactRow>>(const base::Context&, const std::string&)>;

class ContactsPane {
 public:
  // images: the people's pictures; menus: a person's menu; context: the
  // panel shown beside the selected person; fetch: the search by text
  // (empty: the view data's contacts).
  ContactsPane(Services& s, ImageCache& images, MailMenus& menus, ContextPane& context, ContactsFetch fetch);

  ui::Signal<std::string> query;
  ui::Signal<std::string> selected;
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
  ImageCache& images_;
  MailMenus& menus_;
  ContextPane& context_;
  ContactsFetch fetch_;
};

}  // namespace ostrel::app
