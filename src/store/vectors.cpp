// Message vectors: which messages need one, what text is embedded, saving
// and coverage.
#include <unordered_map>

#include "base/strings.h"
#include "mime/html_text.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Shared by the window, the selection and the progress count, so all three agree on which messages
// matter. It expects the aliases m and f, and it tests rows, not messages: one with a copy in the
// trash and another in the inbox stays eligible through the inbox row.
constexpr std::string_view kEligible =
    "m.message_id <> '' AND m.draft = 0 AND f.role NOT IN ('trash', 'junk', 'drafts')";
// The row-value bounds below list these four columns in this same order. Changing one without the
// other would make windows and cursors skip or repeat messages.
constexpr std::string_view kKeyOrder = "m.date DESC, m.account_id DESC, m.message_id DESC, m.from_email DESC";
constexpr size_t kBodyBytes = 1500;

// The text the model embeds: subject, sender and at most about 1500 bytes of
// own body text (quoted history removed, blank lines dropped).
std::string embedText(std::string_view subject, std::string_view name, std::string_view email,
                      std::string_view source) {
  std::string body;
  std::string plain = mime::Unquote(source);
  for (std::string_view line : base::Split(plain, "\n")) {
    std::string collapsed;
    for (std::string_view w : base::Fields(line)) {
      if (!collapsed.empty()) collapsed += ' ';
      collapsed += w;
    }
    if (collapsed.empty()) continue;
    body += collapsed;
    body += '\n';
    // Stops after the line that crosses the limit: at 1480 bytes, a 59-byte line and its newline
    // make 1540, which is then cut to 1500.
    if (body.size() > kBodyBytes) break;
  }
  // A cut by bytes can split a multi-byte character, hence the UTF-8 repair.
  if (body.size() > kBodyBytes) body = base::ToValidUTF8(std::string_view(body).substr(0, kBodyBytes), true);
  std::string sender = name.empty() ? std::string(email) : std::string(name) + " <" + std::string(email) + ">";
  std::string text = std::string(subject) + "\nDe: " + sender + "\n" + body;
  // Trimming also drops the newline before "De:" when the subject is empty, and the last one after
  // the body.
  return std::string(base::TrimSpace(text));
}

// The arguments of a key bound: the date alone, then the whole row value.
void keyArgs(std::vector<Arg>& args, int64_t date, int64_t account, const std::string& messageID,
             const std::string& fromEmail) {
  // The date goes in twice because each bound has a plain date test followed by the four-column
  // comparison. The order must match the placeholders.
  args.emplace_back(date);
  args.emplace_back(date);
  args.emplace_back(account);
  args.emplace_back(messageID);
  args.emplace_back(fromEmail);
}

}  // namespace

// Finds the nth newest distinct message and makes its key the window's inclusive lower bound. With
// n = 500 it skips 499 keys, takes the 500th as the bound and uses a possible 501st only to set
// More. An n of zero or less acts like 1.
base::Result<store::EmbeddingWindow> Store::NewestEmbeddingWindow(const base::Context& ctx, int n) const {
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT DISTINCT m.date, m.account_id, m.message_id, m.from_email FROM messages m INDEXED BY "
      "messages_embedding_order JOIN folders f ON f.id = m.folder_id WHERE " +
          std::string(kEligible) + " ORDER BY " + std::string(kKeyOrder) + " LIMIT 2 OFFSET ?",
      std::max(0, n - 1));
  if (!st) return base::Fail(st.error());
  store::EmbeddingWindow w;
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  // Fewer than n messages are eligible, so no bound is set.
  if (!*row) return w;
  w.bounded_ = true;
  w.date_ = st->i64(0);
  w.account_ = st->i64(1);
  w.messageID_ = st->text(2);
  w.fromEmail_ = st->text(3);
  // The first row's columns had to be copied out before this step, which moves the statement on.
  auto second = st->step();
  if (!second) return base::Fail(second.error());
  w.More = *second;
  return w;
}

