// The sidebar's four sections: favourites, inboxes with their folders,
// saved filters and tags.
#include "app/mail/sidebar_rows.h"

#include <algorithm>

#include "app/accounts/account_setup.h"
#include "app/accounts/avatars.h"
#include "app/common/services.h"
#include "app/common/views/widgets.h"
#include "app/mail/folder_dialogs.h"
#include "app/mail/mail_menus.h"
#include "app/mail/mail_ops.h"
#include "app/mail/roles.h"
#include "app/mail/sidebar_rows_host.h"
#include "app/mail/views/sidebar.h"
#include "app/shell/dialogs.h"
#include "app/shell/main_dialogs.h"
#include "app/shell/main_window.h"
#include "ui/ui.h"

namespace ostrel::app {

namespace {

// Account 0 stands for all accounts, as the favourites use it; an account's own row passes its ID.
store::View roleView(std::string_view role, int64_t account = 0, bool unread = false) {
  store::View v;
  v.Kind = std::string(store::ViewRole);
  v.Role = std::string(role);
  v.AccountID = account;
  v.Unread = unread;
  return v;
}

// Looked up with find because the counts are const and a role without an entry must read as 0.
int64_t unreadOf(const store::Counts& c, std::string_view role) {
  auto it = c.RoleUnread.find(std::string(role));
  return it == c.RoleUnread.end() ? 0 : it->second;
}

// Takes any map from an ID to a count; it serves the accounts' and the filters' unread numbers.
template <class M>
int64_t countOf(const M& m, int64_t id) {
  auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

// Wraps a text that won't change in the getter a row expects. The closure owns its copy, so the
// row may outlive the caller's string.
ui::Getter<std::string> fixedText(std::string s) {
  return [s = std::move(s)] { return s; };
}

}  // namespace

float folderIndent(const store::Folder& f) {
  // Without a delimiter there are no levels to count. The loop below would also never end, since
  // an empty string is found at every position and the search would not advance.
  if (f.Delimiter.empty()) return 22;
  size_t n = 0;
  // "Trabajo/2024/Enero" with "/" holds two delimiters, so the indent is 22 + 24 = 46.
  for (size_t at = f.Path.find(f.Delimiter); at != std::string::npos; at = f.Path.find(f.Delimiter, at + f.Delimiter.size()))
    ++n;
  return 22 + 12 * static_cast<float>(n);
}

std::string accountLabel(const store::Account& a) {
  return a.Name.empty() || a.Name == a.Email ? a.Email : a.Name;
}

// Keeps references alone, so the services, dialogs and host must outlive this object and the rows
// it builds.
SidebarRows::SidebarRows(Services& s, MailOps& ops, MailMenus& menus, FolderDialogs& folderDialogs,
                         AccountSetup& accountSetup, ImageCache& images, MainDialogs& dialogs, SidebarRowsHost& host)
    : s_(s),
      ops_(ops),
      menus_(menus),
      folderDialogs_(folderDialogs),
      accountSetup_(accountSetup),
      images_(images),
      dialogs_(dialogs),
      host_(host) {}

void SidebarRows::build() {
  favoriteRows();
  inboxRows();
  filterRows();
  tagRows();
}

// The list leaves a filter's or tag's view being deleted for the inboxes;
// it would only show the missing record's error.
void SidebarRows::leaveDeletedView(const store::View& v) {
  // Must run before the record is deleted. The test is untracked because it asks about this one
  // moment and should not subscribe the caller.
  if (ui::Untrack([&] { return host_.showsMailbox(v); })) host_.showMailbox(roleView(store::RoleInbox));
}

void SidebarRows::favoriteRows() {
  host_.foldableSection("favorites", "Favoritos", {}, [this] {
    struct Fav {
      const char* key;
      const char* icon;
      const char* label;
      std::string_view role;
      // Unread narrows the view to unread mail, strong is passed on to the row, and counted
      // decides whether the row gets a number.
      bool unread, strong, counted;
    };
    const Fav favs[] = {
        {"all-inboxes", "inbox", "Todas las bandejas de entrada", store::RoleInbox, false, true, true},
        {"unread", "mail-plus", "No leídos", store::RoleInbox, true, false, true},
        {"starred", "star", "Destacados", store::RoleFlagged, false, false, true},
        {"drafts", "file-pen", "Borradores", store::RoleDrafts, false, false, true},
        {"sent", "send", "Enviados", store::RoleSent, false, false, false},
        {"archive", "archive", "Archivo", store::RoleArchive, false, false, false},
    };
    for (const Fav& f : favs) {
      // Stays empty for rows without a count, such as sent and archive.
      ui::Getter<int64_t> count;
      // The role is copied into the closure, which is called long after the local array is gone.
      if (f.counted) count = [this, role = f.role] { return unreadOf(s_.counts.Get(), role); };
      host_.mailboxRow(f.key, appIcons()[f.icon], fixedText(f.label), count, f.strong, roleView(f.role, 0, f.unread));
    }
    // The outbox row exists while something waits to be sent. It opens a dialog and not a mailbox,
    // so it has no selected state.
    ui::Show([this] { return !s_.outbox.Get().empty(); }, [this] {
      render::SidebarRow r;
      r.Key = "outbox";
      r.Icon = render::SidebarIcon(appIcons()["hourglass"]);
      r.Label = fixedText("Bandeja de salida");
      r.Count = [this] { return static_cast<int64_t>(s_.outbox.Get().size()); };
      r.OnClick = [this] { s_.dialogs.outboxOpen.Set(true); };
      render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
    });
  });
}

void SidebarRows::inboxRows() {
  host_.foldableSection(
      "inboxes", "Bandejas de entrada",
      [this] {
        render::SectionAddButton("Añadir cuenta", appIcons()["plus"]).OnClick([this] {
          // An empty account asks the dialog for a new one; the row's edit entry passes the
          // existing record to the same call.
          accountSetup_.openAccount(store::Account{});
        });
      },
      [this] {
        ui::For<store::Account, int64_t>(
            s_.accounts, [](const store::Account& a) { return a.ID; },
            [this](ui::Getter<store::Account> item, ui::Getter<size_t>) { accountRows(item().ID); });
      });
}

// Takes the ID and not the record: For keeps a row by its ID, and the getters below look the
// account up each time, so a new name or count shows without rebuilding the row.
void SidebarRows::accountRows(int64_t accountID) {
  const std::string key = "account-" + std::to_string(accountID);
  // The same signal goes to the row's arrow and to the Show below, which is how the arrow opens
  // and closes the folders.
  ui::Signal<bool> fold = host_.sidebarFold(key);
  // One view serves the click, the selected state and marking as read, so the three can't come to
  // mean different mail.
  const store::View inbox = roleView(store::RoleInbox, accountID);

  render::SidebarRow r;
  r.Key = key;
  r.Icon = [this, accountID] { images_.accountAvatarOf(accountID, 18); };
  r.Label = [this, accountID] {
    auto [a, ok] = s_.account(accountID);
    // The account may be gone while its row still exists; the label is then empty.
    return ok ? accountLabel(a) : std::string();
  };
  r.Count = [this, accountID] { return countOf(s_.counts.Get().AccountUnread, accountID); };
  r.Strong = true;
  r.Fold = fold;
  r.Selected = [this, inbox] { return host_.showsMailbox(inbox); };
  r.OnClick = [this, inbox] { host_.showMailbox(inbox); };
  r.Menu = [this, accountID, inbox](ui::Menu& m) {
    m.Item("Marcar todo como leído", [this, inbox] { menus_.markAllRead(inbox); });
    m.Separator();
    m.Item("Crear carpeta…", [this, accountID] { folderDialogs_.edit("Crear carpeta", accountID, store::Folder{}); });
    m.Item("Sincronizar ahora", [this, accountID] { ops_.syncMail(accountID); });
    m.Item("Editar cuenta…", [this, accountID] {
      // Looked up when the entry is clicked, so the dialog gets the current record, and nothing
      // happens if the account has gone.
      auto [a, ok] = s_.account(accountID);
      if (ok) accountSetup_.openAccount(a);
    });
    m.Separator();
    m.Item("Eliminar cuenta…", [this, accountID] {
      auto [a, ok] = s_.account(accountID);
      if (ok) accountSetup_.askRemove(false, a);
    });
  };
  render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);

