// The sidebar's sections and rows over the application, and the folder
// menu, dialog and alert.
#include "app/mail/folder_dialogs.h"
#include "app/mail/roles.h"
#include "app/mail/sidebar_rows.h"

#include "app/app_fixture.h"
#include "app/shell/startup.h"

namespace ostrel::app {
namespace {

using testing::Fixture;

store::Folder folder(int64_t id, std::string path, std::string role = "", std::string delim = "/") {
  store::Folder f;
  f.ID = id;
  f.AccountID = 1;
  f.Path = path;
  f.Name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  f.Role = std::move(role);
  f.Delimiter = std::move(delim);
  return f;
}

TEST(SidebarLooks, AccountsFoldersAndRoles) {
  store::Account a;
  a.Email = "ana@example.org";
  a.Name = "ana@example.org";
  EXPECT_EQ(accountLabel(a), "ana@example.org");
  a.Name = "";
  EXPECT_EQ(accountLabel(a), "ana@example.org");
  a.Name = "Ana & <b>Pérez</b>";
  EXPECT_EQ(accountLabel(a), "Ana & <b>Pérez</b>");

  struct Case {
    store::Folder f;
    float indent;
    const char* icon;
    const char* label;
  };
  const Case cases[] = {
      {folder(1, "Proyectos"), 22, "folder", "Proyectos"},
      {folder(2, "Proyectos/2024/Q1"), 46, "folder", "Q1"},
      {folder(3, "Proyectos.2024", "", "."), 34, "folder", "Proyectos.2024"},
      {folder(4, "Proyectos/2024", "", ""), 22, "folder", "2024"},
      {folder(5, "Otros::a::b", "", "::"), 46, "folder", "Otros::a::b"},
      {folder(6, "[Gmail]/Papelera", "trash"), 34, "trash-2", "Papelera"},
      {folder(7, "Sent", "sent"), 22, "send", "Enviados"},
      {folder(8, "Importantes", "important"), 22, "folder", "Importantes"},
      {folder(9, "Spam", "junk"), 22, "shield-alert", "Correo no deseado"},
      {folder(10, "All", "all"), 22, "mails", "Todo el correo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folderIndent(c.f), c.indent) << c.f.Path;
    EXPECT_EQ(folderIcon(c.f), c.icon) << c.f.Path;
    EXPECT_EQ(folderLabel(c.f), c.label) << c.f.Path;
  }
}

TEST(FolderChoices, ParentsLeaveOutTheFolderAndBelowAndTheRootLabelStaysUnique) {
  const std::vector<store::Folder> all = {
      folder(1, "INBOX", "inbox"), folder(2, "[Gmail]", "", "/"), folder(3, "[Gmail]/Todos"),
      folder(4, "A"),              folder(5, "A/B"),              folder(6, "A/B/C"),
      folder(7, "AB"),             folder(8, "Plano", "", ""),   folder(9, "Trash", "trash"),
  };
  auto labels = [](const std::vector<render::Option<int64_t>>& o) {
    std::vector<std::string> out;
    for (const auto& x : o) out.push_back(std::to_string(x.Value) + " " + x.Label);
    return out;
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(labels(folderParents(all, store::Folder{})), (S{"0 En la raíz", "4 A", "5 A/B", "6 A/B/C", "7 AB"}));
  EXPECT_EQ(labels(folderParents(all, all[3])), (S{"0 En la raíz", "7 AB"}));
  EXPECT_EQ(labels(folderParents(all, all[4])), (S{"0 En la raíz", "4 A", "7 AB"}));

  std::vector<store::Folder> named = {folder(1, "En la raíz")};
  EXPECT_EQ(folderParents(named, {})[0].Label, "En la raíz (sin carpeta superior)");
  named.push_back(folder(2, "En la raíz (sin carpeta superior)"));
  EXPECT_EQ(folderParents(named, {})[0].Label, "En la raíz (sin carpeta superior 2)");
  named.push_back(folder(3, "En la raíz (sin carpeta superior 2)"));
  EXPECT_EQ(folderParents(named, {})[0].Label, "En la raíz (sin carpeta superior 3)");

  EXPECT_EQ(folderParentID(all, all[5]), 5);
  EXPECT_EQ(folderParentID(all, all[4]), 4);
  EXPECT_EQ(folderParentID(all, all[3]), 0);
  EXPECT_EQ(folderParentID(all, all[2]), 0);  // "[Gmail]" takes no folders of ours
  EXPECT_EQ(folderParentID(all, folder(10, "Gone/X")), 0);
  EXPECT_EQ(folderParentID(all, folder(11, "A/B", "", "")), 0);
}

// The main view over the store without the engine running, so that the
// sidebar data given by a test stays as given.
struct Rows {
  Fixture f;
  App* a = nullptr;
  store::Account acc;

  Rows() {
    a = &f.make();
    auto r = addDemoAccount(*a, *f.srv);
    EXPECT_TRUE(r) << r.error().Text();
    if (r) acc = *r;
    f.h.Mount([this] { ui::WithNotices([this] { a->View(); }); }, QSize(1100, 900));
    EXPECT_TRUE(f.until([this] { return a->events->sidebarLoaded; }));
  }
  ~Rows() { f.h.Mount([] {}); }

  void give(data::Sidebar s, store::Counts c = {}) {
    a->events->applySidebar(s);
    a->counts.Set(c);
    f.h.Flush();
  }
  data::Sidebar base() {
    data::Sidebar s;
    s.Accounts = {acc};
    return s;
  }
  std::string count(const std::string& row) {
    return f.h.Exists(row + "/count") ? f.h.Text(row + "/count") : std::string();
  }
};

TEST(SidebarRows, SectionsRowsCountsAndFolderIndents) {
  Rows t;
  const int64_t id = t.acc.ID;
  auto fo = [&](int64_t fid, std::string path, std::string role = "", std::string delim = "/") {
    store::Folder x = folder(fid, std::move(path), std::move(role), std::move(delim));
    x.AccountID = id;
    x.Unread = 3;
    x.Total = 9;
    return x;
  };
  data::Sidebar s = t.base();
  s.Accounts[0].Name = s.Accounts[0].Email;
  s.Folders[id] = {fo(101, "INBOX", "inbox"),       fo(102, "Drafts", "drafts"), fo(103, "Sent", "sent"),
                   fo(104, "Trash", "trash"),       fo(105, "All", "all"),       fo(106, "Junk", "junk"),
                   fo(107, "Imp", "important"),     fo(108, "A"),                fo(109, "A/B/C"),
                   fo(110, "Flat", "", ""),         fo(111, "Hidden"),           fo(112, "I+D & <b>")};
  s.Folders[id][10].NoSelect = true;
  store::Counts c;
  c.RoleUnread = {{"inbox", 5}, {"flagged", 2}, {"drafts", 4}};
  c.AccountUnread = {{id, 5}};
  t.give(s, c);
  ui::Harness& h = t.f.h;

  EXPECT_EQ(h.Text("section-favorites"), "Favoritos");
  EXPECT_EQ(h.Text("all-inboxes/label"), "Todas las bandejas de entrada");
  EXPECT_EQ(t.count("all-inboxes"), "5");
  EXPECT_EQ(t.count("unread"), "5");
  EXPECT_EQ(t.count("starred"), "2");
  EXPECT_EQ(t.count("drafts"), "4");
  EXPECT_FALSE(h.Exists("sent/count"));
  EXPECT_FALSE(h.Exists("outbox"));

  const std::string row = "account-" + std::to_string(id);
  EXPECT_EQ(h.Text(row + "/label"), t.acc.Email);
  EXPECT_EQ(t.count(row), "5");
  EXPECT_FALSE(h.Exists("folder-102"));  // folded at first
  h.Click(row + "/fold");
  struct Want {
    int64_t id;
    const char* label;
    const char* count;  // "" none
    float indent;
  };
  const Want want[] = {
      {102, "Borradores", "9", 22}, {103, "Enviados", "", 22}, {104, "Papelera", "", 22},
      {105, "Todo el correo", "", 22}, {106, "Correo no deseado", "3", 22}, {108, "A", "3", 22},
      {109, "C", "3", 46}, {110, "Flat", "3", 22}, {112, "I+D & <b>", "3", 22},
  };
  for (const Want& w : want) {
    const std::string r = "folder-" + std::to_string(w.id);
    ASSERT_TRUE(h.Exists(r)) << r;
    EXPECT_EQ(h.Text(r + "/label"), w.label) << r;
    EXPECT_EQ(t.count(r), w.count) << r;
    EXPECT_EQ(h.Rect(r + "/icon").x - h.Rect("folder-108/icon").x, w.indent - 22) << r;
  }
  for (int64_t gone : {101, 107, 111}) EXPECT_FALSE(h.Exists("folder-" + std::to_string(gone))) << gone;

  // An empty name shows the address; names stay literal text.
  s.Accounts[0].Name = "";
  t.give(s, c);
  EXPECT_EQ(h.Text(row + "/label"), t.acc.Email);
  s.Accounts[0].Name = "Ana & <b>Co</b>";
  t.give(s, c);
  EXPECT_EQ(h.Text(row + "/label"), "Ana & <b>Co</b>");

  // The outbox row from the first queued message until it empties.
  s.Outbox.resize(2);
  t.give(s, c);
  ASSERT_TRUE(h.Exists("outbox"));
  EXPECT_EQ(h.Text("outbox/label"), "Bandeja de salida");
  EXPECT_EQ(t.count("outbox"), "2");
  h.Click("outbox");
  EXPECT_TRUE(t.a->dialogs.outboxOpen.Peek());
  t.a->dialogs.outboxOpen.Set(false);
  s.Outbox.clear();
  t.give(s, c);
  EXPECT_FALSE(h.Exists("outbox"));

  // No filters: the hint.
  EXPECT_EQ(h.Text("section-filters"), "Filtros");
  EXPECT_NE(h.Text("").find("Agrupa el correo por remitente, asunto o destinatario."), std::string::npos);
}

TEST(SidebarRows, NewTagsCycleThePaletteAndRowsMenus) {
  Rows t;
  EXPECT_EQ(t.a->sidebarSections->newTag().Color, "#e8505b");
  EXPECT_EQ(t.a->sidebarSections->newTag().ID, 0);
  data::Sidebar s = t.base();
  for (int i = 0; i < 8; ++i) s.Tags.push_back({i + 1, "t" + std::to_string(i), "#2f80ed"});
  t.give(s);
  EXPECT_EQ(t.a->sidebarSections->newTag().Color, "#e8505b");
  s.Tags.resize(3);
  t.give(s);
  EXPECT_EQ(t.a->sidebarSections->newTag().Color, "#27ae60");
  EXPECT_EQ(t.f.h.Text("tag-2/label"), "t1");
  EXPECT_EQ(t.f.h.ContextMenu("tag-2").Outline(),
            "Marcar todo como leído\n-\nEditar etiqueta…\nEliminar etiqueta\n");
  const std::string row = "account-" + std::to_string(t.acc.ID);
  EXPECT_EQ(t.f.h.ContextMenu(row).Outline(),
            "Marcar todo como leído\n-\nCrear carpeta…\nSincronizar ahora\nEditar cuenta…\n-\nEliminar cuenta…\n");
}

TEST(FolderMenu, ItemsFollowTheRoleAndTheDelimiter) {
  Rows t;
  struct Case {
    store::Folder f;
    const char* outline;
  };
  const Case cases[] = {
      {folder(1, "Drafts", "drafts"), ""},
      {folder(2, "Sent", "sent"), ""},
      {folder(3, "Trash", "trash"), "Marcar todo como leído\n-\nVaciar papelera…\n"},
      {folder(4, "Junk", "junk"), "Marcar todo como leído\n-\nVaciar correo no deseado…\n"},
      {folder(5, "INBOX", ""), "Marcar todo como leído\n-\n"},
      {folder(6, "Plano", "", ""), "Marcar todo como leído\n-\nRenombrar o mover…\nEliminar carpeta…\n"},
      {folder(7, "A/B"), "Marcar todo como leído\n-\nCrear subcarpeta…\nRenombrar o mover…\nEliminar carpeta…\n"},
      {folder(8, "[gmail]/Todos"), "Marcar todo como leído\n-\n"},
  };
  for (const Case& c : cases) {
    ui::Menu m;
    t.a->folderDialogs->menu(m, c.f);
    EXPECT_EQ(m.Outline(), c.outline) << c.f.Path;
  }
  ui::Menu m;
  store::Folder ab = folder(7, "A/B");
  t.a->folderDialogs->menu(m, ab);
  ASSERT_TRUE(m.Activate("Crear subcarpeta…"));
  EXPECT_TRUE(t.a->folderDialogs->open.Peek());
  EXPECT_EQ(t.a->folderDialogs->action.Peek(), "Crear subcarpeta");
  EXPECT_EQ(t.a->folderDialogs->name.Peek(), "");
  t.a->folderDialogs->open.Set(false);
  ASSERT_TRUE(m.Activate("Renombrar o mover…"));
  EXPECT_EQ(t.a->folderDialogs->name.Peek(), "B");
  t.a->folderDialogs->open.Set(false);
  ASSERT_TRUE(m.Activate("Eliminar carpeta…"));
  EXPECT_TRUE(t.a->folderDialogs->confirm.Peek());
  EXPECT_EQ(t.a->folderDialogs->folder.ID, 7);
}

}  // namespace
}  // namespace ostrel::app
