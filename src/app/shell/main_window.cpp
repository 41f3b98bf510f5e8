/*
 * Lays out the main window: the sidebar on the left and, beside it, whichever section s_.section
 * names. Clicks in the sidebar write that signal or the list's view, and the rows and panes follow
 * by reading them. The sidebar query feeds the window's shared state: its counts go to s_.counts,
 * from there to the launcher's badge, and the whole snapshot goes to the engine events. The fold
 * signals live in this object, not in the views, so a section keeps its state when the sidebar is
 * rebuilt.
 */
#include "app/shell/main_window.h"

#include "app/accounts/account_setup.h"
#include "app/common/error_words.h"
#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/folder_dialogs.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_menus.h"
#include "app/mail/mail_ops.h"
#include "app/mail/sidebar_rows.h"
#include "app/mail/views/sidebar.h"
#include "app/mail/views/toolbar.h"
#include "app/panes/contacts_pane.h"
#include "app/panes/context_pane.h"
#include "app/panes/days_pane.h"
#include "app/panes/explore_pane.h"
#include "app/panes/gallery_pane.h"
#include "app/reader/reader.h"
#include "app/settings/operations_window.h"
#include "app/settings/settings_window.h"
#include "app/shell/engine_events.h"
#include "app/shell/main_dialogs.h"
#include "app/shell/menu_bar.h"
#include "app/shell/shortcuts.h"
#include "platform/notifications.h"
#include "ui/ui.h"