base::Result<std::vector<store::ToEmbed>> Store::ToEmbed(const base::Context& ctx, std::string_view space, int limit,
                                                         const store::EmbeddingWindow& window) const {
  return ToEmbedAfter(ctx, space, limit, window, nullptr);
}

// Lists, newest first, messages with no vector in this space, and those whose vector was made
// without a body when one is now stored. The cursor is the last message of the previous batch. The
// limit counts rows before copies are merged, so a batch can be shorter than the limit while older
// messages remain.
base::Result<std::vector<store::ToEmbed>> Store::ToEmbedAfter(const base::Context& ctx, std::string_view space,
                                                              int limit, const store::EmbeddingWindow& window,
                                                              const store::ToEmbed* cursor) const {
  // The space is tested in the join, so a vector of another space counts as missing. The body is
  // the row's own if stored, otherwise that of any copy with the same account, Message-ID, sender
  // and date.
  std::string q =
      "SELECT m.account_id, m.message_id, m.from_email, m.date, m.subject, m.from_name, m.snippet, "
      "e.full IS NOT NULL, b.message_id IS NOT NULL, b.text, b.html "
      "FROM messages m INDEXED BY messages_embedding_order JOIN folders f ON f.id = m.folder_id "
      "LEFT JOIN embeddings e ON e.account_id = m.account_id AND e.message_id = m.message_id "
      "AND e.from_email = m.from_email AND e.date = m.date AND e.space = ? "
      "LEFT JOIN bodies b ON (e.full IS NULL OR e.full = 0) AND b.message_id = coalesce("
      "(SELECT message_id FROM bodies WHERE message_id = m.id), (SELECT c.id FROM messages c INDEXED "
      "BY messages_copy_identity JOIN bodies cb ON cb.message_id = c.id WHERE c.account_id = m.account_id "
      "AND c.message_id = m.message_id AND c.from_email = m.from_email AND c.date = m.date LIMIT 1)) WHERE " +
      std::string(kEligible) + " AND (e.full IS NULL OR (e.full = 0 AND b.message_id IS NOT NULL))";
  // Arguments follow the order in which placeholders appear in the text: space, window, cursor,
  // limit.
  std::vector<Arg> args{Arg(std::string(space))};
  if (window.bounded_) {
    q += " AND m.date >= ? AND (m.date, m.account_id, m.message_id, m.from_email) >= (?, ?, ?, ?)";
    keyArgs(args, window.date_, window.account_, window.messageID_, window.fromEmail_);
  }
  // Strictly less, so the cursor's message and its remaining copies are not returned again; the
  // window's own bound is inclusive.
  if (cursor) {
    q += " AND m.date <= ? AND (m.date, m.account_id, m.message_id, m.from_email) < (?, ?, ?, ?)";
    keyArgs(args, cursor->Date, cursor->AccountID, cursor->MessageID, cursor->FromEmail);
  }
  q += " ORDER BY " + std::string(kKeyOrder) + " LIMIT ?";
  args.push_back(Arg(int64_t{limit}));
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  auto st = (*r)->prepare(q);
  if (!st) return base::Fail(st.error());
  bindArgs(*st, args);
  std::vector<store::ToEmbed> out;
  auto s = st->each([&](sql::Stmt& row) {
    store::ToEmbed t;
    t.AccountID = row.i64(0);
    t.MessageID = row.text(1);
    t.FromEmail = row.text(2);
    t.Date = row.i64(3);
    // False means a vector exists in this space but was made without a body, and this text is to
    // replace it.
    t.New = !row.boolean(7);
    std::string source;
    if (row.boolean(8)) {
      t.Full = true;
      source = row.text(9);
      // HTML is converted only when the plain text part is blank.
      if (base::TrimSpace(source).empty()) source = mime::HTMLToText(row.text(10));
    } else {
      source = row.text(6);
    }
    t.Text = embedText(row.text(4), row.text(5), t.FromEmail, source);
    // Copies of one message come one after the other: keep one, the one
    // made from a body when there is such.
    if (!out.empty()) {
      store::ToEmbed& last = out.back();
      if (last.AccountID == t.AccountID && last.MessageID == t.MessageID && last.FromEmail == t.FromEmail &&
          last.Date == t.Date) {
        if (t.Full && !last.Full) last = std::move(t);
        return;
      }
    }
    out.push_back(std::move(t));
  });
  if (!s) return base::Fail(s.error());
  return out;
}

