// Work from the sidebar against the demo IMAP server: creating folders,
// subfolders, renaming and moving, deleting and emptying the trash, each
// checked on the server and in the reloaded sidebar; blank and refused
// names, a parent that goes away while the dialog is open, and deleting
// the filter on show.
#include <gtest/gtest.h>

#include <optional>

#include "app/mail_fixture_list.h"
#include "ui/controls/choice.h"
#include "ui/element.h"

namespace ostrel::app::testing {
namespace {

// Whether a one-line text is laid out as wide as it needs; a button's label
// is clipped, not elided, when the row is too narrow.
bool fits(ui::Harness& h, const std::string& path) {
  ui::Element* e = h.Find(path);
  if (!e || !e->IsTextLike()) return false;
  auto natural = static_cast<ui::TextElement*>(e)->MeasureContent(std::nullopt);
  return natural && natural->w <= h.Rect(path).w + 0.5f;
}

struct Folders : MailFixture {
  App* a = nullptr;

  Folders() {
    a = &open(QSize(1100, 760));
    EXPECT_TRUE(listed(7));
    EXPECT_TRUE(shown("Trash"));
    h.Click(accountRow() + "/fold");
  }

  std::string accountRow() const { return "account-" + std::to_string(account.ID); }

  std::optional<store::Folder> at(const std::string& path) const {
    auto it = app->folders.Peek().find(account.ID);
    if (it == app->folders.Peek().end()) return std::nullopt;
    for (const store::Folder& f : it->second)
      if (f.Path == path) return f;
    return std::nullopt;
  }
  std::string row(const std::string& path) const {
    auto f = at(path);
    return f ? "folder-" + std::to_string(f->ID) : std::string("folder-none");
  }
  // Until the sidebar holds the folder (or, with want false, no longer).
  bool shown(const std::string& path, bool want = true) {
    return until([&] {
      advance(150ms);
      return at(path).has_value() == want;
    });
  }
  bool onServer(const std::string& path) { return srv->Count(path).has_value(); }

