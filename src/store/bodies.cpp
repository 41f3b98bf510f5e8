// Bodies shared by a copy set: storing, sharing, reading and re-indexing.
#include <algorithm>

#include "base/format.h"
#include "mime/html_text.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// The row of x's copy set that holds a body, x itself when none does.
base::Result<int64_t> holder(sql::Conn& c, int64_t id) {
  // Sorting on c.id = x.id puts the message's own body ahead of a copy's. With copies 3 and 7 that
  // both hold one, asking for 7 gives 7; if only 3 does, it gives 3. The outer coalesce hands the
  // id back when no body is found, so saveBody can insert the first one under it.
  return c.integer(std::string("SELECT coalesce((SELECT c.id FROM messages x CROSS JOIN messages c INDEXED BY "
                               "messages_copy_identity ON ") +
                       std::string(kCopyOf) +
                       " JOIN bodies b ON b.message_id = c.id WHERE x.id = ?1 ORDER BY c.id = x.id DESC LIMIT 1), ?1)",
                   id);
}

// Whether the stored row is still the record m (its folder's UIDVALIDITY
// unchanged) and whether it has copies: a row without any holds its own
// body and has none to share from.
struct RowState {
  bool current = false;
  bool copied = false;
};

// Finding no match is an answer here, not an error: both flags stay false when the message is
// gone, has moved or its folder has a new UIDVALIDITY, and callers then skip the body.
base::Result<RowState> rowState(sql::Conn& c, const store::Message& m) {
  auto st = c.query(
      "SELECT m.copied FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.id = ? AND m.folder_id = ? AND m.uid = ? AND f.uidvalidity = ?",
      m.ID, m.FolderID, m.UID, m.UIDValidity);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return RowState{};
  return RowState{true, st->boolean(0)};
}

// The pointers lead into b.Parts, so b must outlive the result and its parts must not change
// meanwhile.
std::vector<const mime::Part*> attachedParts(const store::Body& b) {
  std::vector<const mime::Part*> out;
  for (const mime::Part& p : b.Parts) {
    if (mime::IsAttachment(p)) out.push_back(&p);
  }
  return out;
}

// The copy with a body, for sharing: its attachment mark and snippet.
constexpr std::string_view kShareFrom =
    "(SELECT c.has_attachments AS has_attachments, c.snippet AS snippet FROM messages x "
    "CROSS JOIN messages c INDEXED BY messages_copy_identity ON c.account_id = x.account_id "
    "AND c.message_id = x.message_id AND c.from_email = x.from_email AND c.date = x.date AND c.id <> x.id "
    "JOIN bodies b ON b.message_id = c.id WHERE x.id = ?1 AND x.message_id <> '' LIMIT 1) AS src";

// Completed by kShareFrom, which supplies src. When no other copy has a body, src is empty, the
// UPDATE matches nothing and the change count of 0 tells the caller so. A preview the row already
// has is kept. The body itself is not duplicated: Body finds it through the copy set.
constexpr std::string_view kShareSet =
    "UPDATE messages SET body_fetched = 1, has_attachments = src.has_attachments, "
    "snippet = CASE WHEN messages.snippet = '' THEN src.snippet ELSE messages.snippet END FROM ";

}  // namespace

