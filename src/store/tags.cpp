// Tags, attached to Message-IDs so every copy and later download keeps them.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Keeps tags and their links to messages, with the links stored by Message-ID and not by message
// row. Both listing methods hand their statement to tagList, which reads columns by position, so
// their SELECTs must yield id, name and color in that order. An empty result is an empty list, not
// an error.
base::Result<std::vector<store::Tag>> tagList(sql::Stmt& st) {
  std::vector<store::Tag> out;
  auto s = st.each([&](sql::Stmt& row) { out.push_back({row.i64(0), row.text(1), row.text(2)}); });
  if (!s) return base::Fail(s.error());
  return out;
}

}  // namespace

base::Result<std::vector<store::Tag>> Store::Tags() const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query("SELECT id, name, color FROM tags ORDER BY name COLLATE NOCASE");
  if (!st) return base::Fail(st.error());
  return tagList(*st);
}

base::Result<int64_t> Store::SaveTag(const store::Tag& t) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  // ID 0 marks a tag not yet stored; any other value updates that row and keeps its id.
  if (t.ID != 0) {
    auto n = (*w)->exec("UPDATE tags SET name = ?, color = ? WHERE id = ?", t.Name, t.Color, t.ID);
    if (!n) return base::Fail(n.error());
    return t.ID;
  }
  auto n = (*w)->exec("INSERT INTO tags(name, color) VALUES(?, ?)", t.Name, t.Color);
  if (!n) return base::Fail(n.error());
  // SQLite keeps this value per connection, so ask the one that ran the insert.
  return (*w)->lastInsertRowid();
}

base::Status Store::DeleteTag(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM tags WHERE id = ?", id);
  if (!n) return base::Fail(n.error());
  return {};
}

base::Status Store::SetThreadTag(int64_t threadID, int64_t tagID, bool on) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  // Numbered parameters let both statements take the same arguments. DISTINCT folds copies within
  // the thread, and blank Message-IDs are left out because unrelated messages would share them:
  // rows a, a and '' tagged 3 give one link, (a, 3). Removal also goes by Message-ID, so copies in
  // other threads lose the tag too.
  auto n = on ? (*w)->exec(
                    "INSERT OR IGNORE INTO message_tags(message_id, tag_id) "
                    "SELECT DISTINCT message_id, ?2 FROM messages WHERE thread_id = ?1 AND message_id <> ''",
                    threadID, tagID)
              : (*w)->exec(
                    "DELETE FROM message_tags WHERE tag_id = ?2 AND message_id IN "
                    "(SELECT message_id FROM messages WHERE thread_id = ?1 AND message_id <> '')",
                    threadID, tagID);
  if (!n) return base::Fail(n.error());
  return {};
}

base::Result<std::vector<store::Tag>> Store::MessageTags(std::string_view messageID) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT t.id, t.name, t.color FROM message_tags mt JOIN tags t ON t.id = mt.tag_id "
      "WHERE mt.message_id = ? ORDER BY t.name",
      messageID);
  if (!st) return base::Fail(st.error());
  return tagList(*st);
}

}  // namespace ostrel::store
