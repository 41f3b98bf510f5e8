// The contacts section: the people gathered from the mail, searched by the
// text of its field, with forgetting a person. UI thread only.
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

class App;

struct ContactsPane {
  ui::Signal<std::string> query;
  ui::Signal<std::string> selected;
  // Unset: the view data's contacts.
  std::function<base::Result<std::vector<model::ContactRow>>(const base::Context&, const std::string&)> fetch;
  // Reloads the list; set while the list is shown.
  std::function<void()> refresh;
  int shownBuild = 0;  // which build set refresh

  void init();
  // Reloads the shown list; nothing while it is not shown.
  void load();
  ui::Element& build(App& app);
};

}  // namespace ostrel::app