  // Runs an item of the row's context menu.
  void pick(const std::string& rowPath, const std::string& item) {
    ASSERT_TRUE(h.ContextMenu(rowPath).Activate(item)) << item;
    h.Flush();
  }
  // What the folder dialog shows as it opens.
  void dialogShows(const std::string& title, const std::string& name, const std::string& parent) {
    EXPECT_EQ(h.Text("folder-dialog/title"), title);
    EXPECT_EQ(h.Text("folder-dialog/name/input"), name);
    EXPECT_EQ(h.Text("folder-dialog/parent/input"), parent);
  }
  // Opens the dialog through a menu item of the row, fills it and saves.
  void save(const std::string& rowPath, const std::string& item, const std::string& name) {
    pick(rowPath, item);
    ASSERT_TRUE(h.Exists("folder-dialog"));
    if (!name.empty()) h.Type("folder-dialog/name/input", name);
    h.Click("folder-dialog/footer/save");
    EXPECT_FALSE(a->folderDialogs->open.Peek());
  }
  void pickParent(const std::string& label) {
    ui::Element* select = h.Find("folder-dialog/parent/input");
    ASSERT_NE(select, nullptr);
    auto all = a->folders.Peek().at(account.ID);
    auto choices = folderParents(all, a->folderDialogs->action.Peek() == kEditFolder ? a->folderDialogs->folder
                                                                                   : store::Folder{});
    for (size_t i = 0; i < choices.size(); ++i)
      if (choices[i].Label == label) {
        ui::PickIndex(*select, static_cast<int>(i));
        h.Flush();
        return;
      }
    ADD_FAILURE() << "no parent " << label;
  }
};

TEST(FolderWork, CreateSubfolderRenameMoveDeleteAndEmptyTrashOnTheServer) {
  Folders f;
  // A top-level folder from the account's menu.
  f.save(f.accountRow(), "Crear carpeta…", "Proyectos");
  ASSERT_TRUE(f.shown("Proyectos"));
  EXPECT_TRUE(f.onServer("Proyectos"));
  EXPECT_EQ(f.h.Text(f.row("Proyectos") + "/label"), "Proyectos");

  // A subfolder: its parent comes chosen.
  f.pick(f.row("Proyectos"), "Crear subcarpeta…");
  f.dialogShows("Crear subcarpeta", "", "Proyectos");
  f.h.Type("folder-dialog/name/input", "2024");
  f.shots("folder-dialog");
  f.h.Click("folder-dialog/footer/save");
  ASSERT_TRUE(f.shown("Proyectos/2024"));
  EXPECT_TRUE(f.onServer("Proyectos/2024"));
  f.save(f.accountRow(), "Crear carpeta…", "Clientes");
  ASSERT_TRUE(f.shown("Clientes"));
  EXPECT_EQ(f.h.Rect(f.row("Proyectos/2024") + "/icon").x - f.h.Rect(f.row("Proyectos") + "/icon").x, 12);
  f.shots("sidebar-folders");

  // Renamed and moved in one step: the dialog starts on the current name
  // and parent.
  f.pick(f.row("Proyectos/2024"), "Renombrar o mover…");
  f.dialogShows("Editar carpeta", "2024", "Proyectos");
  f.h.Type("folder-dialog/name/input", "-25");
  f.pickParent("Clientes");
  f.h.Click("folder-dialog/footer/save");
  ASSERT_TRUE(f.shown("Clientes/2024-25"));
  EXPECT_TRUE(f.shown("Proyectos/2024", false));
  EXPECT_TRUE(f.onServer("Clientes/2024-25"));
  EXPECT_FALSE(f.onServer("Proyectos/2024"));

  // Deleted after the alert; cancelling first changes nothing.
  f.pick(f.row("Proyectos"), "Eliminar carpeta…");
  EXPECT_EQ(f.h.Text("folder-alert/title"), "¿Eliminar carpeta?");
  EXPECT_EQ(f.h.Text("folder-alert/message"),
            "Se eliminará la carpeta y su correo del servidor y de este equipo. Esta acción no se puede deshacer.");
  for (const char* b : {"Cancelar", "Eliminar definitivamente"})
    EXPECT_TRUE(fits(f.h, std::string("folder-alert/") + b + "/label")) << b;
  f.shots("folder-alert-delete");
  f.h.Click("folder-alert/Cancelar");
  EXPECT_FALSE(f.a->folderDialogs->confirm.Peek());
  f.pick(f.row("Proyectos"), "Eliminar carpeta…");
  f.h.Click("folder-alert/Eliminar definitivamente");
  ASSERT_TRUE(f.shown("Proyectos", false));
  EXPECT_FALSE(f.onServer("Proyectos"));
  EXPECT_TRUE(f.onServer("Clientes/2024-25"));

  // Emptying the trash removes its mail on the server and here.
  ASSERT_TRUE(f.srv->Deliver("Trash", "From: a@b.example\r\nSubject: viejo\r\n\r\nfuera\r\n"));
  f.a->mailOps->syncMail(f.account.ID);
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    auto t = f.at("Trash");
    return t && t->Total > 0;
  }));
  f.pick(f.row("Trash"), "Vaciar papelera…");
  EXPECT_EQ(f.h.Text("folder-alert/title"), "¿Vaciar papelera?");
  EXPECT_EQ(f.h.Text("folder-alert/message"),
            "Se eliminarán definitivamente todos sus mensajes del servidor y de este equipo. Esta acción no se puede "
            "deshacer.");
  f.shots("folder-alert-empty");
  f.h.Click("folder-alert/Eliminar definitivamente");
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    auto t = f.at("Trash");
    return t && t->Total == 0;
  }));
  EXPECT_EQ(*f.srv->Count("Trash"), 0u);
  EXPECT_TRUE(f.toasts.empty()) << f.toasts.front();
}

