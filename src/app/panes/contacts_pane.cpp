/*
 * Fetches the contacts that match the text in query and passes the view's commands on to the
 * menus, the image cache and the context pane. The list's loader leaves a reload function in
 * refresh; load calls it, and forgetContact goes through load once the store has answered. The
 * side panel is the context pane's own, fed with the address in selected.
 */
#include "app/panes/contacts_pane.h"

#include <memory>
#include <utility>

#include "app/accounts/avatars.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/data/profile.h"
#include "app/mail/mail_menus.h"
#include "app/panes/context_pane.h"
#include "app/panes/views/contacts.h"
#include "store/store.h"

namespace ostrel::app {

ContactsPane::ContactsPane(Services& s, ImageCache& images, MailMenus& menus, ContextPane& context,
                           ContactsFetch fetch)
    : s_(s), images_(images), menus_(menus), context_(context), fetch_(std::move(fetch)) {
  if (!fetch_) {
    fetch_ = [mail = s_.mailQueries.mailData](const base::Context& c, const std::string& text) {
      return mail->Contacts(c, text);
    };
  }
  query = ui::Signal<std::string>("");
  selected = ui::Signal<std::string>("");
  refresh = nullptr;
}

void ContactsPane::load() {
  if (refresh) refresh();
}

void ContactsPane::forgetContact(const std::string& address) {
  std::shared_ptr<store::Store> st = s_.Store();
  s_.run("Olvidar contacto", [this, st, address]() -> base::Status {
    // The reload is posted whether or not the deletion worked; a failure still goes back to run as
    // the result.
    base::Status r = st->DeleteContact(address);
    s_.update([this] { load(); });
    return r;
  });
}

ui::Element& ContactsPane::contactPanel() {
  ui::Memo<std::vector<model::Person>> people([this] {
    const std::string& email = selected.Get();
    // The address alone is enough: contextPerson takes the name from the loaded profile when the
    // wanted person has none.
    return email.empty() ? std::vector<model::Person>{} : std::vector<model::Person>{data::Person("", email)};
  });
  return context_.personPanel(people.Reader(), false);
}

ui::Element& ContactsPane::build() {
  ContactsFetch load = fetch_;
  base::Logger* log = &s_.Log();
  render::ContactsView v;
  v.Query = query;
  v.Selected = selected;
  v.TitleHeight = 52;
  v.Compose = icon("square-pen");
  v.Load = [this, load, log] {
    render::ContactList list = ui::MakeAsync<std::string, std::vector<model::ContactRow>>(
        query.Reader(), [load, log](const base::Context& c, const std::string& text) {
          auto r = load(c, text);
          // An error that comes after the context has ended is returned but not logged.
          if (!r && !c.Ended()) log->Printf("contacts: %s", r.error().Text());
          return r;
        });
    refresh = [list] { list.Refresh(); };
    // If build 2 sets refresh before build 1 is cleaned up, the cleanup of 1 finds shownBuild at 2
    // and leaves the newer function in place.
    int gen = ++shownBuild;
    ui::OnCleanup([this, gen] {
      if (shownBuild == gen) refresh = nullptr;
    });
    return list;
  };
  v.Avatar = [this](const model::ContactRow& r, float size) { images_.senderAvatar(r.Name, r.Email, size); };
  v.Forget = [this](const std::string& address) { forgetContact(address); };
  v.Menu = [this](ui::Menu& m, const model::ContactRow& r) { menus_.personMenu(m, r.Name, r.Email); };
  v.Write = [this](const std::string& address) { context_.composeAddress(address); };
  v.Side = [this] { contactPanel(); };
  return render::Contacts(v);
}

}  // namespace ostrel::app
