// The folder list, folder roles and the full sync in role order.
#include "engine/folders.h"

#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

// Turns the server's LIST replies into stored folders with roles, and synchronises an account
// folder by folder. Roles come from special-use attributes first and from well-known names only
// where no attribute claimed the role. syncAll refreshes the list, empties the folders that are
// not synchronised, then visits the others in kRoleOrder through syncFolder. A failing folder does
// not stop the round unless the connection is lost.
struct AttrRole {
  std::string_view attr, role;
};
constexpr AttrRole kAttrRoles[] = {
    {"\\all", store::RoleAll},         {"\\junk", store::RoleJunk},       {"\\sent", store::RoleSent},
    {"\\trash", store::RoleTrash},     {"\\drafts", store::RoleDrafts},   {"\\archive", store::RoleArchive},
    {"\\flagged", store::RoleFlagged}, {"\\important", store::RoleImportant},
};

// Names must be written in lower case, since roleFromName compares them exactly with a name
// already lowered.
struct NameRole {
  std::string_view name, role;
};
// Names in the languages of the common servers and clients.
constexpr NameRole kRolesByName[] = {
    {"sent", store::RoleSent},
    {"sent items", store::RoleSent},
    {"sent messages", store::RoleSent},
    {"sent mail", store::RoleSent},
    {"enviados", store::RoleSent},
    {"elementos enviados", store::RoleSent},
    {"gesendet", store::RoleSent},
    {"envoyés", store::RoleSent},
    {"drafts", store::RoleDrafts},
    {"draft", store::RoleDrafts},
    {"borradores", store::RoleDrafts},
    {"entwürfe", store::RoleDrafts},
    {"brouillons", store::RoleDrafts},
    {"trash", store::RoleTrash},
    {"deleted items", store::RoleTrash},
    {"deleted messages", store::RoleTrash},
    {"deleted", store::RoleTrash},
    {"papelera", store::RoleTrash},
    {"elementos eliminados", store::RoleTrash},
    {"papierkorb", store::RoleTrash},
    {"corbeille", store::RoleTrash},
    {"bin", store::RoleTrash},
    {"junk", store::RoleJunk},
    {"spam", store::RoleJunk},
    {"junk e-mail", store::RoleJunk},
    {"junk email", store::RoleJunk},
    {"bulk mail", store::RoleJunk},
    {"correo no deseado", store::RoleJunk},
    {"no deseado", store::RoleJunk},
    {"archive", store::RoleArchive},
    {"archives", store::RoleArchive},
    {"archivo", store::RoleArchive},
    {"archivados", store::RoleArchive},
    {"archiv", store::RoleArchive},
};

// syncAll gathers its folders by walking this table, so a role missing here means that its folder
// is not visited in a full sync. The empty entry stands for folders without a role.
constexpr std::string_view kRoleOrder[] = {store::RoleInbox, store::RoleDrafts, store::RoleSent,
                                           store::RoleArchive, "",                store::RoleFlagged,
                                           store::RoleJunk,    store::RoleTrash,  store::RoleAll};

bool hasAttr(const imap::ListData& l, std::string_view attr) {
  for (const auto& a : l.Attrs) {
    if (base::EqualFoldASCII(a, attr)) return true;
  }
  return false;
}

}  // namespace

// The server's order decides: the first attribute found in the table gives the role. Attributes
// are lowered first because their case is not significant.
std::string roleFromAttrs(const imap::ListData& l) {
  for (const auto& a : l.Attrs) {
    std::string low = base::ToLowerASCII(a);
    for (const auto& r : kAttrRoles) {
      if (low == r.attr) return std::string(r.role);
    }
  }
  return "";
}

std::string roleFromName(std::string_view lowerName) {
  for (const auto& r : kRolesByName) {
    if (lowerName == r.name) return std::string(r.role);
  }
  return "";
}

// Such a folder stays in the list, but syncAll leaves out its messages and clearSkipped removes
// any stored earlier.
bool skipFolder(const store::Folder& f) { return f.Role == store::RoleImportant; }

// Works in two passes, because a name may only claim a role once the attributes of all folders are
// known.
std::vector<store::Folder> foldersFromList(int64_t accountID, const std::vector<imap::ListData>& replies) {
  std::vector<store::Folder> out;
  std::set<std::string> taken;
  for (const auto& l : replies) {
    // The server lists such a name without a mailbox behind it, so there is nothing to select.
    if (hasAttr(l, "\\NonExistent")) continue;
    store::Folder f;
    f.AccountID = accountID;
    f.Role = roleFromAttrs(l);
    f.Path = f.Name = l.Mailbox;
    // With "/" as delimiter "Work/2024" is named "2024". A zero delimiter means no hierarchy, and
    // the name stays the full path.
    if (l.Delim != 0) {
      f.Delimiter = base::EncodeRune(l.Delim);
      size_t at = f.Path.rfind(f.Delimiter);
      if (at != std::string::npos) f.Name = f.Path.substr(at + f.Delimiter.size());
    }
    f.NoSelect = hasAttr(l, "\\Noselect");
    // INBOX is case-insensitive in IMAP, and its role overrides whatever the attributes said.
    if (base::EqualFoldASCII(f.Path, "INBOX")) {
      f.Role = store::RoleInbox;
      f.Name = "Inbox";
    }
    if (!f.Role.empty()) taken.insert(f.Role);
    out.push_back(std::move(f));
  }
  for (auto& f : out) {
    if (!f.Role.empty() || f.NoSelect) continue;
    std::string role = roleFromName(base::ToLower(f.Name));
    // If "Papelera" carries \Trash, a plain "Trash" gets no role even when listed earlier. Between
    // two folders matched by name, the first listed wins.
    if (role.empty() || taken.count(role)) continue;
    f.Role = role;
    taken.insert(role);
  }
  return out;
}