// Writes the body under the copy set's holder and returns what indexBodies still has to put in the
// search index. Callers run it inside their transaction and pass the collected results to
// indexBodies before that ends. The result keeps a pointer to search, not a copy, so that string
// must live until then.
base::Result<Store::FTSBody> Store::saveBody(sql::Conn& c, int64_t id, const store::Body& b,
                                             const std::string& search, std::string_view snippet, bool alone) {
  // alone says the row has no copies, which spares the lookup; the body then goes under id itself.
  auto h = alone ? base::Result<int64_t>(id) : holder(c, id);
  if (!h) return base::Fail(h.error());
  // A second save for the same holder overwrites every column, so nothing of the earlier body
  // remains.
  auto up = c.exec(
      "INSERT INTO bodies(message_id, text, html, parts_json, reply_to_json, bcc_json, list_unsubscribe, encrypted, "
      "signed) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(message_id) DO UPDATE SET text = excluded.text, "
      "html = excluded.html, parts_json = excluded.parts_json, reply_to_json = excluded.reply_to_json, "
      "bcc_json = excluded.bcc_json, list_unsubscribe = excluded.list_unsubscribe, encrypted = excluded.encrypted, "
      "signed = excluded.signed",
      *h, b.Text, b.HTML, mime::PartsJSON(b.Parts), mime::AddressListJSON(b.ReplyTo), mime::AddressListJSON(b.Bcc),
      b.ListUnsubscribe, b2i(b.Encrypted), b2i(b.Signed));
  if (!up) return base::Fail(up.error());
  // Cleared first because the new body may have fewer attachments than the one it replaces; the
  // upsert above does not touch this table.
  if (auto d = c.exec("DELETE FROM attachments WHERE message_id = ?", *h); !d) return base::Fail(d.error());
  FTSBody out{*h, &search, {}};
  auto attached = attachedParts(b);
  for (const mime::Part* p : attached) {
    auto ins = c.exec(
        "INSERT OR REPLACE INTO attachments(message_id, part_id, filename, content_type, size) VALUES(?, ?, ?, ?, ?)",
        *h, p->PartID, p->Filename, p->ContentType, p->Size);
    if (!ins) return base::Fail(ins.error());
    if (!p->Filename.empty()) {
      // Names are joined by a space for the index: a.pdf and b.png become "a.pdf b.png". An
      // attachment without a name adds nothing, though it still gets its row.
      if (!out.names.empty()) out.names += ' ';
      out.names += p->Filename;
    }
  }
  // The row and the copy holding its body. One row is one seek, where a
  // list of two made SQLite build a table of them for every body, and the
  // preview goes in the same write: each rewrites the whole row.
  const int att = b2i(!attached.empty());
  base::Result<int64_t> m = 0;
  // Both rows take the attachment mark, but only the requested one takes the preview. Saving 7
  // when 3 is the holder marks 7 and 3 and leaves the snippet of 3 alone.
  if (*h != id) {
    m = c.exec("UPDATE messages SET body_fetched = 1, has_attachments = ? WHERE id IN (?, ?)", att, id, *h);
    if (m && !snippet.empty()) m = c.exec("UPDATE messages SET snippet = ? WHERE id = ?", snippet, id);
  } else if (snippet.empty()) {
    m = c.exec("UPDATE messages SET body_fetched = 1, has_attachments = ? WHERE id = ?", att, id);
  } else {
    m = c.exec("UPDATE messages SET body_fetched = 1, has_attachments = ?, snippet = ? WHERE id = ?", att, snippet,
               id);
  }
  if (!m) return base::Fail(m.error());
  // The caller is about to index this holder's new text, so a queued re-index of it has nothing
  // left to do. ReindexSearch also relies on the removal to notice that text it read earlier is
  // out of date.
  if (auto q = c.exec("DELETE FROM fts_reindex WHERE message_id = ?", *h); !q) return base::Fail(q.error());
  return out;
}

base::Status Store::indexBodies(sql::Conn& c, std::vector<FTSBody> rows) {
  // Last, back to back and by ascending rowid: another write statement
  // between two of them, or a row below the one before, makes FTS5 flush
  // its pending terms into a segment of their own, and merging those
  // segments was most of the cost of storing mail. Batches come newest
  // first. A holder written twice keeps its last text, as before.
  std::stable_sort(rows.begin(), rows.end(), [](const FTSBody& a, const FTSBody& b) { return a.holder < b.holder; });
  std::vector<FTSBody> last;
  last.reserve(rows.size());
  for (FTSBody& r : rows) {
    // The stable sort keeps equal holders in the order they were saved, so overwriting the back
    // leaves the latest. Holders 9 (old), 4, 9 (new) sort to 4, 9 (old), 9 (new) and are written
    // as 4, 9 (new).
    if (!last.empty() && last.back().holder == r.holder) last.back() = std::move(r);
    else last.push_back(std::move(r));
  }
  for (const FTSBody& r : last) {
    auto f = c.exec("UPDATE messages_fts SET body = ?, attachments = ? WHERE rowid = ?", *r.search, r.names, r.holder);
    if (!f) return base::Fail(f.error());
  }
  return {};
}

