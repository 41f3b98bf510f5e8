#include "app/shell/main_window.h"

#include "app/shell/app.h"
#include "app/settings/operations_window.h"
#include "app/mail/views/sidebar.h"
#include "app/mail/views/toolbar.h"
#include "app/settings/settings_window.h"
#include "app/common/error_words.h"
#include "ui/ui.h"

namespace ostrel::app {

const Icons& appIcons() {
  static const Icons icons = loadIcons();
  return icons;
}

namespace {

bool sameCounts(const store::Counts& a, const store::Counts& b) {
  return a.RoleUnread == b.RoleUnread && a.AccountUnread == b.AccountUnread && a.FilterUnread == b.FilterUnread &&
         a.Outbox == b.Outbox;
}

int roleCount(const store::Counts& c, std::string_view role) {
  auto it = c.RoleUnread.find(std::string(role));
  return it == c.RoleUnread.end() ? 0 : it->second;
}

}  // namespace

void App::buildMainView() { build(); }

void App::build() {
  if (ui::Window::TranslucentBackdrop())
    if (ui::Element* root = ui::CurrentParent()) root->Style(ui::Style().Background(ui::Color(ui::Role::Transparent)));

  // An excerpt arriving for a list no longer shown would only be dropped.
  ui::Watch<Section>([this] { return section.Get(); },
                     [this](const Section& s) {
                       if (s != Section::Mail) cancelMatches();
                     });

  render::Workspace(
      sidebarWidth, [this] { sidebar(); },
      [this] {
        ui::Dynamic<Section>(section.Reader(), [this](const Section& s) {
          const std::function<void()>* side = nullptr;
          switch (s) {
            case Section::Contacts: side = &mounts.contactsSection; break;
            case Section::Attachments: side = &mounts.attachmentsSection; break;
            case Section::Days: side = &mounts.daysSection; break;
            case Section::Explore: side = &mounts.exploreSection; break;
            default: break;
          }
          if (side) {
            ui::Column(ui::Style().Grow().FullSize(), [side] {
              if (*side) (*side)();
            }).Key("section");
            return;
          }
          render::MailPanes(
              listWidth, [this] { listView(); },
              [this] {
                if (mounts.readerPane) {
                  mounts.readerPane();
                  return;
                }
                // Until the reader exists: the selection panel for several rows.
                render::ReaderPane([] {},
                                   [this] {
                                     ui::Show([this] { return list.selection.Size() > 1; },
                                              [this] { selectionPanel(); });
                                   },
                                   {});
              })
              .Key("mail");
        });
      })
      .Key("workspace");

  watchMenu();
  shortcuts();
  if (mounts.dialogs) mounts.dialogs();
  if (mounts.folderDialogs) mounts.folderDialogs();
}

void App::sidebar() {
  ui::ErrorBoundary(
      [this] {
        auto data = mailQueries.sidebarQuery->UseKeyed();
        data.Read();
        ui::Watch<store::Counts>(
            [data] {
              const auto& kv = data.Value();
              return kv ? kv->Data->Counts : store::Counts{};
            },
            [this](const store::Counts& c) { counts.Set(c); }, sameCounts);
        // The launcher's count: the inbox's unread mail while "dockBadge" is on.
        ui::Watch<int>([this] { return prefs.Get().dockBadge ? roleCount(counts.Get(), store::RoleInbox) : 0; },
                       [this](const int& n) {
                         if (!badge && win) badge = platform::NewSystemBadge(win->Widget());
                         if (badge) badge->SetCount(n);
                       });
        ui::Watch<std::shared_ptr<const query::Keyed<data::Empty, data::Sidebar>>>(
            [data] { return data.Value(); },
            [this](const std::shared_ptr<const query::Keyed<data::Empty, data::Sidebar>>& kv) {
              if (kv) applySidebar(*kv->Data);
            });
        render::Sidebar(
            appIcons()["square-pen"], [this] { syncIndicator(); },
            [this] {
              if (seams.newMessage) seams.newMessage();
            },
            [this] { sidebarRows(); }, [this] { sidebarFooter(); }, 52);
      },
      [this](const base::Error& err, std::function<void()> reset) {
        log->Printf("sidebar: %s", err.Text());
        ui::Column(ui::Style().Column().FullSize().Padding(24).Gap(8).Center().Justify(ui::Justify::Center), [&] {
          ui::Text("No se pudo cargar la barra lateral",
                   ui::Style().Color(ui::Color(ui::Role::SecondaryText)).MaxWidth(ui::Pct(100)))
              .Key("error");
          ui::Button("Reintentar", [this, reset] {
            mailQueries.sidebarQuery->InvalidateAll();
            reset();
          }).Key("retry");
        }).Key("sidebar-failed");
      });
}

void App::sidebarRows() {
  ui::Show([this] { return accounts.Get().empty(); },
           [this] {
             render::EmptySidebar([this] { openAccountDialog(); });
           },
           [this] {
             if (mounts.sidebarRows) mounts.sidebarRows();
           });
}

void App::sidebarSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                         const ui::Builder& rows) {
  auto it = folds.find(key);
  if (it == folds.end()) it = folds.emplace(key, ui::Signal<bool>(false)).first;
  render::SidebarSection(key, title, it->second, appIcons()["chevron-right"], appIcons()["chevron-down"], addButton,
                         rows);
}

