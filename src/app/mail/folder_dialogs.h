// Creating, renaming, moving, deleting and emptying server folders: the
// folder row's menu, the folder dialog and the confirmation alert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {
class Menu;
}

namespace ostrel::app {

// The actions, also the labels of their background runs.
inline constexpr std::string_view kCreateFolder = "Crear carpeta";
inline constexpr std::string_view kCreateSubfolder = "Crear subcarpeta";
inline constexpr std::string_view kEditFolder = "Editar carpeta";
inline constexpr std::string_view kDeleteFolder = "Eliminar carpeta";
inline constexpr std::string_view kEmptyTrash = "Vaciar papelera";
inline constexpr std::string_view kEmptyJunk = "Vaciar correo no deseado";

class MailMenus;
class Services;

class FolderDialogs {
 public:
  FolderDialogs(Services& s, MailMenus& menus);
  FolderDialogs(const FolderDialogs&) = delete;
  FolderDialogs& operator=(const FolderDialogs&) = delete;

  ui::Signal<bool> open{false};     // the folder dialog shows
  ui::Signal<bool> confirm{false};  // the alert shows
  ui::Signal<std::string> action{std::string()};
  ui::Signal<std::string> name{std::string()};
  store::Folder folder;  // empty for a new top-level folder
  int64_t accountID = 0;

  // Opens the dialog for action on folder; the name starts empty, or as
  // the folder's for an edit.
  void edit(std::string_view act, int64_t account, store::Folder f);
  // Opens the alert for action on folder.
  void confirmAction(std::string_view act, store::Folder f);
  // The folder row's context menu.
  void menu(ui::Menu& m, const store::Folder& f);
  // The folder dialog and its alert; while the main window's content is built.
  void modals();

 private:
  Services& s_;
  MailMenus& menus_;
};

// Neither a system folder nor one of the server's special trees.
bool canManageFolder(const store::Folder& f);
// The ID of the folder's current parent among the account's folders; 0 for
// the root (also when the parent cannot take subfolders).
int64_t folderParentID(const std::vector<store::Folder>& all, const store::Folder& f);
// The parents f may go under: the root first (its label made unique among
// the folder paths), then the folders that take subfolders, without f and
// those below it.
std::vector<render::Option<int64_t>> folderParents(const std::vector<store::Folder>& all, const store::Folder& f);

}  // namespace ostrel::app