namespace {

// Run before the transaction opens, so that taking text out of HTML does not lengthen the write.
// Results line up with bodies by index.
std::vector<std::string> searchTexts(const std::vector<store::Body>& bodies) {
  std::vector<std::string> out;
  out.reserve(bodies.size());
  for (const store::Body& b : bodies) out.push_back(mime::SearchText(b.Text, b.HTML));
  return out;
}

}  // namespace

// Saves each body only if its message is still the same record. The result lines up with messages:
// false means the row no longer matched and its body was dropped, which is not a failure. Lists of
// different length are refused before anything is written.
base::Result<std::vector<bool>> Store::SaveBodiesOf(const std::vector<store::Message>& messages,
                                                    std::vector<store::Body> bodies) {
  if (messages.size() != bodies.size()) {
    return base::Fail(base::Errorf("save bodies: %d messages and %d bodies", static_cast<int64_t>(messages.size()),
                                   static_cast<int64_t>(bodies.size())));
  }
  // The id comes from the message whose record is checked below, whatever MessageID the caller had
  // set.
  for (size_t i = 0; i < bodies.size(); ++i) bodies[i].MessageID = messages[i].ID;
  std::vector<std::string> search = searchTexts(bodies);
  std::vector<bool> current(messages.size(), false);
  auto s = tx([&](sql::Conn& c) -> base::Status {
    std::vector<FTSBody> rows;
    for (size_t i = 0; i < messages.size(); ++i) {
      auto st = rowState(c, messages[i]);
      if (!st) return base::Fail(st.error());
      current[i] = st->current;
      if (!st->current) continue;
      // The empty snippet leaves the stored preview as it is.
      auto row = saveBody(c, bodies[i].MessageID, bodies[i], search[i], {}, !st->copied);
      if (!row) return base::Fail(row.error());
      rows.push_back(std::move(*row));
    }
    return indexBodies(c, std::move(rows));
  });
  if (!s) return base::Fail(s.error());
  return current;
}

// Goes by MessageID alone, without the check of folder, UID and UIDVALIDITY that SaveBodiesOf
// makes. All bodies share one transaction, and the index is written once at its end.
base::Status Store::SaveBodies(const std::vector<store::Body>& bodies) {
  std::vector<std::string> search = searchTexts(bodies);
  return tx([&](sql::Conn& c) -> base::Status {
    std::vector<FTSBody> rows;
    for (size_t i = 0; i < bodies.size(); ++i) {
      auto row = saveBody(c, bodies[i].MessageID, bodies[i], search[i]);
      if (!row) return base::Fail(row.error());
      rows.push_back(std::move(*row));
    }
    return indexBodies(c, std::move(rows));
  });
}

// front() is valid because a successful save returns one flag per message, here exactly one.
base::Result<bool> Store::SaveBodyOf(const store::Message& message, store::Body body) {
  auto saved = SaveBodiesOf({message}, {std::move(body)});
  if (!saved) return base::Fail(saved.error());
  return saved->front();
}

base::Status Store::SaveBody(const store::Body& body) { return SaveBodies({body}); }

namespace {

// The record check sits in the UPDATE itself, so no separate read is needed. False means either
// that the record has changed or that no other copy has a body; the two are not told apart.
base::Result<bool> shareOf(sql::Conn& c, const store::Message& m) {
  // The numbered parameters let ?1 serve both in kShareFrom and in this condition with a single
  // bound id.
  auto n = c.exec(std::string(kShareSet) + std::string(kShareFrom) +
                      " WHERE messages.id = ?1 AND messages.folder_id = ?2 AND messages.uid = ?3 "
                      "AND (SELECT uidvalidity FROM folders WHERE id = ?2) = ?4",
                  m.ID, m.FolderID, m.UID, m.UIDValidity);
  if (!n) return base::Fail(n.error());
  return *n > 0;
}

}  // namespace

