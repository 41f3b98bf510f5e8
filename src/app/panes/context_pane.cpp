/*
 * Works out whom the contact panel is about, loads that person's profile and connects the panel's
 * view to the rest of the application. Data runs one way: messages or a selected contact give a
 * list of people, the list and chosen give the wanted person, and a watch on that person calls
 * load, which fills profile and view. The person shown is derived from the wanted one and from
 * view, so the old profile can stay up while the next loads. The plain fields email and messages
 * record what was last asked for, and late answers are measured against them.
 */
#include "app/panes/context_pane.h"

#include <set>
#include <utility>

#include "app/accounts/avatars.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/common/state.h"
#include "app/data/profile.h"
#include "app/mail/mail_menus.h"
#include "app/mail/search_bar.h"
#include "app/panes/days_pane.h"
#include "app/panes/gallery_pane.h"
#include "app/panes/views/context_panel.h"
#include "app/settings/preferences.h"
#include "app/shell/links.h"
#include "base/strings.h"
#include "platform/open.h"

namespace ostrel::app {

namespace {

// Exact, letter case included, unlike the EqualFold lookups elsewhere: a changed display name has
// to count as a change.
bool sameAddress(const mime::Address& a, const mime::Address& b) { return a.Name == b.Name && a.Email == b.Email; }

bool sameAddresses(const std::vector<mime::Address>& a, const std::vector<mime::Address>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameAddress(a[i], b[i])) return false;
  return true;
}

// Every stored field: new mail, a flag or a fetched body all count as a change.
bool sameMessage(const store::Message& a, const store::Message& b) {
  return a.ID == b.ID && a.AccountID == b.AccountID && a.FolderID == b.FolderID && a.UID == b.UID &&
         a.UIDValidity == b.UIDValidity && a.MessageID == b.MessageID && a.InReplyTo == b.InReplyTo &&
         a.References == b.References && a.ThreadID == b.ThreadID && a.Subject == b.Subject &&
         sameAddress(a.From, b.From) && sameAddresses(a.To, b.To) && sameAddresses(a.Cc, b.Cc) &&
         a.Date == b.Date && a.Size == b.Size && a.Flags() == b.Flags() && a.HasAttachments == b.HasAttachments &&
         a.Snippet == b.Snippet && a.BodyFetched == b.BodyFetched && a.SentByUser == b.SentByUser;
}

bool sameMessages(const std::vector<store::Message>& a, const std::vector<store::Message>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameMessage(a[i], b[i])) return false;
  return true;
}

// Decides whether the panel's watch sees a new key. A changed flag on one message is enough to
// make the keys differ and load run again.
bool sameKey(const ContextLoadKey& a, const ContextLoadKey& b) {
  return a.email == b.email && sameMessages(a.messages, b.messages);
}

// Inside a memo or watch this call subscribes the caller to the conversation; load wraps it in
// Untrack for that reason.
std::vector<store::Message> readerMessages(const ContextPane& c) {
  return c.reader.messages ? c.reader.messages() : std::vector<store::Message>{};
}

// The newest message of the presented person that carries a way to
// unsubscribe, with its parsed form.
std::pair<const store::Message*, std::shared_ptr<const mime::Parsed>> unsubscribable(
    const ContextPane& c, const std::vector<store::Message>& messages, const std::string& email) {
  if (!c.reader.parsed || email.empty()) return {nullptr, nullptr};
  // Messages come oldest first, so the walk runs backwards. A message whose body is not loaded is
  // passed over, and an older one may answer in its place. The pointer returned points into
  // messages, so that vector must outlive its use.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!base::EqualFold(it->From.Email, email)) continue;
    std::shared_ptr<const mime::Parsed> p = c.reader.parsed(it->ID);
    if (p && !p->ListUnsubscribe.empty()) return {&*it, p};
  }
  return {nullptr, nullptr};
}

