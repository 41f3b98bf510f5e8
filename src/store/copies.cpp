// Which rows of a list have other copies, in one read: most have none, and
// a lookup of each one's copies cost the offline downloads a query a body.
#include "store/internal.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace ostrel::store {

base::Result<std::set<int64_t>> Store::WithCopies(const std::vector<int64_t>& ids) const {
  std::set<int64_t> out;
  if (ids.empty()) return out;
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query("SELECT id FROM messages WHERE id IN (SELECT value FROM json_each(?)) AND copied = 1",
                        idsJSON(ids));
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) { out.insert(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  return out;
}

}  // namespace ostrel::store