// Saves the batch in one transaction. The conflict key leaves out the space, so a message holds
// one vector at a time and saving it for a new space replaces the old one. A message whose row has
// gone since its text was read is skipped without an error.
base::Status Store::SaveEmbeddings(std::string_view space, const std::vector<store::Embedding>& batch) {
  return tx([&](sql::Conn& c) -> base::Status {
    for (const store::Embedding& e : batch) {
      auto st = c.prepare(
          "INSERT INTO embeddings(account_id, message_id, from_email, date, space, full, vec) "
          "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE EXISTS (SELECT 1 FROM messages INDEXED BY messages_copy_identity "
          "WHERE account_id = ?1 AND message_id = ?2 AND from_email = ?3 AND date = ?4) "
          "ON CONFLICT(account_id, message_id, from_email, date) DO UPDATE SET space = excluded.space, "
          "full = excluded.full, vec = excluded.vec");
      if (!st) return base::Fail(st.error());
      st->bindAll(e.AccountID, e.MessageID, e.FromEmail, e.Date, space, b2i(e.Full));
      // Parameter 7 follows the six bound above and is bound separately as a blob.
      st->bindBlob(7, e.Vec);
      if (auto s = st->run(); !s) return s;
    }
    return {};
  });
}

// Counts distinct messages in the window, then left joins their vectors: Total counts every key,
// Done only the joined ones. With dates 10, 20 and 30 and vectors for the last two, it gives Total
// 3, Done 2, From 20 and To 30. Vectors made without a body count as done, so ToEmbed may still
// return messages when Done equals Total.
base::Result<store::EmbeddingProgress> Store::EmbeddingProgress(const base::Context& ctx, std::string_view space,
                                                                const store::EmbeddingWindow& window) const {
  std::string q =
      "SELECT count(*), count(e.account_id), coalesce(min(CASE WHEN e.account_id IS NOT NULL THEN k.date END), 0), "
      "coalesce(max(CASE WHEN e.account_id IS NOT NULL THEN k.date END), 0) FROM (SELECT DISTINCT m.date AS date, "
      "m.account_id AS account_id, m.message_id AS message_id, m.from_email AS from_email FROM messages m INDEXED BY "
      "messages_embedding_order JOIN folders f ON f.id = m.folder_id WHERE " +
      std::string(kEligible);
  std::vector<Arg> args;
  if (window.bounded_) {
    q += " AND m.date >= ? AND (m.date, m.account_id, m.message_id, m.from_email) >= (?, ?, ?, ?)";
    keyArgs(args, window.date_, window.account_, window.messageID_, window.fromEmail_);
  }
  q += ") k LEFT JOIN embeddings e INDEXED BY embeddings_space_identity ON e.space = ? "
       "AND e.account_id = k.account_id AND e.message_id = k.message_id AND e.from_email = k.from_email "
       "AND e.date = k.date";
  // Here the space comes after the window's arguments, since its placeholder is in the join that
  // follows the subquery.
  args.push_back(Arg(std::string(space)));
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  auto st = (*r)->prepare(q);
  if (!st) return base::Fail(st.error());
  bindArgs(*st, args);
  // An aggregate without GROUP BY yields one row even when nothing matches, so only errors are
  // checked; From and To are then 0.
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  store::EmbeddingProgress p;
  p.Total = static_cast<int>(st->i64(0));
  p.Done = static_cast<int>(st->i64(1));
  p.From = st->i64(2);
  p.To = st->i64(3);
  return p;
}

// Removes the vectors of every space, after which ToEmbed offers each eligible message in its
// window as new.
base::Status Store::ClearEmbeddings() {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM embeddings");
  if (!n) return base::Fail(n.error());
  return {};
}

}  // namespace ostrel::store