namespace ostrel::app {

// The set lives until the program ends, so views may keep references to its icons.
const Icons& appIcons() {
  static const Icons icons = loadIcons();
  return icons;
}

namespace {

// Tells the counts watcher when nothing changed. A new field in store::Counts that the sidebar
// shows must be compared here too, or a change in that field alone would not get through.
bool sameCounts(const store::Counts& a, const store::Counts& b) {
  return a.RoleUnread == b.RoleUnread && a.AccountUnread == b.AccountUnread && a.FilterUnread == b.FilterUnread &&
         a.Outbox == b.Outbox;
}

// A role missing from the map counts as 0. The lookup uses find because the map is const and must
// not gain an entry.
int roleCount(const store::Counts& c, std::string_view role) {
  auto it = c.RoleUnread.find(std::string(role));
  return it == c.RoleUnread.end() ? 0 : it->second;
}

}  // namespace

MainWindow::MainWindow(Services& s, MainWindowParts parts, ui::Signal<float>& sidebarWidth,
                       ui::Signal<float>& listWidth, std::shared_ptr<platform::Badge> badge)
    : badge(std::move(badge)),
      s_(s),
      parts_(parts),
      sidebarWidth_(sidebarWidth),
      listWidth_(listWidth) {
  // These four start open. A key not listed here is made closed by fold() when it is first asked
  // for.
  for (const char* g : {"favorites", "inboxes", "filters", "tags"}) folds.emplace(g, ui::Signal<bool>(true));
}

// Runs while the window's content is being built, since the watchers and dialogs set up here
// attach to that build.
void MainWindow::build() {
  // With a translucent backdrop the root must not paint its own background, or it would cover the
  // effect.
  if (ui::Window::TranslucentBackdrop())
    if (ui::Element* root = ui::CurrentParent()) root->Style(ui::Style().Background(ui::Color(ui::Role::Transparent)));

  // An excerpt arriving for a list no longer shown would only be dropped.
  ui::Watch<Section>([this] { return s_.section.Get(); },
                     [this](const Section& s) {
                       if (s != Section::Mail) parts_.list.cancelMatches();
                     });

  render::Workspace(
      sidebarWidth_, [this] { sidebar(); },
      [this] {
        // Rebuilds the right-hand side whenever the section changes; the sidebar is outside it and
        // stays as it is.
        ui::Dynamic<Section>(s_.section.Reader(), [this](const Section& s) {
          // Stays empty for the mail section, which then falls through to the list and reader
          // panes below.
          std::function<void()> side;
          switch (s) {
            case Section::Contacts: side = [this] { parts_.contacts.build(); }; break;
            case Section::Attachments: side = [this] { parts_.gallery.build(); }; break;
            case Section::Days: side = [this] { parts_.days.build(); }; break;
            case Section::Explore: side = [this] { parts_.explore.build(); }; break;
            default: break;
          }
          if (side) {
            ui::Column(ui::Style().Grow().FullSize(), side).Key("section");
            return;
          }
          render::MailPanes(
              listWidth_, [this] { parts_.list.listView(); }, [this] { parts_.reader.readerView(); })
              .Key("mail");
        });
      })
      .Key("workspace");

  // Done here and not in the constructor: the dialogs pick up the current notices, which exist
  // while the window is being built.
  parts_.menu.watchMenu();
  parts_.shortcuts.install();
  parts_.dialogs.build();
  parts_.folderDialogs.modals();
}

void MainWindow::sidebar() {
  ui::ErrorBoundary(
      [this] {
        auto data = s_.mailQueries.sidebarQuery->UseKeyed();
        data.Read();
        // Passes on the counts alone, and only when sameCounts sees a difference, so a refresh
        // that changes other sidebar data does not disturb the readers of s_.counts. Until the
        // first data arrives the value is a set of empty counts.
        ui::Watch<store::Counts>(
            [data] {
              const auto& kv = data.Value();
              return kv ? kv->Data->Counts : store::Counts{};
            },
            [this](const store::Counts& c) { s_.counts.Set(c); }, sameCounts);
        // The launcher's count: the inbox's unread mail while "dockBadge" is on.
        ui::Watch<int>([this] { return s_.prefs.Get().dockBadge ? roleCount(s_.counts.Get(), store::RoleInbox) : 0; },
                       [this](const int& n) {
                         // The system badge needs the window's widget, so it is made on the first
                         // update that finds a window. A badge given to the constructor is used as
                         // it is. Turning the preference off sends 0 rather than skipping the
                         // call, so an old number does not linger.
                         if (!badge && s_.win) badge = platform::NewSystemBadge(s_.win->Widget());
                         if (badge) badge->SetCount(n);
                       });
        ui::Watch<std::shared_ptr<const query::Keyed<data::Empty, data::Sidebar>>>(
            [data] { return data.Value(); },
            [this](const std::shared_ptr<const query::Keyed<data::Empty, data::Sidebar>>& kv) {
              // Null until the first load completes. Skipping it matters because applying the
              // first data is also the moment when waiting mail links are opened.
              if (kv) parts_.events.applySidebar(*kv->Data);
            });
        render::Sidebar(
            appIcons()["square-pen"], [this] { syncIndicator(); },
            [this] { parts_.composers.openComposer(ComposeKind::New); },
            [this] { sidebarRows(); }, [this] { sidebarFooter(); }, 52);
      },
      [this](const base::Error& err, std::function<void()> reset) {
        s_.Log().Printf("sidebar: %s", err.Text());
        ui::Column(ui::Style().Column().FullSize().Padding(24).Gap(8).Center().Justify(ui::Justify::Center), [&] {
          ui::Text("No se pudo cargar la barra lateral",
                   ui::Style().Color(ui::Color(ui::Role::SecondaryText)).MaxWidth(ui::Pct(100)))
              .Key("error");
          ui::Button("Reintentar", [this, reset] {
            // The query is invalidated before the reset, so the rebuilt sidebar asks for fresh
            // data instead of meeting the result that failed.
            s_.mailQueries.sidebarQuery->InvalidateAll();
            reset();
          }).Key("retry");
        }).Key("sidebar-failed");
      });
}

void MainWindow::sidebarRows() {
  // The account list is read with tracking, so adding the first account swaps the empty state for
  // the rows, and removing the last one swaps it back.
  ui::Show([this] { return s_.accounts.Get().empty(); },
           [this] {
             // A blank account record opens the dialog for a new account.
             render::EmptySidebar([this] { parts_.accountSetup.openAccount(store::Account{}); });
           },
           [this] { parts_.sidebarRows.build(); });
}

void MainWindow::sidebarSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                         const ui::Builder& rows) {
  // Asking fold() for the state also creates it, so a section drawn for the first time gets its
  // entry here.
  render::SidebarSection(key, title, fold(key), appIcons()["chevron-right"], appIcons()["chevron-down"], addButton,
                         rows);
}

// The callbacks capture v by value because they run long after the caller's view has gone.
void MainWindow::viewRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
                  ui::Getter<int64_t> count, bool strong, const store::View& v) {
  render::SidebarRow r;
  r.Key = key;
  r.Icon = render::SidebarIcon(icon);
  r.Label = std::move(label);
  r.Count = std::move(count);
  r.Strong = strong;
  // isView reads signals, so the highlight moves by itself when the view or section changes.
  r.Selected = [this, v] { return isView(v); };
  r.OnClick = [this, v] { showView(v); };
  // For drafts and sent, Menu is left unset and the row has no context menu.
  if (v.Role != store::RoleDrafts && v.Role != store::RoleSent) {
    r.Menu = [this, v](ui::Menu& m) {
      m.Item("Marcar todo como leído", [this, v] { parts_.menus.markAllRead(v); });
    };
  }
  render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
}