TEST(FolderWork, BlankAndRefusedNamesAndAParentThatGoesAway) {
  Folders f;
  // "Guardar" waits for a name that is not only spaces.
  f.pick(f.accountRow(), "Crear carpeta…");
  EXPECT_FALSE(f.h.Enabled("folder-dialog/footer/save"));
  f.h.Type("folder-dialog/name/input", "   ");
  EXPECT_FALSE(f.h.Enabled("folder-dialog/footer/save"));
  f.h.Type("folder-dialog/name/input", "x");
  EXPECT_TRUE(f.h.Enabled("folder-dialog/footer/save"));
  f.h.Click("folder-dialog/footer/cancel");
  EXPECT_FALSE(f.a->folderDialogs->open.Peek());

  // The engine's refusal comes back as the action's notice; the dialog
  // is already gone.
  f.save(f.accountRow(), "Crear carpeta…", "Viajes/2024");
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_EQ(f.toasts, std::vector<std::string>{"Crear carpeta: El nombre no puede contener el separador de carpetas"});
  EXPECT_FALSE(f.onServer("Viajes"));
  EXPECT_FALSE(f.onServer("Viajes/2024"));

  // A parent deleted elsewhere while the dialog is open: the root is
  // chosen and saving creates the folder there.
  ASSERT_TRUE(f.srv->user().Create("Temporal", {}));
  f.a->mailOps->syncMail(f.account.ID);
  ASSERT_TRUE(f.shown("Temporal"));
  f.pick(f.row("Temporal"), "Crear subcarpeta…");
  EXPECT_EQ(f.h.Text("folder-dialog/parent/input"), "Temporal");
  ASSERT_TRUE(f.srv->user().Delete("Temporal"));
  f.a->mailOps->syncMail(f.account.ID);
  ASSERT_TRUE(f.shown("Temporal", false));
  EXPECT_TRUE(f.a->folderDialogs->open.Peek());
  EXPECT_EQ(f.h.Text("folder-dialog/parent/input"), "En la raíz");
  f.h.Type("folder-dialog/name/input", "Suelta");
  f.h.Click("folder-dialog/footer/save");
  ASSERT_TRUE(f.shown("Suelta"));
  EXPECT_TRUE(f.onServer("Suelta"));
  EXPECT_FALSE(f.onServer("Temporal/Suelta"));
}

TEST(SidebarWork, TheShownFilterIsDeletedWithoutAskingAndTheListReloads) {
  Folders f;
  store::Filter flt;
  flt.Name = "Maya";
  flt.Conditions = {{"from", "maya.chen@"}};
  auto id = f.a->Store()->SaveFilter(flt);
  ASSERT_TRUE(id);
  f.a->events->reload();
  const std::string row = "filter-" + std::to_string(*id);
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    return f.h.Exists(row);
  }));
  f.h.Click(row);
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    auto p = f.a->mailList->list.page.Peek();
    return p && p->key.View.FilterID == *id && !f.a->mailList->list.threads.Peek().empty();
  }));

  // No question; the list goes back to the inboxes rather than show the
  // missing filter's error.
  f.pick(row, "Eliminar filtro");
  EXPECT_FALSE(f.h.Exists("alert"));
  EXPECT_EQ(f.a->view.Peek().Kind, store::ViewRole);
  EXPECT_EQ(f.a->view.Peek().Role, store::RoleInbox);
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    auto p = f.a->mailList->list.page.Peek();
    return !f.h.Exists(row) && p && p->key.View.Kind == store::ViewRole && f.a->mailList->list.threads.Peek().size() >= 7;
  }));
  EXPECT_EQ(f.h.Text("").find("No se pudo cargar"), std::string::npos);
  EXPECT_TRUE(f.a->Store()->Filters()->empty());
  EXPECT_NE(f.h.Text("").find("Agrupa el correo por remitente, asunto o destinatario."), std::string::npos);
  EXPECT_TRUE(f.toasts.empty());
}

}  // namespace
}  // namespace ostrel::app::testing
