// Folder roles from LIST replies: the special-use attributes first, then a
// table of common folder names, each name role given to the first folder only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imap/types.h"
#include "store/records.h"

namespace ostrel::engine {

// The role of the reply's first special-use attribute (any letter case), or "".
std::string roleFromAttrs(const imap::ListData& l);
// The role of a lower-cased folder name, or "".
std::string roleFromName(std::string_view lowerName);
// Folders whose messages are never kept (the "important" role).
bool skipFolder(const store::Folder& f);
// The folder records of a listing in the server's order: \NonExistent
// dropped, INBOX in any spelling named "Inbox", attribute roles kept as
// they are, name roles only for roles no folder has yet and never for a
// \Noselect folder.
std::vector<store::Folder> foldersFromList(int64_t accountID, const std::vector<imap::ListData>& replies);

}  // namespace ostrel::engine
