// The icon and the name a folder shows for its role.
#pragma once

#include <string>
#include <string_view>

#include "store/records.h"

namespace ostrel::app {

// The icon name for a role; "folder" for none (and for "important").
std::string_view roleIcon(std::string_view role);
// The shown name for a role; empty for none (the folder's own name shows).
std::string_view roleName(std::string_view role);

// The folder's row icon and label.
std::string_view folderIcon(const store::Folder& f);
std::string folderLabel(const store::Folder& f);
// The row's left padding: 22, and 12 more per level below the top.
float folderIndent(const store::Folder& f);
// The account's name, or its address when the name is empty or the address.
std::string accountLabel(const store::Account& a);

}  // namespace ostrel::app