  ui::Show([fold] { return fold.Get(); }, [this, accountID] {
    // The memo picks this account's folders out of the shared map, and reads that map just while
    // the account is unfolded.
    ui::Memo<std::vector<store::Folder>> shown([this, accountID] {
      std::vector<store::Folder> out;
      const auto& all = s_.folders.Get();
      auto f = all.find(accountID);
      // An account whose folders are not in the map yet simply shows none.
      if (f == all.end()) return out;
      // The inbox is left out because the account's own row already opens it; folders that can't
      // be selected and the "important" role get no row either.
      for (const store::Folder& fo : f->second)
        if (!fo.NoSelect && fo.Role != store::RoleInbox && fo.Role != store::RoleImportant) out.push_back(fo);
      return out;
    });
    ui::For<store::Folder, int64_t>(
        shown.Reader(), [](const store::Folder& f) { return f.ID; },
        [this](ui::Getter<store::Folder> item, ui::Getter<size_t>) {
          // folderRow copies the folder's name, counts and indent into the row, so a changed
          // folder needs its row built again; Dynamic does that.
          ui::Dynamic<store::Folder>(item, [this](const store::Folder& f) { folderRow(f); });
        });
  });
}

// Works on a fixed copy of the folder and follows no signal for its label or count. Call it from
// something that rebuilds on change, as accountRows does.
void SidebarRows::folderRow(const store::Folder& f) {
  store::View v;
  v.Kind = std::string(store::ViewFolder);
  v.FolderID = f.ID;
  render::SidebarRow r;
  r.Key = "folder-" + std::to_string(f.ID);
  r.Icon = render::SidebarIcon(appIcons()[std::string(folderIcon(f))]);
  r.Label = fixedText(folderLabel(f));
  // Drafts show how many there are, read or not: 3 drafts with none unread show 3. Sent, trash and
  // all mail get no count, and the other folders show their unread mail.
  if (f.Role == store::RoleDrafts) {
    r.Count = [n = f.Total] { return n; };
  } else if (f.Role != store::RoleSent && f.Role != store::RoleTrash && f.Role != store::RoleAll) {
    r.Count = [n = f.Unread] { return n; };
  }
  // Folders without a role and the junk folder are strong, the other roles are not.
  r.Strong = f.Role.empty() || f.Role == store::RoleJunk;
  r.Indent = folderIndent(f);
  r.Selected = [this, v] { return host_.showsMailbox(v); };
  r.OnClick = [this, v] { host_.showMailbox(v); };
  r.Menu = [this, f](ui::Menu& m) { folderDialogs_.menu(m, f); };
  render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
}

void SidebarRows::filterRows() {
  host_.foldableSection(
      "filters", "Filtros",
      [this] {
        render::SectionAddButton("Nuevo filtro", appIcons()["plus"]).OnClick([this] {
          store::Filter f;
          // A new filter starts with one condition on the sender and an empty value, so the dialog
          // has a condition to fill in.
          f.Conditions.push_back(store::FilterCondition{"from", ""});
          dialogs_.openFilter(f);
        });
      },
      [this] {
        // The hint takes the place of the rows while there are no filters, and goes away with the
        // first one.
        ui::Show([this] { return s_.filters.Get().empty(); }, [] { render::FilterSidebarHint(); });
        ui::For<store::Filter, int64_t>(
            s_.filters, [](const store::Filter& f) { return f.ID; },
            [this](ui::Getter<store::Filter> item, ui::Getter<size_t>) {
              // The ID can be read once because For keeps a row by it. The name can change during
              // the row's life, so the label reads it through item.
              const int64_t id = item().ID;
              store::View v;
              v.Kind = std::string(store::ViewFilter);
              v.FilterID = id;
              render::SidebarRow r;
              r.Key = "filter-" + std::to_string(id);
              r.Icon = render::SidebarIcon(appIcons()["list-filter"]);
              r.Label = [item] { return item().Name; };
              r.Count = [this, id] { return countOf(s_.counts.Get().FilterUnread, id); };
              r.Strong = true;
              r.Selected = [this, v] { return host_.showsMailbox(v); };
              r.OnClick = [this, v] { host_.showMailbox(v); };
              r.Menu = [this, v, item](ui::Menu& m) {
                m.Item("Marcar todo como leído", [this, v] { menus_.markAllRead(v); });
                m.Separator();
                // Reads the filter at the click, so an edit made since the menu was filled is not
                // lost.
                m.Item("Editar filtro…", [this, item] { dialogs_.openFilter(item()); });
                // The ID is copied when the menu is filled, so the deletion does not depend on the
                // row's item still being there.
                m.Item("Eliminar filtro", [this, v, id = item().ID] {
                  // Leaving comes first: once the filter is deleted, a list still on its view
                  // could no longer load it.
                  leaveDeletedView(v);
                  ops_.deleteFilter(id);
                });
              };
              render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
            });
      });
}

// Built like the filter rows, but without a count or the strong style.
void SidebarRows::tagRows() {
  host_.foldableSection(
      "tags", "Etiquetas",
      [this] {
        render::SectionAddButton("Nueva etiqueta", appIcons()["plus"]).OnClick([this] { dialogs_.openTag(newTag()); });
      },
      [this] {
        ui::For<store::Tag, int64_t>(
            s_.tags, [](const store::Tag& t) { return t.ID; },
            [this](ui::Getter<store::Tag> item, ui::Getter<size_t>) {
              const int64_t id = item().ID;
              store::View v;
              v.Kind = std::string(store::ViewTag);
              v.TagID = id;
              render::SidebarRow r;
              r.Key = "tag-" + std::to_string(id);
              // The colour is read inside the closure, so a recoloured tag repaints its dot while
              // the row stays.
              r.Icon = [item] { render::TagDot(item().Color); };
              r.Label = [item] { return item().Name; };
              r.Selected = [this, v] { return host_.showsMailbox(v); };
              r.OnClick = [this, v] { host_.showMailbox(v); };
              r.Menu = [this, v, item](ui::Menu& m) {
                m.Item("Marcar todo como leído", [this, v] { menus_.markAllRead(v); });
                m.Separator();
                m.Item("Editar etiqueta…", [this, item] { dialogs_.openTag(item()); });
                m.Item("Eliminar etiqueta", [this, v, id = item().ID] {
                  // The same order as for filters: the list leaves the tag's view before the tag
                  // goes.
                  leaveDeletedView(v);
                  ops_.deleteTag(id);
                });
              };
              render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
            });
      });
}

// Sets nothing but the colour; the name is left for the dialog to fill in.
store::Tag SidebarRows::newTag() const {
  store::Tag t;
  // The number of existing tags picks the colour, and the modulo starts over after the last one.
  // With a palette of 8, the first tag would get index 0 and the ninth index 0 again. The count
  // decides, not which colours are in use, and the palette must not be empty. Peek is enough, as
  // the value is needed just at the click.
  t.Color = std::string(tagColors[s_.tags.Peek().size() % tagColors.size()]);
  return t;
}

}  // namespace ostrel::app
