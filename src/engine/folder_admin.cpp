// Folder management: create, rename or move, delete, and empty the trash or
// the junk folder. The server answers first; the store follows.
#include "base/format.h"
#include "base/strings.h"
#include "engine/actions.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

// Checks folder operations against the stored folder list, then carries them out on the server
// through jobs run by the account's worker. Rename and delete go through folderJob, which lists
// the folders again once the job succeeds, and both must leave the folder before touching it.
// EmptyFolder runs its own job and ends by synchronising the folder, which brings the store up to
// date. Each operation emits its event only after success.
const base::Error errBadName("Nombre de carpeta no válido");
const base::Error errDelimiterInName("El nombre no puede contener el separador de carpetas");
const base::Error errBadParent("La carpeta de destino no es válida");
const base::Error errSystemFolder("Esta carpeta es del sistema");
const base::Error errIntoItself("No se puede mover una carpeta dentro de sí misma");
const base::Error errNotEmptiable("Solo se puede vaciar la papelera o el correo no deseado");

// Runs job, then the folder listing, on the account's session connection;
// on success tells the application and asks for a full sync.
base::Status folderJob(Engine& e, const store::Folder& folder, JobFunc job) {
  auto w = e.worker(folder.AccountID);
  if (!w) return base::Fail(w.error());
  // The job owns what it uses: a worker that quits may still run it after
  // the wait gave up.
  auto st = (*w)->doJob([job = std::move(job)](Conn& c) -> base::Status {
    // A failed job skips the listing. Both run in one job, so the stored list is refreshed before
    // the caller announces the change.
    if (auto s = job(c); !s) return s;
    auto listed = c.listFolders();
    if (!listed) return base::Fail(listed.error());
    return {};
  });
  if (!st) return st;
  e.emit(Event{.AccountID = folder.AccountID, .Folders = true, .Messages = true});
  (*w)->poke(true);
  return {};
}

// Leaves the folder when it is selected: a server may end the connection
// when the selected folder is deleted or renamed under it. CLOSE is no way
// out, since it would expunge what other clients marked deleted.
base::Status leaveFolder(Conn& c, const std::string& path) {
  if (c.selected != path) return {};
  auto caps = c.client().Caps();
  base::Status st;
  if (caps && caps->Has("UNSELECT")) {
    st = c.client().Unselect()->Wait();
  } else {
    // Selecting another mailbox drops the current one without expunging it. INBOX exists on every
    // server, and read-only selection leaves its state untouched.
    imap::SelectOptions ro{.ReadOnly = true};
    auto r = c.client().Select("INBOX", &ro)->Wait();
    if (!r) st = base::Fail(r.error());
  }
  // Forgotten even when the command failed, so that the next selection does not rely on a folder
  // that may be gone.
  c.selected.clear();
  c.validity = 0;
  return st;
}

}  // namespace

// Folders with a role, INBOX and the [Gmail] tree are off limits. The slash in the prefix matters:
// "[Gmail]/Notes" is refused, while "[Gmail]x" is an ordinary name.
bool Engine::CanManageFolder(const store::Folder& folder) {
  if (!folder.Role.empty()) return false;
  if (base::EqualFoldASCII(folder.Path, "INBOX") || base::EqualFoldASCII(folder.Path, "[Gmail]")) return false;
  return !base::ToLower(folder.Path).starts_with("[gmail]/");
}

base::Result<std::string> Engine::folderPath(int64_t accountID, int64_t parentID, std::string_view rawName) {
  std::string name(base::TrimSpace(rawName));
  // Line breaks and NUL cannot stand in a quoted IMAP string. The explicit length 3 keeps the NUL
  // in the set, since a plain literal would end there.
  if (name.empty() || name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return base::Fail(errBadName);
  }
  auto folders = db().Folders(accountID);
  if (!folders) return base::Fail(folders.error());
  for (const auto& f : *folders) {
    // A separator inside the name would create a nested folder instead of one with that name. The
    // separators of all the account's folders are tested, as they may differ.
    if (!f.Delimiter.empty() && name.find(f.Delimiter) != std::string::npos) return base::Fail(errDelimiterInName);
  }
  if (parentID == 0) return name;
  auto parent = db().Folder(parentID);
  if (!parent) return base::Fail(parent.error());
  // A parent without a delimiter cannot have children, and a parent from another account would
  // yield a path on the wrong server.
  if (parent->AccountID != accountID || !CanManageFolder(*parent) || parent->Delimiter.empty()) {
    return base::Fail(errBadParent);
  }
  // Parent "Work" with delimiter "/" and name "2024" gives "Work/2024".
  return parent->Path + parent->Delimiter + name;
}

