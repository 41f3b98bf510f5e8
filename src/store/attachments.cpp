// The attachment list of the gallery.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

// Newest first. extra narrows the list further; the parentheses around its SQL keep an OR inside
// it from getting past the folder and file name filters.
base::Result<std::vector<AttachmentInfo>> attachments(sql::Conn& c, const Cond& extra, int limit) {
  std::string q =
      "SELECT a.message_id, a.part_id, a.filename, a.content_type, a.size, m.subject, m.from_name, m.from_email, "
      "m.date, m.account_id, m.thread_id FROM attachments a JOIN messages m ON m.id = a.message_id "
      "JOIN folders f ON f.id = m.folder_id WHERE f.role NOT IN ('trash', 'junk') AND a.filename <> ''";
  if (!extra.sql.empty()) q += " AND (" + extra.sql + ")";
  // Copies of one message in several folders share m.message_id, so the same file name and size in
  // two of them gives one entry, not two.
  q += " GROUP BY m.message_id, a.filename, a.size ORDER BY m.date DESC LIMIT ?";
  auto st = c.prepare(q);
  if (!st) return base::Fail(st.error());
  // The placeholders of extra stand before the one of LIMIT, so its values are bound first.
  st->bind(bindArgs(*st, extra.args), limit);
  std::vector<AttachmentInfo> out;
  auto s = st->each([&](sql::Stmt& row) {
    AttachmentInfo a;
    a.MessageID = row.i64(0);
    a.PartID = row.text(1);
    a.Filename = row.text(2);
    a.ContentType = row.text(3);
    a.Size = row.i64(4);
    a.Subject = row.text(5);
    a.From = {row.text(6), row.text(7)};
    a.Date = timeOf(row.i64(8));
    a.AccountID = row.i64(9);
    a.ThreadID = row.i64(10);
    out.push_back(std::move(a));
  });
  if (!s) return base::Fail(s.error());
  return out;
}

base::Result<std::vector<store::AttachmentInfo>> Store::Attachments(int limit) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  // An empty condition adds no filter beyond the built-in ones.
  return attachments(**r, Cond{}, limit);
}

}  // namespace ostrel::store