bool MainWindow::isView(const store::View& v) const {
  // Outside the mail section no row is highlighted, whatever view the list still holds. The view
  // is not read on this path, but the section is, so a return to mail runs the check again.
  if (s_.section.Get() != Section::Mail) return false;
  const store::View& cur = s_.view.Get();
  // Every field listed must match. Two inbox views that differ just in Unread are different rows,
  // so the unread one does not light up the plain one. A new field that tells views apart has to
  // be added here, or two rows would be highlighted together.
  return cur.Kind == v.Kind && cur.Role == v.Role && cur.AccountID == v.AccountID && cur.FolderID == v.FolderID &&
         cur.FilterID == v.FilterID && cur.TagID == v.TagID && cur.Unread == v.Unread;
}

void MainWindow::showView(const store::View& v) {
  // Batched so that readers see section and view change together, and never the mail section with
  // the view that was there before.
  ui::Batch([&] {
    s_.section.Set(Section::Mail);
    parts_.list.setView(v);
  });
}

// Walks the accounts rather than the status map, which fixes the order and leaves out a status
// whose account is gone.
render::SyncState MainWindow::syncState() const {
  render::SyncState s;
  const std::map<int64_t, engine::Status>& st = s_.status.Get();
  for (const store::Account& a : s_.accounts.Get()) {
    auto it = st.find(a.ID);
    // An account the engine has not reported on yet counts as neither syncing nor failing.
    if (it == st.end()) continue;
    const std::string& state = it->second.State;
    if (state == "connecting" || state == "syncing") s.Syncing = true;
    // Later accounts overwrite earlier ones, and Syncing is independent of this. With account 1
    // "syncing", 2 "error" and 3 "sign-in", the result is Syncing true and the message of account
    // 3.
    if (state == "error" || state == "sign-in") s.Failing = a.Email + ": " + forPerson(it->second.Error);
  }
  return s;
}

void MainWindow::syncIndicator() {
  // The memo works the state out again when the statuses or accounts change, and the view reads
  // that one result.
  ui::Memo<render::SyncState> state([this] { return syncState(); });
  render::SyncIndicator(
      state.Reader(), appIcons()["circle-alert"], appIcons()["refresh-cw"], [this] { parts_.ops.syncMail(0); },
      [this] { parts_.operations.open(); })
      .Key("sync");
}

void MainWindow::sidebarFooter() {
  // One table row per footer button. Section::Mail serves as "no section of its own", which is
  // safe to use because the footer has no mail button.
  struct Entry {
    const char* key;
    const char* icon;
    const char* label;
    Section shown;  // highlighted while this section shows; Mail: never
    std::function<void()> click;
  };
  std::vector<Entry> entries = {
      {"contacts", "users", "Contactos", Section::Contacts,
       [this] {
         s_.section.Set(Section::Contacts);
         parts_.contacts.load();
       }},
      {"days", "calendar-days", "Por día", Section::Days, [this] { parts_.days.openDays(""); }},
      {"explore", "search", "Explorar correo", Section::Explore, [this] { parts_.explore.openExplore(); }},
      {"attachments", "paperclip", "Adjuntos", Section::Attachments,
       [this] {
         s_.section.Set(Section::Attachments);
         parts_.gallery.load();
       }},
      {"settings", "settings", "Ajustes", Section::Mail, [this] { parts_.settings.open(""); }},
  };
  for (Entry& e : entries) {
    render::SidebarRow r;
    r.Key = e.key;
    r.Icon = render::SidebarIcon(appIcons()[e.icon]);
    r.Label = [label = std::string(e.label)] { return label; };
    // Copied out because entries is local to this call while the getter lives on with the row.
    Section s = e.shown;
    if (s != Section::Mail) r.Selected = [this, s] { return s_.section.Get() == s; };
    // Moved out of the table, which is why the loop takes its entries by non-const reference.
    r.OnClick = std::move(e.click);
    render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
  }
}

// An existing entry is left alone and its signal returned: "inboxes" keeps its open state from the
// constructor, while an unknown "account-7" is created closed.
ui::Signal<bool> MainWindow::fold(const std::string& key) { return folds.try_emplace(key, false).first->second; }

void MainWindow::foldNewAccount(int64_t id) {
  // The account's section has to be drawn under this same key, for example "account-7" for ID 7,
  // to share the state.
  std::string key = "account-" + std::to_string(id);
  auto it = folds.find(key);
  if (it == folds.end()) {
    folds.emplace(key, ui::Signal<bool>(false));
  } else {
    // The signal is set, not replaced: a section already on screen holds this one and would not
    // notice a new signal in the map.
    it->second.Set(false);
  }
}

}  // namespace ostrel::app
