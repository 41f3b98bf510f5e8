#include "app/panes/contacts_pane.h"

#include <memory>
#include <utility>

#include "app/common/icons.h"
#include "app/panes/views/contacts.h"
#include "app/shell/app.h"
#include "store/store.h"

namespace ostrel::app {

void ContactsPane::init() {
  query = ui::Signal<std::string>("");
  selected = ui::Signal<std::string>("");
  refresh = nullptr;
}

void ContactsPane::load() {
  if (refresh) refresh();
}

void App::forgetContact(const std::string& address) {
  std::shared_ptr<store::Store> st = Store();
  run("Olvidar contacto", [this, st, address]() -> base::Status {
    base::Status r = st->DeleteContact(address);
    update([this] { contacts.load(); });
    return r;
  });
}

ui::Element& ContactsPane::build(App& app) {
  std::shared_ptr<data::Mail> mail = app.mailQueries.mailData;
  auto load = fetch ? fetch : [mail](const base::Context& c, const std::string& text) {
    return mail->Contacts(c, text);
  };
  base::Logger* log = &app.Log();
  render::ContactsView v;
  v.Query = query;
  v.Selected = selected;
  v.TitleHeight = 52;
  v.Compose = icon("square-pen");
  v.Load = [this, load, log] {
    render::ContactList list = ui::MakeAsync<std::string, std::vector<model::ContactRow>>(
        query.Reader(), [load, log](const base::Context& c, const std::string& text) {
          auto r = load(c, text);
          if (!r && !c.Ended()) log->Printf("contacts: %s", r.error().Text());
          return r;
        });
    refresh = [list] { list.Refresh(); };
    int gen = ++shownBuild;
    ui::OnCleanup([this, gen] {
      if (shownBuild == gen) refresh = nullptr;
    });
    return list;
  };
  v.Avatar = [&app](const model::ContactRow& r, float size) { app.images->senderAvatar(r.Name, r.Email, size); };
  v.Forget = [&app](const std::string& address) { app.forgetContact(address); };
  v.Menu = [&app](ui::Menu& m, const model::ContactRow& r) { app.personMenu(m, r.Name, r.Email); };
  v.Write = [&app](const std::string& address) { app.composeAddress(address); };
  v.Side = [&app] { app.contactPanel(); };
  return render::Contacts(v);
}

}  // namespace ostrel::app