base::Result<bool> Store::ShareBodyOf(const store::Message& m) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  return shareOf(**w, m);
}

// Stores a fetched batch in one transaction: it reads the row states, shares bodies already
// stored, then saves the rest. The result is true where the message now has a body by either way,
// and false where the record was out of date or the entry brought no body.
base::Result<std::vector<bool>> Store::SaveFetched(const std::vector<store::Fetched>& batch) {
  std::vector<std::string> made(batch.size());
  // Points at the caller's search text or at the one made here. made gets its full size up front
  // and never grows, so pointers into it stay valid through indexBodies.
  std::vector<const std::string*> search(batch.size(), nullptr);
  for (size_t i = 0; i < batch.size(); ++i) {
    const store::Fetched& f = batch[i];
    if (!f.Body) continue;
    if (!f.Search) made[i] = mime::SearchText(f.Body->Text, f.Body->HTML);
    search[i] = f.Search ? &*f.Search : &made[i];
  }
  std::vector<bool> stored(batch.size(), false);
  auto s = tx([&](sql::Conn& c) -> base::Status {
    // Read once: the shares below change neither.
    std::vector<RowState> state(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      auto st = rowState(c, batch[i].Msg);
      if (!st) return base::Fail(st.error());
      state[i] = *st;
    }
    // Sharing comes before any save, so it finds only bodies stored before this batch. If copies 5
    // and 6 arrive together and none is stored, both fall through to the next loop: 5 is saved
    // under itself, then 6 finds 5 as holder and writes there, and indexBodies keeps the later
    // text.
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!state[i].current || !state[i].copied) continue;
      auto shared = shareOf(c, batch[i].Msg);
      if (!shared) return base::Fail(shared.error());
      stored[i] = *shared;
    }
    std::vector<FTSBody> rows;
    for (size_t i = 0; i < batch.size(); ++i) {
      const store::Fetched& f = batch[i];
      // A shared body is already stored and indexed under its holder; saving the fetched one would
      // only write both again.
      if (stored[i]) continue;
      if (!f.Body) {
        // The row is marked as fetched, but its flag in the result stays false since there is no
        // body to read.
        if (auto n = c.exec("UPDATE messages SET body_fetched = 1 WHERE id = ?", f.Msg.ID); !n) {
          return base::Fail(n.error());
        }
        continue;
      }
      if (!state[i].current) continue;
      // search[i] is set for every entry with a body, and those without one have left the loop
      // above.
      auto row = saveBody(c, f.Msg.ID, *f.Body, *search[i], f.Snippet, !state[i].copied);
      if (!row) return base::Fail(row.error());
      rows.push_back(std::move(*row));
      stored[i] = true;
    }
    return indexBodies(c, std::move(rows));
  });
  if (!s) return base::Fail(s.error());
  return stored;
}

// Like ShareBodyOf, but matched by id alone, with no check of the folder or UID.
base::Result<bool> Store::ShareBody(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec(std::string(kShareSet) + std::string(kShareFrom) + " WHERE messages.id = ?1", id);
  if (!n) return base::Fail(n.error());
  return *n > 0;
}