base::Result<std::vector<store::Folder>> Conn::listFolders() {
  imap::ListOptions o;
  auto caps = client().Caps();
  // Asked for only when advertised, as a server without the extension may refuse the whole
  // command.
  o.ReturnSpecialUse = caps && caps->Has("SPECIAL-USE");
  auto [replies, err] = client().List("", "*", &o)->Collect();
  if (err) return base::Fail(base::Errorf("list folders: %w", *err));
  // Read before SyncFolders changes the list: the IDs that are missing afterwards belong to
  // removed folders, whose cached files must go too.
  auto before = e.db().Folders(acc.ID);
  if (!before) return base::Fail(before.error());
  auto after = e.db().SyncFolders(acc.ID, foldersFromList(acc.ID, replies));
  if (!after) return base::Fail(after.error());
  std::set<int64_t> kept;
  for (const auto& f : *after) kept.insert(f.ID);
  for (const auto& f : *before) {
    if (!kept.count(f.ID)) e.removeFolderCache(acc.ID, f.ID);
  }
  return after;
}

void Conn::clearSkipped(const std::vector<store::Folder>& folders) {
  for (const auto& f : folders) {
    // A UIDValidity of zero means there is no synchronised content to clear, so repeated rounds
    // emit no needless events.
    if (!skipFolder(f) || f.UIDValidity == 0) continue;
    if (auto st = e.db().ClearFolder(f.ID); !st) {
      e.log().Printf("clear %s: %v", f.Path, st.error());
      continue;
    }
    e.removeFolderCache(acc.ID, f.ID);
    Event ev;
    ev.AccountID = acc.ID;
    ev.Folders = ev.Messages = true;
    e.emit(ev);
  }
}

// errFolderChanged counts as success: the pass was overtaken, not broken. A new sync is requested,
// and callers record no error.
base::Status Conn::syncFolder(bool first, const store::Folder& folder) {
  auto st = syncFolderOnce(first, folder);
  if (!st && base::Is(st.error(), errFolderChanged)) {
    if (worker) worker->poke(true);
    return {};
  }
  return st;
}

base::Status Conn::syncAll(bool first) {
  e.setProgress(worker, "Sincronizando la lista de carpetas", 0, 0);
  auto folders = listFolders();
  if (!folders) return base::Fail(folders.error());
  Event listed;
  listed.AccountID = acc.ID;
  listed.Folders = true;
  // Sent before any folder is synchronised, so the application can show the list during a long
  // first round.
  e.emit(listed);
  clearSkipped(*folders);

  std::vector<store::Folder> visit;
  // The outer loop runs over roles, so visits follow kRoleOrder and, within a role, the order of
  // the list.
  for (std::string_view role : kRoleOrder) {
    for (const auto& f : *folders) {
      if (f.Role == role && !f.NoSelect && !skipFolder(f)) visit.push_back(f);
    }
  }
  int total = static_cast<int>(visit.size());
  for (int j = 0; j < total; ++j) {
    const auto& f = visit[static_cast<size_t>(j)];
    e.setProgress(worker, base::Sprintf("Sincronizando carpeta: '%s'", f.Name), j, total);
    if (auto st = syncFolder(first, f); !st) {
      // Without a connection the remaining folders would fail too. Any other error is recorded
      // under the folder's name and the next one is tried.
      if (isConnErr(st.error())) return st;
      e.log().Printf("sync %s: %v", f.Path, st.error());
      e.recordError(acc.ID, base::Errorf("%s: %w", f.Name, st.error()));
    }
    // Waiting work gets its turn between folders, except when this round itself runs inside a job.
    if (!inJob) {
      if (auto st = serve(); !st) return st;
    }
    if (auto st = renewDue(); !st) return st;
  }
  return {};
}

// Fails with the store's error when the account has no folder in that role.
base::Status Conn::syncRole(std::string_view role, bool first) {
  auto f = e.db().FolderByRole(acc.ID, role);
  if (!f) return base::Fail(f.error());
  e.setProgress(worker, base::Sprintf("Sincronizando carpeta: '%s'", f->Name), 0, 0);
  return syncFolder(first, *f);
}

// Reads the row anew, so the pass compares with the state last saved and not with a caller's older
// copy. It does not count as a first pass, so new inbox mail can be announced.
base::Status Conn::syncFolderID(int64_t folderID) {
  auto f = e.db().Folder(folderID);
  if (!f) return base::Fail(f.error());
  return syncFolder(false, *f);
}

}  // namespace ostrel::engine