// A mailto link whose address cannot add fields or headers of its own.
std::string mailtoOf(std::string_view address) {
  std::string out = "mailto:";
  // The byte is read as unsigned so that values above 127 are valid for isalnum and give hex
  // digits from 0 to 15. For example '?' is 0x3F, so "a?b" becomes "mailto:a%3Fb" and cannot open
  // a query part.
  for (unsigned char ch : address) {
    if (std::isalnum(ch) || std::string_view("@.-_+").find(static_cast<char>(ch)) != std::string_view::npos) {
      out += static_cast<char>(ch);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace

ContextPane::ContextPane(Services& s, ContextPaneParts parts, ReaderSide side, float width)
    : reader(std::move(side)), s_(s), parts_(parts), width_(width) {
  chosen = ui::Signal<std::string>("");
  // The raw record has no equality of its own; the view stands for both (see load).
  profile = ui::Signal<std::shared_ptr<const store::ContactProfile>>(nullptr);
  view = newState<std::shared_ptr<const model::Profile>>(nullptr);
  loading = ui::Signal<bool>(false);
  failed = ui::Signal<bool>(false);
  tab = ui::Signal<int>(0);
  allLinks = ui::Signal<bool>(false);
  email.clear();
  messages.clear();
}

std::vector<model::Person> contextPeopleOf(const std::vector<store::Message>& messages,
                                           const std::function<bool(std::string_view)>& mine) {
  std::vector<model::Person> out;
  std::set<std::string> taken;
  auto offer = [&](const mime::Address& a, bool wrote) {
    if (a.Email.empty()) return;
    std::string key = base::ToLower(a.Email);
    // An unset mine lets every address through.
    if (taken.count(key) || (mine && mine(a.Email))) return;
    taken.insert(std::move(key));
    model::Person p = data::Person(a.Name, a.Email);
    p.Wrote = wrote;
    out.push_back(std::move(p));
  };
  // Senders are offered before any recipient, so somebody who both wrote and received is taken
  // here, with Wrote true. If Ana wrote first and Bea then answered her, the result is Bea, Ana,
  // and Ana's place in To adds nothing.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) offer(it->From, true);
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    for (const mime::Address& a : it->To) offer(a, false);
    for (const mime::Address& a : it->Cc) offer(a, false);
  }
  return out;
}

model::Person contextWanted(const std::vector<model::Person>& people, const std::string& chosen) {
  if (!chosen.empty()) {
    for (const model::Person& p : people)
      if (base::EqualFold(p.Email, chosen)) return p;
    // The choice outlives the list it was made from: an address that is no longer among the people
    // is still wanted, without a name.
    return data::Person("", chosen);
  }
  return people.empty() ? model::Person{} : people.front();
}

model::Person contextPerson(const model::Person& wanted, const model::Profile* shown) {
  // While Ana's profile is shown and Bea is wanted, this gives Ana, so the name matches the
  // profile on screen. Once Bea's profile arrives the addresses agree and Bea is returned as
  // wanted, unless she has no name, when the profile's person supplies it. An empty wanted address
  // clears the person at once.
  if (shown && !wanted.Email.empty() &&
      (!base::EqualFold(shown->Person.Email, wanted.Email) || wanted.Name.empty()))
    return shown->Person;
  return wanted;
}

std::string contextVia(const model::Profile* shown, const std::vector<store::Account>& accounts) {
  if (!shown || accounts.size() < 2) return "";
  std::vector<std::string> names;
  // The order is that of the profile's accounts, and ids without a stored account drop out: {3, 7}
  // with accounts 3 and 9 names just account 3.
  for (int64_t id : shown->Accounts)
    for (const store::Account& a : accounts)
      if (a.ID == id) names.push_back(a.Email);
  if (names.empty()) return "";
  return "Por " + base::Join(names, ", ");
}

void ContextPane::load(const std::string& address) {
  auto& ep = *s_.mailQueries.profiles;
  // Untracked, so that a caller that tracks its reads does not come to depend on the messages
  // through this call.
  std::vector<store::Message> now = ui::Untrack([&] { return readerMessages(*this); });
  // Both tests compare with the previous request, so they must come before email and messages are
  // overwritten. The address being left is invalidated, and so is the one asked for when the
  // conversation has changed.
  if (address != email && !email.empty()) ep.Invalidate(email);
  if (!sameMessages(now, messages)) ep.Invalidate(address);
  email = address;
  messages = std::move(now);
  loading.Set(true);
  failed.Set(false);
  auto asked = std::make_shared<ContextLoadKey>(ContextLoadKey{email, messages});
  request<std::string, data::ContactProfile>(ep, address, [this, asked](const query::Result<data::ContactProfile>& r) {
    // An answer counts only while its address and conversation are still the current ones. If b
    // was asked for after a, a's answer stops here before it touches loading, which by then
    // belongs to b's request.
    if (email != asked->email || !sameMessages(messages, asked->messages)) return;
    loading.Set(false);
    if (r.Err) {
      // The earlier view and profile are left in place on failure. The retry checks email again,
      // so it does nothing after the panel has moved on to another address.
      failed.Set(true);
      s_.Log().Printf("contact profile %s: %s", asked->email, r.Err->Text());
      retryFailed<std::string, data::ContactProfile>(s_, *s_.mailQueries.profiles, asked->email,
                                                     [this, address = asked->email] {
                                                       if (email == address) load(address);
                                                     });
      return;
    }
    const data::ContactProfile& p = *r.Data;
    if (!p.View) return;
    const auto& cur = view.Peek();
    // An equal profile leaves the panel as it is.
    if (same(cur, p.View) && profile.Peek()) return;
    // Both are set in one batch because the view's file indexes are looked up in the raw record; a
    // reader must not see one without the other. The links fold back only for a different person,
    // not for a refreshed profile of the same one.
    ui::Batch([&] {
      if (cur && !base::EqualFold(cur->Person.Email, p.View->Person.Email)) allLinks.Set(false);
      profile.Set(p.Raw);
      view.Set(p.View);
    });
  });
}

bool ContextPane::mine(std::string_view address) const {
  return s_.ownedEmails().count(base::ToLower(address)) > 0;
}

void ContextPane::ToggleContext() {
  // The current setting is read when the update runs, not when the command is given.
  s_.update([this] { parts_.prefs.setPref("contextPanel", !s_.prefs.Peek().contextPanel); });
}

void ContextPane::composeAddress(const std::string& address) { parts_.links.composeLink(mailtoOf(address)); }

ui::Element& ContextPane::contextView() {
  ContextPane& c = *this;
  auto isMine = [this](std::string_view a) { return mine(a); };
  ui::Memo<std::vector<model::Person>> people(
      [&c, isMine] { return contextPeopleOf(readerMessages(c), isMine); });
  return personPanel(people.Reader(), true);
}

ui::Element& ContextPane::personPanel(ui::Getter<std::vector<model::Person>> people, bool besideReader) {
  ContextPane& c = *this;
  // Beside a contact the one person is wanted, not one chosen in a conversation.
  ui::Memo<model::Person> wanted(
      [&c, people, besideReader] { return contextWanted(people(), besideReader ? c.chosen.Get() : std::string()); });
  ui::Memo<model::Person> person([&c, wanted] { return contextPerson(wanted.Get(), c.view.Get().get()); });

  // The watch follows the wanted person, not the one presented: the latter keeps the old address
  // until load has brought the new profile, so it could not start that load. Beside a contact the
  // key holds no messages, so new mail in the reader does not cause a load there.
  ui::Watch<ContextLoadKey>(
      [&c, wanted, besideReader] {
        return ContextLoadKey{wanted.Get().Email, besideReader ? readerMessages(c) : std::vector<store::Message>{}};
      },
      [this](const ContextLoadKey& k) {
        // With nobody wanted, nothing is asked for and the last profile stays in view.
        if (!k.email.empty()) load(k.email);
      },
      sameKey);

  render::ContextView v;
  v.Width = width_;
  if (besideReader) v.Thread = [&c] { return c.reader.thread ? c.reader.thread() : int64_t{0}; };
  v.Person = person.Reader();
  v.People = people;
  v.Profile = c.view;
  v.Loading = c.loading;
  v.Failed = c.failed;
  v.Error = "No se pudo cargar el perfil";
  v.Tab = c.tab;
  v.AllLinks = c.allLinks;
  v.Via = [this, &c] { return contextVia(c.view.Get().get(), s_.accounts.Get()); };
  // Compares the full history with the part picked out for display: 8 entries against 5 recent
  // ones means there is more.
  v.HasMoreHistory = [&c] {
    const auto& p = c.profile.Get();
    return p && c.view.Get() && p->History.size() > p->Recent.size();
  };
  v.CanUnsubscribe = [&c, person, besideReader] {
    const auto& shown = c.view.Get();
    if (!besideReader) return false;
    if (!shown || !shown->List) return false;
    return unsubscribable(c, readerMessages(c), person.Get().Email).first != nullptr;
  };
  v.ComposeIcon = icon("square-pen");
  v.SearchIcon = icon("search");
  v.CopyIcon = icon("copy");
  v.LinkIcon = icon("link");
  v.Choose = [&c](const std::string& a) { c.chosen.Set(a); };
  v.OpenDays = [this](const std::string& a) { parts_.days.openDays(a); };
  v.Gallery = [this](const std::string& a) {
    s_.section.Set(Section::Attachments);
    // Filters are cleared before the address is set, and load comes last so that it runs with the
    // address as its query.
    parts_.gallery.clearFilters();
    parts_.gallery.query.Set(a);
    parts_.gallery.load();
  };
  v.Compose = [this](const std::string& a) { composeAddress(a); };
  v.Search = [this](const std::string& a) { parts_.search.searchFrom(a); };
  v.OpenThread = [this](int64_t id) {
    parts_.links.showThread(id);
  };
  v.OpenFile = [this, &c](int i) {
    const auto& p = c.profile.Peek();
    // The index comes from the drawn view while the record is read at the click, so it is checked
    // against the record held now.
    if (!p || i < 0 || static_cast<size_t>(i) >= p->Attachments.size()) return;
    parts_.menus.openStoredAttachment(p->Attachments[static_cast<size_t>(i)]);
  };
  v.PersonMenu = [this](ui::Menu& m, const model::Person& p) { parts_.menus.personMenu(m, p.Name, p.Email); };
  v.ThreadMenu = [this](ui::Menu& m, int64_t id, const std::string& subject) {
    parts_.menus.threadRefMenu(m, id, subject);
  };
  v.FileMenu = [this, &c](ui::Menu& m, int i) {
    const auto& p = c.profile.Peek();
    if (!p || i < 0 || static_cast<size_t>(i) >= p->Attachments.size()) return;
    parts_.menus.storedAttachmentMenu(m, p->Attachments[static_cast<size_t>(i)]);
  };
  v.Copied = [this] { s_.update([this] { s_.toast("Dirección copiada"); }); };
  v.Unsubscribe = [&c, person] {
    if (!c.reader.unsubscribe) return;
    // The message is looked up again at the click, since the conversation may have changed since
    // the button was offered. The list is kept in a local because m points into it.
    std::vector<store::Message> list = readerMessages(c);
    auto [m, parsed] = unsubscribable(c, list, person.Peek().Email);
    if (m) c.reader.unsubscribe(*m, parsed);
  };
  v.OpenURL = [](const std::string& url) { (void)platform::OpenURL(url); };
  v.Avatar = [this](const model::Person& p, float size) { parts_.images.senderAvatar(p.Name, p.Email, size); };
  v.FileKind = [](const std::string& name, const std::string& type) {
    FileKind k = kindOf(name, type);
    return render::FileLook{k.icon, k.color};
  };
  return render::Context(v);
}

}  // namespace ostrel::app