// Reads the body from the message's own row or, failing that, from any copy that holds one.
// ErrNotFound means the whole copy set has none.
base::Result<store::Body> Store::Body(int64_t id) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(std::string("SELECT b.text, b.html, b.parts_json, b.reply_to_json, b.bcc_json, "
                                    "b.list_unsubscribe, b.encrypted, b.signed FROM messages x CROSS JOIN messages c "
                                    "INDEXED BY messages_copy_identity ON ") +
                            std::string(kCopyOf) +
                            " JOIN bodies b ON b.message_id = c.id WHERE x.id = ? ORDER BY c.id = x.id DESC LIMIT 1",
                        id);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNotFound);
  store::Body b;
  // The id asked for, even when the body was read from another copy's row.
  b.MessageID = id;
  b.Text = st->text(0);
  b.HTML = st->text(1);
  // Parts that cannot be parsed are left empty, so the text and HTML can still be read.
  if (auto parts = mime::ParsePartsJSON(st->text(2))) b.Parts = std::move(*parts);
  b.ReplyTo = addressesOf(st->text(3));
  b.Bcc = addressesOf(st->text(4));
  b.ListUnsubscribe = st->text(5);
  b.Encrypted = st->boolean(6);
  b.Signed = st->boolean(7);
  return b;
}

// Sets the mark without storing anything. An unknown id changes no row and still succeeds.
base::Status Store::MarkBodyFetched(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE messages SET body_fetched = 1 WHERE id = ?", id);
  if (!n) return base::Fail(n.error());
  return {};
}

base::Status Store::SetSnippet(int64_t id, std::string_view snippet) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE messages SET snippet = ? WHERE id = ?", snippet, id);
  if (!n) return base::Fail(n.error());
  return {};
}

// One transaction for the whole list; an empty list returns before one is opened.
base::Status Store::SetSnippets(const std::vector<std::pair<int64_t, std::string>>& snippets) {
  if (snippets.empty()) return {};
  return tx([&](sql::Conn& c) -> base::Status {
    for (const auto& [id, text] : snippets) {
      auto n = c.exec("UPDATE messages SET snippet = ? WHERE id = ?", text, id);
      if (!n) return base::Fail(n.error());
    }
    return {};
  });
}

// Works off up to n queued messages, highest id first. It returns how many were read from the
// queue, including those without a body or dropped below, so 0 means the queue was empty.
base::Result<int> Store::ReindexSearch(int n) {
  struct Queued {
    int64_t id;
    bool hasBody;
    std::string text;  // the search text, computed before the transaction
  };
  std::vector<Queued> batch;
  {
    // The block ends the read, and lets go of the statement and reader, before the write
    // transaction starts.
    auto r = reader();
    if (!r) return base::Fail(r.error());
    auto st = (*r)->query(
        "SELECT q.message_id, b.text, b.html, b.message_id IS NOT NULL FROM fts_reindex q "
        "LEFT JOIN bodies b ON b.message_id = q.message_id ORDER BY q.message_id DESC LIMIT ?",
        n);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      bool has = row.boolean(3);
      // The LEFT JOIN also yields queued ids that have no body; these get an empty text and are
      // only taken off the queue.
      batch.push_back({row.i64(0), has, has ? mime::SearchText(row.text(1), row.text(2)) : std::string()});
    });
    if (!s) return base::Fail(s.error());
  }
  if (batch.empty()) return 0;
  auto s = tx([&](sql::Conn& c) -> base::Status {
    std::vector<const Queued*> update;
    for (const Queued& q : batch) {
      // The delete also tests whether the text is still valid. If saveBody stored a newer body
      // after the read, it removed this entry, the count is 0, and the older text must not
      // overwrite the index.
      auto d = c.exec("DELETE FROM fts_reindex WHERE message_id = ?", q.id);
      if (!d) return base::Fail(d.error());
      // Handed to another copy since it was read: it stays queued there.
      if (*d == 0 || !q.hasBody) continue;
      update.push_back(&q);
    }
    // Back to back by ascending rowid, as indexBodies writes them.
    for (auto q = update.rbegin(); q != update.rend(); ++q) {
      // Only the body column is set; the attachment names indexed by saveBody's callers stay.
      auto u = c.exec("UPDATE messages_fts SET body = ? WHERE rowid = ?", (*q)->text, (*q)->id);
      if (!u) return base::Fail(u.error());
    }
    return {};
  });
  if (!s) return base::Fail(s.error());
  return static_cast<int>(batch.size());
}

}  // namespace ostrel::store
