// Selecting a stored folder before a UID command: every action on the server
// goes through this check, since a UID stored under another UIDVALIDITY names
// a different message now.
#pragma once

#include "base/error.h"
#include "store/records.h"

namespace ostrel::engine {

class Conn;

// Selects the folder's path on c unless it is the selected one, then refuses
// with errMessageGone when the folder's stored UIDVALIDITY is not 0 and
// differs from the server's. A failed SELECT gives "select %s: %w".
base::Status selectChecked(Conn& c, const store::Folder& folder);

}  // namespace ostrel::engine