base::Status Engine::CreateFolder(int64_t accountID, int64_t parentID, std::string_view name) {
  auto path = folderPath(accountID, parentID, name);
  if (!path) return base::Fail(path.error());
  auto f = createFolder(accountID, *path, "");
  if (!f) return base::Fail(f.error());
  emit(Event{.AccountID = accountID, .Folders = true});
  return {};
}

// Renaming and moving are one operation: the new path is built from parent and name, so parentID 0
// moves the folder to the top level.
base::Status Engine::RenameFolder(int64_t folderID, int64_t parentID, std::string_view name) {
  auto folder = db().Folder(folderID);
  if (!folder) return base::Fail(folder.error());
  if (!CanManageFolder(*folder)) return base::Fail(errSystemFolder);
  auto path = folderPath(folder->AccountID, parentID, name);
  if (!path) return base::Fail(path.error());
  if (*path == folder->Path) return {};
  // The delimiter is part of the comparison: "Work" may not become "Work/Old/Work", but may become
  // "Workshop".
  if (!folder->Delimiter.empty() && path->starts_with(folder->Path + folder->Delimiter)) {
    return base::Fail(errIntoItself);
  }
  return folderJob(*this, *folder, [f = *folder, to = *path](Conn& c) -> base::Status {
    if (auto s = leaveFolder(c, f.Path); !s) return s;
    if (auto s = c.client().Rename(f.Path, to)->Wait(); !s) return s;
    // leaveFolder only deals with the exact path. A subfolder such as "Work/Old" may still be
    // recorded as selected, under a path that the rename has just changed.
    c.selected.clear();
    // The rows take their new paths before folderJob lists the folders, so the listing meets them
    // under the names the server now reports.
    return c.e.db().RenameFolderPaths(f, to);
  });
}

base::Status Engine::DeleteFolder(int64_t folderID) {
  auto folder = db().Folder(folderID);
  if (!folder) return base::Fail(folder.error());
  if (!CanManageFolder(*folder)) return base::Fail(errSystemFolder);
  return folderJob(*this, *folder, [f = *folder](Conn& c) -> base::Status {
    // Read before anything is deleted: if the store fails here, the server's folder is still
    // intact.
    auto stored = c.e.db().UIDs(f.ID);
    if (!stored) return base::Fail(stored.error());
    if (auto s = leaveFolder(c, f.Path); !s) return s;
    if (auto s = c.client().Delete(f.Path)->Wait(); !s) return s;
    c.selected.clear();
    c.e.removeFolderCache(f.AccountID, f.ID);
    std::vector<uint32_t> uids;
    uids.reserve(stored->size());
    for (const auto& [uid, flags] : *stored) uids.push_back(uid);
    // Removes the message rows only; the folder's own row is left to the listing that follows in
    // folderJob.
    return c.e.db().DeleteUIDs(f.ID, uids);
  });
}

base::Status Engine::EmptyFolder(int64_t folderID) {
  auto folder = db().Folder(folderID);
  if (!folder) return base::Fail(folder.error());
  if (folder->Role != store::RoleTrash && folder->Role != store::RoleJunk) return base::Fail(errNotEmptiable);
  auto w = worker(folder->AccountID);
  if (!w) return base::Fail(w.error());
  auto st = (*w)->doJob([f = *folder](Conn& c) -> base::Status {
    auto sel = c.selectFolder(f.Path);
    if (!sel) return base::Fail(sel.error());
    // Empty criteria match every message. Asking the server rather than the store also catches
    // messages that have not been synchronised yet.
    auto found = c.client().UIDSearch(imap::SearchCriteria{})->Wait();
    if (!found) return base::Fail(found.error());
    auto uids = found->AllUIDs();
    if (!uids) return base::Fail(uids.error());
    if (!uids->empty()) {
      if (auto s = expungeUIDs(c, uidSet(*uids)); !s) return s;
    }
    // The folder itself stays, so no new listing is needed: this pass finds the expunged UIDs
    // missing and deletes their rows and cached files.
    return c.syncFolderID(f.ID);
  });
  if (!st) return st;
  emit(Event{.AccountID = folder->AccountID, .Folders = true, .Messages = true});
  return {};
}

}  // namespace ostrel::engine