void App::viewRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
                  ui::Getter<int64_t> count, bool strong, const store::View& v) {
  render::SidebarRow r;
  r.Key = key;
  r.Icon = render::SidebarIcon(icon);
  r.Label = std::move(label);
  r.Count = std::move(count);
  r.Strong = strong;
  r.Selected = [this, v] { return isView(v); };
  r.OnClick = [this, v] { showView(v); };
  if (v.Role != store::RoleDrafts && v.Role != store::RoleSent) {
    r.Menu = [this, v](ui::Menu& m) {
      m.Item("Marcar todo como leído", [this, v] { markAllRead(v); });
    };
  }
  render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
}

bool App::isView(const store::View& v) const {
  if (section.Get() != Section::Mail) return false;
  const store::View& cur = view.Get();
  return cur.Kind == v.Kind && cur.Role == v.Role && cur.AccountID == v.AccountID && cur.FolderID == v.FolderID &&
         cur.FilterID == v.FilterID && cur.TagID == v.TagID && cur.Unread == v.Unread;
}

void App::showView(const store::View& v) {
  ui::Batch([&] {
    section.Set(Section::Mail);
    setView(v);
  });
}

render::SyncState App::syncState() const {
  render::SyncState s;
  const std::map<int64_t, engine::Status>& st = status.Get();
  for (const store::Account& a : accounts.Get()) {
    auto it = st.find(a.ID);
    if (it == st.end()) continue;
    const std::string& state = it->second.State;
    if (state == "connecting" || state == "syncing") s.Syncing = true;
    if (state == "error" || state == "sign-in") s.Failing = a.Email + ": " + forPerson(it->second.Error);
  }
  return s;
}

void App::syncIndicator() {
  ui::Memo<render::SyncState> state([this] { return syncState(); });
  render::SyncIndicator(
      state.Reader(), appIcons()["circle-alert"], appIcons()["refresh-cw"], [this] { syncMail(0); },
      [this] { ops->open(); })
      .Key("sync");
}

void App::sidebarFooter() {
  struct Entry {
    const char* key;
    const char* icon;
    const char* label;
    Section shown;  // highlighted while this section shows; Mail: never
    std::function<void()> click;
  };
  auto open = [this](Section s, std::function<void()>* reload) {
    return [this, s, reload] {
      section.Set(s);
      if (reload && *reload) (*reload)();
    };
  };
  std::vector<Entry> entries = {
      {"contacts", "users", "Contactos", Section::Contacts, open(Section::Contacts, &seams.reloadContacts)},
      {"days", "calendar-days", "Por día", Section::Days,
       [this, fallback = open(Section::Days, nullptr)] { seams.openDays ? seams.openDays() : fallback(); }},
      {"explore", "search", "Explorar correo", Section::Explore,
       [this, fallback = open(Section::Explore, nullptr)] { seams.openExplore ? seams.openExplore() : fallback(); }},
      {"attachments", "paperclip", "Adjuntos", Section::Attachments,
       open(Section::Attachments, &seams.reloadAttachments)},
      {"settings", "settings", "Ajustes", Section::Mail, [this] { settings->open(""); }},
  };
  for (Entry& e : entries) {
    render::SidebarRow r;
    r.Key = e.key;
    r.Icon = render::SidebarIcon(appIcons()[e.icon]);
    r.Label = [label = std::string(e.label)] { return label; };
    Section s = e.shown;
    if (s != Section::Mail) r.Selected = [this, s] { return section.Get() == s; };
    r.OnClick = std::move(e.click);
    render::SidebarItem(appIcons()["chevron-right"], appIcons()["chevron-down"], r);
  }
}

}  // namespace ostrel::app
