/*
 * Puts a connection on a stored folder; the UIDVALIDITY check comes second because c.validity
 * describes the selected folder.
 */
#include "engine/select.h"

#include "engine/conn.h"

namespace ostrel::engine {

base::Status selectChecked(Conn& c, const store::Folder& folder) {
  if (auto st = c.ensureSelected(folder.Path); !st) return st;
  if (folder.UIDValidity != 0 && folder.UIDValidity != c.validity) return base::Fail(errMessageGone);
  return {};
}

}  // namespace ostrel::engine
