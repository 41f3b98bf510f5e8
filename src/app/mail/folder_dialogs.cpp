/*
 * Builds the folder row's menu and the two dialogs behind it, and hands the chosen change to the
 * engine as a background run. A menu item calls edit or confirmAction, which fill the shared
 * action, account and folder and then raise the signal that shows the dialog or the alert. The
 * code built by modals reads that state back, so it has to be complete before the signal goes up.
 * The action's text does triple duty as title, run label and the value that selects the engine
 * call. The free functions work out which folders may be changed and where they may go.
 */
#include "app/mail/folder_dialogs.h"

#include "app/common/services.h"
#include "app/mail/mail_menus.h"
#include "app/shell/views/dialogs.h"
#include "base/strings.h"
#include "ui/ui.h"

namespace ostrel::app {

namespace {

// Without a delimiter no child path can be formed, so such a folder cannot be a parent.
bool takesSubfolders(const store::Folder& f) { return canManageFolder(f) && !f.Delimiter.empty(); }

// Changes ASCII letters only, whatever the locale: "INBOX" becomes "inbox", while the bytes of
// accented letters stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

FolderDialogs::FolderDialogs(Services& s, MailMenus& menus) : s_(s), menus_(menus) {}

void FolderDialogs::edit(std::string_view act, int64_t account, store::Folder f) {
  ui::Batch([&] {
    action.Set(std::string(act));
    accountID = account;
    // Must precede the move of f on the next line, which would leave its Name unspecified.
    name.Set(act == kEditFolder ? f.Name : std::string());
    folder = std::move(f);
    open.Set(true);
  });
}

void FolderDialogs::confirmAction(std::string_view act, store::Folder f) {
  ui::Batch([&] {
    action.Set(std::string(act));
    accountID = f.AccountID;
    folder = std::move(f);
    confirm.Set(true);
  });
}

bool canManageFolder(const store::Folder& f) {
  if (!f.Role.empty()) return false;
  std::string p = lower(f.Path);
  // The last test is for a prefix: "[Gmail]/Spam" is refused and "INBOX/Obra" is allowed, as only
  // the inbox itself is excluded.
  return p != "inbox" && p != "[gmail]" && p.rfind("[gmail]/", 0) != 0;
}

int64_t folderParentID(const std::vector<store::Folder>& all, const store::Folder& f) {
  if (f.Delimiter.empty()) return 0;
  // Cuts at the last delimiter: "A/B/C" with "/" looks for the parent "A/B". A path without one is
  // already at the root.
  size_t at = f.Path.rfind(f.Delimiter);
  if (at == std::string::npos) return 0;
  std::string parent = f.Path.substr(0, at);
  for (const store::Folder& o : all)
    if (o.Path == parent && takesSubfolders(o)) return o.ID;
  return 0;
}

std::vector<render::Option<int64_t>> folderParents(const std::vector<store::Folder>& all, const store::Folder& f) {
  std::vector<render::Option<int64_t>> out;
  out.push_back({0, "En la raíz"});
  // The delimiter is part of the prefix, so for "Obra" the folder "Obra/2023" is left out but
  // "Obras" stays.
  const std::string below = f.Delimiter.empty() ? std::string() : f.Path + f.Delimiter;
  for (const store::Folder& o : all) {
    if (!takesSubfolders(o)) continue;
    // ID 0 stands for a folder not yet created, which has neither itself nor descendants to leave
    // out.
    if (f.ID != 0) {
      if (o.ID == f.ID) continue;
      if (!below.empty() && o.Path.rfind(below, 0) == 0) continue;
    }
    out.push_back({o.ID, o.Path});
  }
  auto taken = [&](const std::string& label) {
    // Starts at 1 to skip the root entry, which would otherwise always match its own label.
    for (size_t i = 1; i < out.size(); ++i)
      if (out[i].Label == label) return true;
    return false;
  };
  if (taken(out[0].Label)) {
    std::string label = "En la raíz (sin carpeta superior)";
    // Tries 2, 3 and so on until no path has that label; the list is finite, so this ends.
    for (int n = 2; taken(label); ++n) label = "En la raíz (sin carpeta superior " + std::to_string(n) + ")";
    out[0].Label = label;
  }
  return out;
}

void FolderDialogs::menu(ui::Menu& m, const store::Folder& f) {
  if (f.Role != store::RoleDrafts && f.Role != store::RoleSent) {
    store::View v;
    v.Kind = std::string(store::ViewFolder);
    v.FolderID = f.ID;
    m.Item("Marcar todo como leído", [this, v] { menus_.markAllRead(v); });
    m.Separator();
  }
  // Menu items run later, so each captures its own copy of the folder.
  if (takesSubfolders(f)) m.Item("Crear subcarpeta…", [this, f] { edit(kCreateSubfolder, f.AccountID, f); });
  if (canManageFolder(f)) {
    m.Item("Renombrar o mover…", [this, f] { edit(kEditFolder, f.AccountID, f); });
    m.Item("Eliminar carpeta…", [this, f] { confirmAction(kDeleteFolder, f); });
  }
  // The views point at constants that live as long as the program, so the item below can capture
  // one without copying its text.
  std::string_view empty = f.Role == store::RoleTrash  ? kEmptyTrash
                           : f.Role == store::RoleJunk ? kEmptyJunk
                                                       : std::string_view();
  if (!empty.empty())
    m.Item(std::string(empty) + "…", [this, f, empty] { confirmAction(empty, f); });
}

void FolderDialogs::modals() {
  ui::Modal(
      open,
      [this] {
        const std::string act = action.Peek();
        const int64_t account = accountID;
        const store::Folder f = folder;
        int64_t initial = 0;
        if (act == kEditFolder) {
          // An account with no folders loaded leaves the choice at the root.
          auto all = s_.folders.Peek().find(account);
          if (all != s_.folders.Peek().end()) initial = folderParentID(all->second, f);
        } else if (act == kCreateSubfolder) {
          // For a subfolder, f is the folder whose menu was used, hence the parent proposed for
          // the new one.
          initial = f.ID;
        }
        // Follows the folder list while the dialog is open. Only an edit passes f; a new folder
        // passes an empty one, so that no parent is left out.
        ui::Memo<std::vector<render::Option<int64_t>>> parents([this, account, f, act] {
          const auto& all = s_.folders.Get();
          auto it = all.find(account);
          static const std::vector<store::Folder> none;
          return folderParents(it == all.end() ? none : it->second, act == kEditFolder ? f : store::Folder{});
        });
        ui::Signal<int64_t> chosen(initial);
        // The choice counts only while it is still on offer: if that folder disappears, the getter
        // gives 0, the root, and Save reads the same getter.
        ui::Getter<int64_t> parent = [parents, chosen] {
          int64_t id = chosen.Get();
          for (const auto& o : parents.Get())
            if (o.Value == id) return id;
          return int64_t{0};
        };
        render::FolderView v;
        v.Title = act;
        v.Parents = parents.Reader();
        v.Name = name;
        v.Parent = parent;
        v.SetParent = [chosen](int64_t id) { chosen.Set(id); };
        v.Close = [this] { open.Set(false); };
        v.Save = [this, act, account, f, parent] {
          const int64_t to = parent();
          std::string typed = name.Peek();
          open.Set(false);
          // Captures values and the engine, not the dialog, whose state may change before the run.
          // Both kinds of creation end in CreateFolder and differ only in the parent first
          // proposed.
          s_.run(act, [e = s_.eng, act, account, id = f.ID, to, typed] {
            if (act == kEditFolder) return e->RenameFolder(id, to, typed);
            return e->CreateFolder(account, to, typed);
          });
        };
        render::FolderDialog(v);
      },
      {.key = "folder-dialog", .label = "Carpeta"});

  ui::Alert(confirm,
            {.title = [this] { return "¿" + action.Get() + "?"; },
             .message =
                 [this] {
                   return action.Get() == kDeleteFolder
                              ? std::string("Se eliminará la carpeta y su correo del servidor y de este equipo. Esta "
                                            "acción no se puede deshacer.")
                              : std::string("Se eliminarán definitivamente todos sus mensajes del servidor y de este "
                                            "equipo. Esta acción no se puede deshacer.");
                 },
             .buttons = {{"Cancelar", {}},
                         {"Eliminar definitivamente",
                          [this] {
                            const std::string act = action.Peek();
                            // The action and folder ID are fixed at the click. Any action but
                            // deletion empties the folder, so a new one using this alert needs its
                            // own branch here and in the message.
                            s_.run(act, [e = s_.eng, act, id = folder.ID] {
                              return act == kDeleteFolder ? e->DeleteFolder(id) : e->EmptyFolder(id);
                            });
                          },
                          true}},
             .key = "folder-alert"});
}

}  // namespace ostrel::app
