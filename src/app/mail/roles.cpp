/*
 * Maps a folder's role to the icon and Spanish name its row shows. The lookups share one constant
 * table; an unlisted role gives the "folder" icon and an empty name, and the empty name makes the
 * label fall back to the folder's own.
 */
#include "app/mail/roles.h"

namespace ostrel::app {

namespace {

struct RoleLook {
  std::string_view role, icon, name;
};

constexpr RoleLook kRoles[] = {
    {"inbox", "inbox", "Bandeja de entrada"},  {"sent", "send", "Enviados"},
    {"drafts", "file-pen", "Borradores"},      {"archive", "archive", "Archivo"},
    {"trash", "trash-2", "Papelera"},          {"junk", "shield-alert", "Correo no deseado"},
    {"all", "mails", "Todo el correo"},        {"flagged", "star", "Destacados"},
};

// The pointer leads into the constant table, so it stays valid; null means the role is not listed.
const RoleLook* find(std::string_view role) {
  for (const RoleLook& r : kRoles)
    if (r.role == role) return &r;
  return nullptr;
}

}  // namespace

std::string_view roleIcon(std::string_view role) {
  const RoleLook* r = find(role);
  return r ? r->icon : std::string_view("folder");
}

std::string_view roleName(std::string_view role) {
  const RoleLook* r = find(role);
  return r ? r->name : std::string_view();
}

std::string_view folderIcon(const store::Folder& f) { return roleIcon(f.Role); }

std::string folderLabel(const store::Folder& f) {
  std::string_view n = roleName(f.Role);
  return n.empty() ? f.Name : std::string(n);
}

}  // namespace ostrel::app
