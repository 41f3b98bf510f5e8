// Mailbox views: the condition of a view, conversation pages, ranked
// searches, fragments and the ids behind a selection.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

constexpr std::string_view kOutsideBin = "f.role NOT IN ('trash', 'junk')";

// Whether the view shows only unread rows: by its filter or by its words.
bool onlyUnread(const store::View& view, const Query& q) { return view.Unread || q.Unread == true; }

// The runes of s as ToUTF32 and FromUTF32 give them back: each invalid
// byte becomes U+FFFD.
void appendRunes(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    if (r.len == 1 && r.cp == base::kRuneError) {
      base::AppendRune(out, r.cp);
    } else {
      out.append(s, i, r.len);
    }
    i += r.len;
  }
}

// Whether the search's text is one expression: alternatives of words alone
// are searched as one.
bool oneExpression(const Query& q) { return q.Or.empty() || q.TextOnly(); }

bool blankRune(char32_t cp) { return cp < 0x80 ? cp == ' ' || (cp >= '\t' && cp <= '\r') : base::IsSpace(cp); }

}  // namespace

std::string cutFragment(std::string_view text) {
  size_t mark = text.find('\x02');
  if (mark == std::string_view::npos) return "";
  // Counted in runes, but only the kept ones are copied: the text is a
  // whole highlighted body. The blanks and marks looked for are ASCII,
  // never part of a longer rune.
  constexpr size_t kBefore = 24, kAfter = 96;
  std::string_view before = text.substr(0, mark), after = text.substr(mark);
  std::string out;
  size_t starts[kBefore] = {};  // of the last kBefore runes, by rune number modulo kBefore
  size_t count = 0;
  for (size_t i = 0; i < before.size(); i += base::DecodeRune(before, i).len) starts[count++ % kBefore] = i;
  if (count > kBefore) {
    before = before.substr(starts[count % kBefore]);
    size_t blank = before.find_first_of(" \t\n\r");
    if (blank != std::string_view::npos) before = before.substr(blank + 1);
    out += "…";
  }
  appendRunes(out, before);
  size_t end = 0;
  for (size_t runes = 0; end < after.size() && runes < kAfter; ++runes) end += base::DecodeRune(after, end).len;
  if (end < after.size()) {
    std::string_view kept = after.substr(0, end);
    size_t open = kept.rfind('\x02');
    if (kept.find('\x03', open) != std::string_view::npos) {
      appendRunes(out, kept);
    } else if (open == 0) {
      appendRunes(out, kept);
      out += '\x03';
    } else {
      appendRunes(out, kept.substr(0, open));
    }
    out += "…";
  } else {
    appendRunes(out, after);
  }
  std::string collapsed;
  collapsed.reserve(out.size());
  bool blank = false;
  for (size_t i = 0; i < out.size();) {
    base::Rune r = base::DecodeRune(out, i);
    if (blankRune(r.cp)) {
      blank = true;
    } else {
      if (blank && !collapsed.empty()) collapsed += ' ';
      blank = false;
      collapsed.append(out, i, r.len);
    }
    i += r.len;
  }
  return collapsed;
}

namespace {

// Same account, Message-ID, sender address and date.
std::string copyIdentity(std::string_view copy, std::string_view of) {
  std::string c(copy), x(of), out;
  for (const char* column : {"account_id", "message_id", "from_email", "date"}) {
    if (!out.empty()) out += " AND ";
    out += c + "." + column + " = " + x + "." + column;
  }
  return out;
}

}  // namespace

std::string otherCopyOf(std::string_view copy, std::string_view of) {
  return copyIdentity(copy, of) + " AND " + std::string(copy) + ".id <> " + std::string(of) + ".id";
}

std::string walkSQL(std::string_view cond) {
  return "SELECT m.thread_id, m.date FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " +
         std::string(cond) + " ORDER BY m.date DESC LIMIT ?";
}

std::string boundedWalkSQL(std::string_view cond) {
  // The newest rows of the whole store come from the date index alone;
  // only the listed ones are looked up, with their copies.
  return "SELECT a.date, CASE WHEN +a.id IN (SELECT value FROM json_each(?)) THEN (SELECT m.thread_id FROM "
         "messages x CROSS JOIN messages m INDEXED BY messages_copy_identity ON " +
         copyIdentity("m", "x") + " AND (m.id = x.id OR x.message_id <> '') JOIN folders f ON f.id = m.folder_id " +
         "WHERE x.id = a.id AND " + std::string(cond) +
         ") END FROM (SELECT id, date FROM messages INDEXED BY messages_date ORDER BY date DESC LIMIT ?) a";
}

namespace {

// Within given threads a hit set of ids is a test, not a key: as a key of
// the thread index it was one seek per thread and hit (30 ms for a phrase
// with 3,500 hits).
std::string idTestsOnly(std::string_view cond) {
  std::string c(cond);
  constexpr std::string_view kTest = "m.id IN (";
  for (size_t at = c.find(kTest); at != std::string::npos; at = c.find(kTest, at + kTest.size())) {
    if (at == 0 || c[at - 1] == ' ' || c[at - 1] == '(') c.insert(at++, "+");
  }
  return c;
}

}  // namespace

std::string pageSQL(std::string_view cond) {
  std::string c = idTestsOnly(cond);
  // The rows only: grouped by the caller, since SQLite joins two grouped
  // subqueries by scanning one per row of the other (110 ms for a page of
  // 1000 threads).
  return "SELECT m.id, m.thread_id, m.date, m.seen, m.flagged, m.has_attachments, " + std::string(kCountKey) +
         " FROM json_each(?) t CROSS JOIN messages m INDEXED BY messages_thread ON m.thread_id = t.value "
         "JOIN folders f ON f.id = m.folder_id WHERE " +
         c;
}

namespace {

std::string rankFunction(bool onePhrase) {
  return std::string(onePhrase ? "phrase_rank" : "bm25") + "(messages_fts, 10.0, 4.0, 1.0, 1.0, 2.0)";
}

}  // namespace

std::string rankSQL(std::string_view cond, bool onePhrase) {
  // Only the newest kRankedRows matching rows are scored: FTS5 yields them
  // by rowid, and a broad prefix is expanded once for the whole statement.
  // Each scored row is read once, with whether it meets the view and has
  // copies: their copies are read apart, few rows have any.
  return "WITH scored AS MATERIALIZED (SELECT rowid AS id, " + rankFunction(onePhrase) +
         " AS score FROM messages_fts WHERE messages_fts MATCH ? ORDER BY rowid DESC LIMIT ?) "
         "SELECT m.thread_id, m.id, s.score, m.date, m.copied, " +
         std::string(cond) + " FROM scored s CROSS JOIN messages m ON m.id = s.id JOIN folders f ON f.id = m.folder_id";
}

std::string scoreInRangeSQL(bool onePhrase) {
  return "SELECT rowid, " + rankFunction(onePhrase) +
         " FROM messages_fts WHERE messages_fts MATCH ? AND rowid BETWEEN ? AND ?";
}

std::string rankRowsSQL(std::string_view cond) {
  return "SELECT m.thread_id, m.id, m.date, m.copied, " + std::string(cond) +
         " FROM json_each(?) j CROSS JOIN messages m ON m.id = j.value JOIN folders f ON f.id = m.folder_id";
}

std::string rankCopiesSQL(std::string_view cond) {
  // Given statistics, SQLite builds a Bloom filter over every message (25
  // ms at 100,000) for a lookup whose row has a condition of its own after
  // several joins: the listed rows are the ones marked as having copies.
  return "SELECT x.id, m.thread_id, m.id, m.date FROM json_each(?) j CROSS JOIN messages x ON x.id = j.value "
         "CROSS JOIN messages m INDEXED BY messages_copy_identity ON " +
         otherCopyOf("m", "x") + " JOIN folders f ON f.id = m.folder_id WHERE " + std::string(cond);
}

std::string countThreadsSQL(std::string_view cond) {
  return "SELECT count(DISTINCT m.thread_id) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " +
         std::string(cond);
}

std::string matchesInViewSQL(std::string_view cond) {
  return "SELECT m.id, m.thread_id FROM json_each(?) j CROSS JOIN messages m ON m.id = j.value "
         "JOIN folders f ON f.id = m.folder_id WHERE " +
         std::string(cond);
}

std::string copiesInViewSQL(std::string_view cond) {
  return "SELECT m.thread_id FROM json_each(?) j CROSS JOIN messages x ON x.id = j.value "
         "CROSS JOIN messages m INDEXED BY messages_copy_identity ON " +
         otherCopyOf("m", "x") + " JOIN folders f ON f.id = m.folder_id WHERE x.copied = 1 AND " + std::string(cond);
}

std::string viewRowsSQL(std::string_view cond, bool unread) {
  // Folder by folder: with statistics the planner would rather read the
  // whole index and look each row's folder up. A view of unread rows reads
  // only those (the seen flag is in no index of every row: each row of the
  // folders was looked up to test it); the literal test lets the index be
  // used whatever the condition binds.
  if (unread) {
    return "SELECT m.id, m.thread_id FROM folders f CROSS JOIN messages m INDEXED BY messages_unseen "
           "ON m.folder_id = f.id WHERE m.seen = 0 AND " +
           std::string(cond);
  }
  return "SELECT m.id, m.thread_id FROM folders f CROSS JOIN messages m INDEXED BY messages_folder_date "
         "ON m.folder_id = f.id WHERE " +
         std::string(cond);
}

const std::string_view kThreadsOfListedSQL =
    "SELECT x.thread_id, x.id FROM json_each(?) j CROSS JOIN messages x ON x.id = j.value WHERE x.copied = 1";

const std::string_view kCopiedThreadsSQL =
    "SELECT m.thread_id, m.id FROM messages m INDEXED BY messages_copied WHERE m.copied = 1";

const std::string_view kRowsOfThreadsSQL =
    "SELECT m.thread_id, m.id FROM json_each(?) t CROSS JOIN messages m INDEXED BY messages_thread "
    "ON m.thread_id = t.value";

namespace {

const std::string kOtherCopiesOfListed =
    "SELECT c.id FROM json_each(?) j CROSS JOIN messages x ON x.id = j.value "
    "CROSS JOIN messages c INDEXED BY messages_copy_identity ON " +
    otherCopyOf("c", "x") + " WHERE x.copied = 1";

}  // namespace

const std::string_view kOtherCopiesOfListedSQL = kOtherCopiesOfListed;

const std::string_view kNewestIDsSQL =
    "SELECT id, date FROM messages INDEXED BY messages_date ORDER BY date DESC LIMIT ?";

const std::string_view kNewestRowIDsSQL =
    "SELECT id FROM messages INDEXED BY messages_date ORDER BY date DESC LIMIT ?";

const std::string_view kNewestBelowTopSQL =
    "SELECT coalesce((SELECT id FROM messages INDEXED BY messages_date ORDER BY date DESC LIMIT 1) < "
    "(SELECT max(id) FROM messages) - ?1, 0) OR coalesce((SELECT id FROM messages INDEXED BY messages_date "
    "ORDER BY date DESC LIMIT 1 OFFSET ?1 - 1) < (SELECT max(id) FROM messages) - 4 * ?1, 0)";

const std::string_view kNewerBelowSQL =
    "SELECT EXISTS (SELECT 1 FROM messages INDEXED BY messages_date WHERE date > ? AND id < ?)";

const std::string_view kMatchesInRangeSQL =
    "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? AND rowid BETWEEN ? AND ?";

// One cursor over the rowid range; "+ 0" keeps the id list from being
// handed to FTS5 one value at a time, each a new query.
const std::string_view kFragmentSQL =
    "SELECT rowid, highlight(messages_fts, 3, char(2), char(3)) FROM messages_fts WHERE messages_fts MATCH ? "
    "AND rowid BETWEEN ? AND ? AND (rowid + 0) IN (SELECT value FROM json_each(?)) "
    "AND octet_length(body) <= 32768";

const std::string_view kPhraseRowsSQL =
    "SELECT phrase_rows(messages_fts, ?) FROM messages_fts WHERE messages_fts MATCH ? LIMIT 1";

bool onePhrase(std::string_view match) {
  // Terms are joined by AND, alternatives by OR; a phrase holds neither.
  return match.find(" AND ") == std::string_view::npos && match.find(" OR ") == std::string_view::npos;
}

base::Status matchRows(sql::Conn& c, const std::string& match, std::vector<int64_t>& out) {
  out.clear();
  auto st = c.prepare(onePhrase(match) ? kPhraseRowsSQL : "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?");
  if (!st) return base::Fail(st.error());
  if (onePhrase(match)) {
    st->bindPointer(1, &out, sql::kRowidList);
    st->bind(2, match);
    return st->run();
  }
  st->bind(1, match);
  return st->each([&](sql::Stmt& row) { out.push_back(row.i64(0)); });
}

base::Result<std::vector<int64_t>> matchRows(sql::Conn& c, const std::string& match) {
  std::vector<int64_t> out;
  if (auto s = matchRows(c, match, out); !s) return base::Fail(s.error());
  return out;
}

namespace {

constexpr size_t kIndexedPrefix = 3;

bool plainWord(std::string_view w) {
  if (w.size() <= kIndexedPrefix) return false;
  for (char ch : w) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return false;
  }
  return true;
}

// Whether the index holds a word longer than w that starts with it.
base::Result<bool> longerWord(sql::Conn& c, std::string_view w) {
  auto made = c.exec(kTermsTableSQL);
  if (!made) return base::Fail(made.error());
  std::string lo = base::ToLowerASCII(w);
  std::string hi = lo;
  ++hi.back();
  lo += '\x01';
  auto st = c.query("SELECT 1 FROM temp.messages_fts_terms WHERE term >= ? AND term < ? LIMIT 1", lo, hi);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  return *row;
}

// Positions of the "?" of sql, outside quoted literals.
std::vector<size_t> placeholders(std::string_view sql) {
  std::vector<size_t> out;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char ch = sql[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '?') {
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace

std::string narrowMatch(sql::Conn& c, const std::string& match) {
  std::string out;
  size_t at = 0;
  while (at < match.size()) {
    size_t open = match.find('"', at);
    if (open == std::string::npos) break;
    size_t close = match.find('"', open + 1);
    if (close == std::string::npos) break;
    out.append(match, at, close + 1 - at);
    at = close + 1;
    std::string_view word = std::string_view(match).substr(open + 1, close - open - 1);
    if (at < match.size() && match[at] == '*' && plainWord(word)) {
      auto longer = longerWord(c, word);
      // On any doubt the prefix stays: it is never wrong, only slower.
      if (longer && !*longer) ++at;
    }
  }
  out.append(match, at);
  return out;
}

Cond narrowCond(sql::Conn& c, Cond cond) {
  std::vector<size_t> marks = placeholders(cond.sql);
  if (marks.size() != cond.args.size()) return cond;
  // A hit test can bind one expression several times; each is looked up once.
  std::unordered_map<std::string, std::string> narrowed;
  for (size_t i = 0; i < marks.size(); ++i) {
    std::string_view before = std::string_view(cond.sql).substr(0, marks[i]);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    if (before.size() < 5 || before.substr(before.size() - 5) != "MATCH") continue;
    auto* text = std::get_if<std::string>(&cond.args[i]);
    if (!text) continue;
    auto [it, fresh] = narrowed.try_emplace(*text);
    if (fresh) it->second = narrowMatch(c, *text);
    *text = it->second;
  }
  return cond;
}

// Only rows marked as having copies seek the copy index; the mark is
// tested over two rows (given statistics, a test of the looked up row
// alone has SQLite filter every message first).
namespace {

// The listed ids and the other copies of those of them that marked says
// have copies.
std::string copiesOfListedSQL(std::string_view marked) {
  return "WITH l AS MATERIALIZED (SELECT value AS id FROM json_each(?)) SELECT id FROM l UNION ALL "
         "SELECT c.id FROM l CROSS JOIN messages x ON x.id = l.id "
         "CROSS JOIN messages c INDEXED BY messages_copy_identity ON " +
         otherCopyOf("c", "x") + " WHERE " + std::string(marked);
}

const std::string kCopiesOfListed = copiesOfListedSQL("x.copied + 0 * l.id = 1");
const std::string kCopiesOfListedFewCopied =
    copiesOfListedSQL("l.id IN (SELECT id FROM messages INDEXED BY messages_copied WHERE copied = 1)");

}  // namespace

const std::string_view kCopiesOfListedSQL = kCopiesOfListed;

// The same when fewer rows have copies than are listed: the marked rows
// are read from their index, and only listed ones among them are looked
// up (a long list looked up row by row reads rows scattered over the
// whole table).
const std::string_view kCopiesOfListedFewCopiedSQL = kCopiesOfListedFewCopied;

const std::string_view kCopiedUpToSQL =
    "SELECT count(*) FROM (SELECT 1 FROM messages INDEXED BY messages_copied WHERE copied = 1 LIMIT ?)";

namespace {

Cond viewCond(std::vector<Cond> parts, const store::View& v, HitTest mode, bool withQuery, int64_t floor,
              std::string_view listed = {}) {
  if (withQuery && !v.Query.empty()) parts.push_back(queryWhere(ParseQuery(v.Query), mode, floor, listed));
  if (v.Unread) parts.push_back({"m.seen = 0", {}});
  return joinConds(parts, " AND ", true);
}

// Ascending ids cut into ranges where neighbours lie more than gap apart,
// at most most ranges (cut at the widest gaps): a cursor over a range
// reads every match in it, and each cursor seeks every list of its
// expression again.
std::vector<std::pair<int64_t, int64_t>> idRuns(const std::vector<int64_t>& ids, int64_t gap, size_t most) {
  std::vector<std::pair<int64_t, int64_t>> out;
  if (ids.empty() || most == 0) return out;
  std::vector<size_t> cuts;  // where a new range starts
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] - ids[i - 1] > gap) cuts.push_back(i);
  }
  if (cuts.size() >= most) {
    auto wider = [&](size_t a, size_t b) {
      int64_t ga = ids[a] - ids[a - 1], gb = ids[b] - ids[b - 1];
      return ga != gb ? ga > gb : a < b;
    };
    std::nth_element(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(most - 1), cuts.end(), wider);
    cuts.resize(most - 1);
    std::sort(cuts.begin(), cuts.end());
  }
  size_t from = 0;
  for (size_t cut : cuts) {
    out.emplace_back(ids[from], ids[cut - 1]);
    from = cut;
  }
  out.emplace_back(ids[from], ids.back());
  return out;
}

// The ids among the listed ones (ascending, unique) that the expression
// matches, ascending, read over the ranges the ids cover: row ids need not
// follow dates (a first sync stores the newest mail first), so the store's
// newest rows may lie anywhere in the index.
base::Result<std::vector<int64_t>> matchesAmong(sql::Conn& c, const std::string& match,
                                                const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (auto [lo, hi] : idRuns(ids, 1024, 32)) {
    auto at = std::lower_bound(ids.begin(), ids.end(), lo);
    auto st = c.query(kMatchesInRangeSQL, match, lo, hi);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      int64_t id = row.i64(0);
      at = std::lower_bound(at, ids.end(), id);
      if (at != ids.end() && *at == id) out.push_back(id);
    });
    if (!s) return base::Fail(s.error());
  }
  return out;
}

// The listed rows and every copy of them.
base::Result<std::vector<int64_t>> withCopies(sql::Conn& c, const std::vector<int64_t>& ids) {
  std::vector<int64_t> all;
  auto copied = c.integer(kCopiedUpToSQL, static_cast<int64_t>(ids.size()));
  if (!copied) return base::Fail(copied.error());
  if (*copied == 0) return ids;
  auto st = c.query(*copied < static_cast<int64_t>(ids.size()) ? kCopiesOfListedFewCopiedSQL : kCopiesOfListedSQL,
                    idsJSON(ids));
  if (!st) return base::Fail(st.error());
  if (auto s = st->each([&](sql::Stmt& row) { all.push_back(row.i64(0)); }); !s) return base::Fail(s.error());
  return all;
}

// The ids of the store's newest k rows (fewer when it holds fewer), newest
// first: from the rows' date order when there is one, else from the date
// index.
base::Status newestIDs(sql::Conn& c, const DateOrder* order, int64_t k, std::vector<int64_t>& out) {
  out.clear();
  if (order) {
    size_t n = std::min(order->ids.size(), static_cast<size_t>(std::max<int64_t>(k, 0)));
    out.assign(order->ids.begin(), order->ids.begin() + static_cast<std::ptrdiff_t>(n));
    return {};
  }
  auto st = c.query(kNewestRowIDsSQL, k);
  if (!st) return base::Fail(st.error());
  return st->each([&](sql::Stmt& row) { out.push_back(row.i64(0)); });
}

// The same with their dates (date, id).
base::Result<std::vector<std::pair<int64_t, int64_t>>> newestDated(sql::Conn& c, const DateOrder* order, int64_t k) {
  std::vector<std::pair<int64_t, int64_t>> out;
  if (order) {
    size_t n = std::min(order->ids.size(), static_cast<size_t>(std::max<int64_t>(k, 0)));
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.emplace_back(order->dates[i], order->ids[i]);
    return out;
  }
  auto st = c.query(kNewestIDsSQL, k);
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) { out.emplace_back(row.i64(1), row.i64(0)); });
  if (!s) return base::Fail(s.error());
  return out;
}

// The newest n matches by date with their scores (fewer when the store
// holds fewer): the store's newest rows are grown until they hold n hits,
// found by id alone; only the kept ones need scores, since a row's score
// does not depend on which other rows are scored (a phrase's last round
// may score what it finds as it finds it). A phrase is read over
// the ranges of its ids; other expressions over their whole span, since
// bm25 counts each term's rows once per statement. Unless many is set,
// nullopt once the hits met say the store holds fewer than about 2n
// matches: scoring every match by rowid then costs less than reading the
// whole store's newest rows.
struct ScoredRow {
  int64_t id;
  double score;
};

std::vector<std::pair<int64_t, int64_t>> readRanges(const std::vector<int64_t>& ids, bool phrase) {
  if (phrase) return idRuns(ids, 1024, 32);
  if (ids.empty()) return {};
  return {{ids.front(), ids.back()}};
}

const std::string& scoreListedSQL(bool phrase) {
  static const std::string sql[2] = {
      scoreInRangeSQL(false) + " AND (rowid + 0) IN (SELECT value FROM json_each(?))",
      scoreInRangeSQL(true) + " AND (rowid + 0) IN (SELECT value FROM json_each(?))"};
  return sql[phrase ? 1 : 0];
}

base::Result<std::optional<std::vector<ScoredRow>>> newestScored(sql::Conn& c, const DateOrder* order,
                                                                 const std::string& match, int64_t n, bool many) {
  bool phrase = onePhrase(match);
  int64_t largest = 0;
  if (!many) {
    auto top = largestMessageID(c);
    if (!top) return base::Fail(top.error());
    largest = *top;
  }
  auto matchOnly = c.prepare(kMatchesInRangeSQL);
  if (!matchOnly) return base::Fail(matchOnly.error());
  // A round expected to find few more hits than are kept scores a phrase
  // as it matches it: evaluating it again over the kept rows' ranges cost
  // more than scoring the few matches not kept (but twice as many did not).
  auto matchScored = c.prepare(scoreInRangeSQL(true));
  if (!matchScored) return base::Fail(matchScored.error());
  int64_t expected = 0;  // hits the round should find, 0 when not known
  for (int64_t k = 2 * n;;) {
    bool scoreNow = phrase && expected > 0 && 2 * expected <= 3 * n;
    sql::Stmt* st = scoreNow ? &*matchScored : &*matchOnly;
    std::vector<std::pair<int64_t, int64_t>> placed;  // id, place by date (newest first)
    {
      std::vector<int64_t> newest;
      if (auto s = newestIDs(c, order, k, newest); !s) return base::Fail(s.error());
      placed.reserve(newest.size());
      for (int64_t id : newest) placed.emplace_back(id, static_cast<int64_t>(placed.size()));
    }
    bool whole = static_cast<int64_t>(placed.size()) < k;
    std::sort(placed.begin(), placed.end());
    std::vector<int64_t> ids;
    ids.reserve(placed.size());
    for (auto [id, place] : placed) ids.push_back(id);
    std::vector<std::pair<int64_t, int64_t>> hits;  // place, id
    std::unordered_map<int64_t, double> phraseScores;
    for (auto [lo, hi] : readRanges(ids, phrase)) {
      auto at = std::lower_bound(ids.begin(), ids.end(), lo);
      st->reset();
      st->bind(1, match);
      st->bind(2, lo);
      st->bind(3, hi);
      auto s = st->each([&](sql::Stmt& row) {
        int64_t id = row.i64(0);
        at = std::lower_bound(at, ids.end(), id);
        if (at == ids.end() || *at != id) return;
        hits.emplace_back(placed[static_cast<size_t>(at - ids.begin())].second, id);
        if (scoreNow) phraseScores.emplace(id, row.real(1));
      });
      if (!s) return base::Fail(s.error());
    }
    int64_t found = static_cast<int64_t>(hits.size());
    if ((found >= n || whole) && scoreNow) {
      std::sort(hits.begin(), hits.end());
      if (found > n) hits.resize(static_cast<size_t>(n));
      std::vector<ScoredRow> out;
      out.reserve(hits.size());
      for (auto [place, id] : hits) out.push_back({id, phraseScores[id]});
      return std::optional(std::move(out));
    }
    if (found >= n || whole) {
      std::sort(hits.begin(), hits.end());
      if (found > n) hits.resize(static_cast<size_t>(n));
      std::vector<int64_t> kept;
      kept.reserve(hits.size());
      for (auto [place, id] : hits) kept.push_back(id);
      std::sort(kept.begin(), kept.end());
      std::vector<double> scores(kept.size());
      auto score = c.prepare(scoreListedSQL(phrase));
      if (!score) return base::Fail(score.error());
      for (auto [lo, hi] : readRanges(kept, phrase)) {
        auto from = std::lower_bound(kept.begin(), kept.end(), lo);
        auto to = std::upper_bound(from, kept.end(), hi);
        score->reset();
        score->bind(1, match);
        score->bind(2, lo);
        score->bind(3, hi);
        score->bind(4, idsJSON(std::vector<int64_t>(from, to)));
        auto at = from;
        auto s = score->each([&](sql::Stmt& row) {
          at = std::lower_bound(at, to, row.i64(0));
          if (at != to && *at == row.i64(0)) scores[static_cast<size_t>(at - kept.begin())] = row.real(1);
        });
        if (!s) return base::Fail(s.error());
      }
      std::vector<ScoredRow> out;
      out.reserve(hits.size());
      for (auto [place, id] : hits) {
        auto at = std::lower_bound(kept.begin(), kept.end(), id);
        out.push_back({id, scores[static_cast<size_t>(at - kept.begin())]});
      }
      return std::optional(std::move(out));
    }
    if (!many && found * largest < 2 * n * k) return std::optional<std::vector<ScoredRow>>();
    int64_t grow = std::min<int64_t>(16, std::max<int64_t>(2, (2 * n + std::max<int64_t>(found, 1) - 1) / std::max<int64_t>(found, 1)));
    expected = found * grow;
    k *= grow;
  }
}

// What kNewestBelowTopSQL and kNewerBelowSQL tell, from the rows' date
// order.
bool orderBelowTop(const DateOrder& order, int64_t n) {
  int64_t top = order.largest;
  if (!order.ids.empty() && order.ids[0] < top - n) return true;
  return n > 0 && order.ids.size() >= static_cast<size_t>(n) && order.ids[static_cast<size_t>(n - 1)] < top - 4 * n;
}

bool orderNewerBelow(const DateOrder& order, int64_t date, int64_t id) {
  for (size_t i = 0; i < order.ids.size() && order.dates[i] > date; ++i) {
    if (order.ids[i] < id) return true;
  }
  return false;
}

// The hits among the store's newest rows by date, about kHitWindow of
// them: the date the rows are newer than and those rows' hits, ascending.
struct Window {
  int64_t date = 0;
  std::vector<int64_t> hits;
};

base::Result<Window> hitWindow(sql::Conn& c, const DateOrder* order, const std::string& match) {
  int64_t k = kHitWindow;
  for (int round = 0;; ++round) {
    auto dated = newestDated(c, order, k);
    if (!dated) return base::Fail(dated.error());
    const std::vector<std::pair<int64_t, int64_t>>& rows = *dated;  // date, id
    bool whole = static_cast<int64_t>(rows.size()) < k;
    // Rows sharing the oldest date may go on past those read.
    Window w;
    w.date = rows.empty() ? 0 : whole ? rows.back().first - 1 : rows.back().first;
    std::vector<int64_t> ids;
    for (auto [date, id] : rows) {
      if (date > w.date) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    auto among = matchesAmong(c, match, ids);
    if (!among) return base::Fail(among.error());
    w.hits = std::move(*among);
    int64_t found = static_cast<int64_t>(w.hits.size());
    if (whole || round == 1 || 2 * found >= kHitWindow) return w;
    k *= std::min<int64_t>(16, (kHitWindow + std::max<int64_t>(found, 1) - 1) / std::max<int64_t>(found, 1));
  }
}

// The matches of a search, read once: for words that match much of the
// mail the hits among the newest rows (for the Window hit test);
// otherwise every matching row (searchHits reads them without their
// copies, which the Listed hit test needs added). Neither for other views.
struct Hits {
  std::optional<Window> window;
  std::optional<std::vector<int64_t>> rows;
};

base::Result<Hits> searchHits(sql::Conn& c, const store::View& v, const DateOrder* order = nullptr) {
  if (v.Query.empty()) return Hits{};
  Query q = ParseQuery(v.Query);
  std::string match = oneExpression(q) ? narrowMatch(c, q.TextMatch()) : "";
  if (match.empty()) return Hits{};
  auto rows = largestMessageID(c);
  if (!rows) return base::Fail(rows.error());
  // One pass over the index serves both answers: a phrase is costly to
  // evaluate, and counting its matches first doubled that.
  int64_t broad = std::max<int64_t>(kHitWindow, *rows / 8);
  std::vector<int64_t> newest;
  {
    auto st = c.query("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? ORDER BY rowid DESC LIMIT ?", match,
                      broad);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) { newest.push_back(row.i64(0)); });
    if (!s) return base::Fail(s.error());
  }
  Hits out;
  if (static_cast<int64_t>(newest.size()) >= broad) {
    auto w = hitWindow(c, order, match);
    if (!w) return base::Fail(w.error());
    out.window = std::move(*w);
    return out;
  }
  out.rows = std::move(newest);
  return out;
}

// The hits with every copy of them, as the Listed hit test binds them.
base::Result<Hits> withCopies(sql::Conn& c, Hits hits) {
  if (!hits.rows) return hits;
  auto all = withCopies(c, *hits.rows);
  if (!all) return base::Fail(all.error());
  hits.rows = std::move(*all);
  return hits;
}

// The view's condition with its search text, read on c: for words that
// match much of the mail in the given broad mode, otherwise with the hit
// set read once and bound as a list (the walk of a page may run more than
// once, and each would build it again).
base::Result<Cond> searchCond(sql::Conn& c, std::vector<Cond> kind, const store::View& view, HitTest broad,
                              const Hits& hits) {
  if (hits.window) {
    return narrowCond(c, viewCond(std::move(kind), view, broad, true, hits.window->date, idsJSON(hits.window->hits)));
  }
  if (hits.rows) return narrowCond(c, viewCond(std::move(kind), view, HitTest::Listed, true, 0, idsJSON(*hits.rows)));
  return narrowCond(c, viewCond(std::move(kind), view, HitTest::Materialize, true, 0));
}

base::Result<Cond> searchCond(sql::Conn& c, std::vector<Cond> kind, const store::View& view, HitTest broad) {
  auto hits = searchHits(c, view);
  if (!hits) return base::Fail(hits.error());
  auto listed = withCopies(c, std::move(*hits));
  if (!listed) return base::Fail(listed.error());
  return searchCond(c, std::move(kind), view, broad, *listed);
}

// The rows of the threads that match, with every copy of them: hits holds
// the matches among the ids of newest (both ascending), other rows are
// looked up in the index.
base::Result<std::vector<int64_t>> hitsInThreads(sql::Conn& c, const std::string& match,
                                                 const std::vector<int64_t>& newest, const std::vector<int64_t>& hits,
                                                 const std::vector<int64_t>& threads) {
  std::vector<int64_t> in, other;
  {
    auto st = c.query(kRowsOfThreadsSQL, idsJSON(threads));
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      int64_t id = row.i64(1);
      if (!std::binary_search(newest.begin(), newest.end(), id)) {
        other.push_back(id);
      } else if (std::binary_search(hits.begin(), hits.end(), id)) {
        in.push_back(id);
      }
    });
    if (!s) return base::Fail(s.error());
  }
  if (!other.empty()) {
    std::sort(other.begin(), other.end());
    other.erase(std::unique(other.begin(), other.end()), other.end());
    auto found = matchesAmong(c, match, other);
    if (!found) return base::Fail(found.error());
    in.insert(in.end(), found->begin(), found->end());
  }
  return withCopies(c, in);
}

// The threads of the newest n conversations among the store's newest k rows
// that are listed in hits (the matching rows, without their copies) and
// have a copy meeting rest (the view without its positive text), as
// pageThreads gives them; incomplete when k rows end before the page's
// boundary, so that older rows could still belong to the page. Copies
// share their date, so a row of the view that matches through a copy is
// met at its own place in the walk.
struct Bounded {
  std::vector<int64_t> threads;
  bool complete = false;
};

base::Result<Bounded> boundedPageThreads(sql::Conn& c, const Cond& rest, const std::string& hits, int n, int64_t k) {
  auto st = c.prepare(boundedWalkSQL(rest.sql));
  if (!st) return base::Fail(st.error());
  st->bind(1, hits);
  st->bind(bindArgs(*st, rest.args, 2), k);
  Bounded out;
  std::unordered_set<int64_t> seen;
  bool boundary = false;
  int64_t bound = 0, rows = 0;
  while (true) {
    auto more = st->step();
    if (!more) return base::Fail(more.error());
    if (!*more) break;
    ++rows;
    int64_t d = st->i64(0);
    // Rows come by date, hits or not: one older than the boundary closes
    // the page.
    if (boundary && d < bound) {
      out.complete = true;
      return out;
    }
    if (st->isNull(1)) continue;
    int64_t t = st->i64(1);
    if (seen.insert(t).second) {
      out.threads.push_back(t);
      if (!boundary && static_cast<int>(out.threads.size()) == n) {
        boundary = true;
        bound = d;
      }
    }
  }
  out.complete = rows < k;
  return out;
}

// The same from the rows' date order, over its first rows (min(k, the
// rows there are)) of which hits lists the matches: only the hits are
// walked, newest first, and looked up in growing batches until the page's
// boundary is passed. A row without copies is its own copy meeting rest
// or none: only rows marked as having copies seek the copy index.
std::string hitThreadsSQL(std::string_view cond) {
  return "SELECT j.value, (SELECT m.thread_id FROM messages x CROSS JOIN messages m INDEXED BY "
         "messages_copy_identity ON " +
         copyIdentity("m", "x") + " AND (m.id = x.id OR x.message_id <> '') JOIN folders f ON f.id = m.folder_id " +
         "WHERE x.id = j.value AND " + std::string(cond) + ") FROM json_each(?) j";
}

base::Result<Bounded> orderedPageThreads(sql::Conn& c, const Cond& rest, const DateOrder& order, size_t rows,
                                         const std::vector<int64_t>& hits, int n, int64_t k) {
  // The newest rows are the order's first ones: a hit's place is found
  // by id among them.
  std::vector<std::pair<int64_t, uint32_t>> byID;  // id, place
  byID.reserve(rows);
  for (size_t i = 0; i < rows; ++i) byID.emplace_back(order.ids[i], static_cast<uint32_t>(i));
  std::sort(byID.begin(), byID.end());
  std::vector<uint32_t> places;
  places.reserve(hits.size());
  for (int64_t id : hits) {
    auto at = std::lower_bound(byID.begin(), byID.end(), std::pair<int64_t, uint32_t>(id, 0));
    if (at != byID.end() && at->first == id) places.push_back(at->second);
  }
  std::sort(places.begin(), places.end());
  auto look = c.prepare(rankRowsSQL(rest.sql));
  if (!look) return base::Fail(look.error());
  auto st = c.prepare(hitThreadsSQL(rest.sql));
  if (!st) return base::Fail(st.error());
  Bounded out;
  std::unordered_set<int64_t> seen;
  bool boundary = false;
  int64_t bound = 0;
  std::unordered_map<int64_t, int64_t> threadOf;
  for (size_t from = 0, batch = std::max<size_t>(64, static_cast<size_t>(n)); from < places.size(); batch *= 2) {
    size_t to = std::min(places.size(), from + batch);
    std::vector<int64_t> ids;
    for (size_t i = from; i < to; ++i) ids.push_back(order.ids[places[i]]);
    threadOf.clear();
    std::vector<int64_t> copied;
    look->reset();
    look->bind(bindArgs(*look, rest.args), idsJSON(ids));
    auto s = look->each([&](sql::Stmt& row) {
      if (row.boolean(3)) {
        copied.push_back(row.i64(1));
      } else if (row.boolean(4)) {
        threadOf.emplace(row.i64(1), row.i64(0));
      }
    });
    if (!s) return base::Fail(s.error());
    if (!copied.empty()) {
      st->reset();
      st->bind(bindArgs(*st, rest.args), idsJSON(copied));
      s = st->each([&](sql::Stmt& row) {
        if (!row.isNull(1)) threadOf.emplace(row.i64(0), row.i64(1));
      });
      if (!s) return base::Fail(s.error());
    }
    for (size_t i = from; i < to; ++i) {
      int64_t d = order.dates[places[i]];
      if (boundary && d < bound) {
        out.complete = true;
        return out;
      }
      auto it = threadOf.find(order.ids[places[i]]);
      if (it == threadOf.end()) continue;
      if (seen.insert(it->second).second) {
        out.threads.push_back(it->second);
        if (!boundary && static_cast<int>(out.threads.size()) == n) {
          boundary = true;
          bound = d;
        }
      }
    }
    from = to;
  }
  // A row older than the boundary among the rows that are not hits.
  if (boundary && rows > 0 && order.dates[rows - 1] < bound) {
    out.complete = true;
    return out;
  }
  out.complete = static_cast<int64_t>(rows) < k;
  return out;
}

}  // namespace

// The longest page walked from the store's newest rows.
constexpr int kNewestPageLimit = 200;

// The page of a search from the store's newest rows (see Threads); nullopt
// when they do not reach the page's end.
base::Result<std::optional<std::vector<store::ThreadSummary>>> Store::newestPage(sql::Conn& c,
                                                                                  std::vector<Cond> kind,
                                                                                  const store::View& view,
                                                                                  const std::string& match,
                                                                                  int limit,
                                                                                  const DateOrder* order,
                                                                                  bool unread) const {
  Cond rest = narrowCond(c, viewCond(kind, view, HitTest::Apart, true, 0));
  int64_t k = std::max<int64_t>(256, 8 * static_cast<int64_t>(limit));
  // A view of unread rows walks only the rows it can meet, when the order
  // tells which: most mail has been read.
  DateOrder part;
  // A few rounds: the first starts small, and the hits alone (before the
  // view's other conditions, such as unread) overstate the density.
  for (int round = 0; round < 4; ++round) {
    if (order && unread) part = unreadPart(*order, static_cast<size_t>(k));
    const DateOrder* rows = order && unread ? &part : order;
    std::vector<int64_t> ids;
    if (auto s = newestIDs(c, rows, k, ids); !s) return base::Fail(s.error());
    int64_t newest = static_cast<int64_t>(ids.size());
    std::sort(ids.begin(), ids.end());
    auto among = matchesAmong(c, match, ids);
    if (!among) return base::Fail(among.error());
    std::vector<int64_t> hits = std::move(*among);
    // Fewer hits than the page can fill it only when those rows are all
    // the store's, and fewer than twice as many seldom do in a first
    // round: a conversation holds several of them.
    size_t found = hits.size();
    size_t enough = static_cast<size_t>(limit) * (round == 0 ? 2 : 1);
    if (found >= enough || newest < k) {
      auto walked = rows ? orderedPageThreads(c, rest, *rows, ids.size(), hits, limit, k)
                          : boundedPageThreads(c, rest, idsJSON(hits), limit, k);
      if (!walked) return base::Fail(walked.error());
      found = walked->threads.size();
      if (walked->complete) {
        auto inPage = hitsInThreads(c, match, ids, hits, walked->threads);
        if (!inPage) return base::Fail(inPage.error());
        Hits page;
        page.rows = std::move(*inPage);
        auto cond = searchCond(c, std::move(kind), view, HitTest::Window, page);
        if (!cond) return base::Fail(cond.error());
        auto list = threadPage(c, *cond, limit, walked->threads);
        if (!list) return base::Fail(list.error());
        return std::optional(std::move(*list));
      }
    }
    // Again with rows enough for twice the page at the density met,
    // unless that is far more.
    if (found == 0) break;
    int64_t more =
        k * std::max<int64_t>(2, (2 * static_cast<int64_t>(limit) + static_cast<int64_t>(found) - 1) /
                                     static_cast<int64_t>(found));
    if (more > 16 * k) break;
    k = more;
  }
  return std::optional<std::vector<store::ThreadSummary>>();
}

base::Result<std::vector<Cond>> Store::viewKind(const store::View& v) const {
  std::vector<Cond> parts;
  if (v.Kind == ViewTag) {
    parts.push_back({"m.message_id <> '' AND m.message_id IN (SELECT message_id FROM message_tags WHERE tag_id = ?) "
                     "AND " + std::string(kOutsideBin),
                     {Arg(v.TagID)}});
  } else if (v.Kind == ViewRole) {
    if (v.Role == RoleFlagged) {
      parts.push_back({"m.flagged = 1 AND " + std::string(kOutsideBin), {}});
    } else {
      parts.push_back({"f.role = ?", {Arg(v.Role)}});
    }
    if (v.AccountID != 0) parts.push_back({"m.account_id = ?", {Arg(v.AccountID)}});
  } else if (v.Kind == ViewFilter) {
    auto f = Filter(v.FilterID);
    if (!f) return base::Fail(f.error());
    Cond fc = filterWhere(*f);
    parts.push_back({"f.role = 'inbox' AND " + fc.sql, fc.args});
  } else if (v.Kind == ViewFolder) {
    parts.push_back({"m.folder_id = ?", {Arg(v.FolderID)}});
  } else {
    parts.push_back({std::string(kOutsideBin), {}});
  }
  return parts;
}

base::Result<Cond> Store::viewWhere(const store::View& v, HitTest mode, bool withQuery) const {
  auto kind = viewKind(v);
  if (!kind) return base::Fail(kind.error());
  return viewCond(std::move(*kind), v, mode, withQuery, 0);
}

base::Result<std::vector<int64_t>> Store::pageThreads(sql::Conn& c, const Cond& cond, int n) const {
  // Rows come newest first; a thread's first row carries its newest date,
  // so the n-th new thread met gives the page's boundary. The walk reads a
  // few rows per thread and grows only when the page is not yet complete.
  std::string q = walkSQL(cond.sql);
  for (int64_t want = std::max(64, 4 * n);; want *= 4) {
    auto st = c.prepare(q);
    if (!st) return base::Fail(st.error());
    st->bind(bindArgs(*st, cond.args), want);
    std::vector<int64_t> threads;
    std::unordered_set<int64_t> seen;
    bool boundary = false, done = false;
    int64_t bound = 0, rows = 0;
    while (!done) {
      auto more = st->step();
      if (!more) return base::Fail(more.error());
      if (!*more) break;
      ++rows;
      int64_t t = st->i64(0), d = st->i64(1);
      if (boundary && d < bound) {
        done = true;
        break;
      }
      if (seen.insert(t).second) {
        threads.push_back(t);
        if (!boundary && static_cast<int>(threads.size()) == n) {
          boundary = true;
          bound = d;
        }
      }
    }
    if (done || rows < want) return threads;
  }
}

base::Result<std::vector<store::ThreadSummary>> Store::threadPage(sql::Conn& c, const Cond& cond, int n,
                                                                  const std::vector<int64_t>& threads) const {
  std::vector<store::ThreadSummary> out;
  if (threads.empty() || n <= 0) return out;
  std::vector<int64_t> unique = threads;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  struct Group {
    int64_t latest = 0, date = 0;
    bool any = false, flagged = false, attachments = false;
    std::vector<std::pair<std::string, bool>> keys;  // counting key, unread
  };
  std::unordered_map<int64_t, Group> groups;
  {
    auto st = c.prepare(pageSQL(cond.sql));
    if (!st) return base::Fail(st.error());
    st->bind(1, idsJSON(unique));
    bindArgs(*st, cond.args, 2);
    auto s = st->each([&](sql::Stmt& row) {
      int64_t id = row.i64(0), date = row.i64(2);
      Group& g = groups[row.i64(1)];
      if (!g.any || date > g.date || (date == g.date && id > g.latest)) {
        g.latest = id;
        g.date = date;
        g.any = true;
      }
      g.flagged = g.flagged || row.boolean(4);
      g.attachments = g.attachments || row.boolean(5);
      g.keys.emplace_back(row.text(6), !row.boolean(3));
    });
    if (!s) return base::Fail(s.error());
  }
  struct Entry {
    int64_t thread;
    const Group* g;
  };
  std::vector<Entry> order;
  order.reserve(groups.size());
  for (const auto& [t, g] : groups) order.push_back({t, &g});
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    if (a.g->date != b.g->date) return a.g->date > b.g->date;
    return a.g->latest > b.g->latest;
  });
  if (static_cast<int>(order.size()) > n) order.resize(static_cast<size_t>(n));
  std::vector<int64_t> latest;
  for (const Entry& e : order) latest.push_back(e.g->latest);
  std::unordered_map<int64_t, store::Message> rows;
  {
    auto st = c.query("SELECT " + std::string(kMessageColumns) +
                          " FROM json_each(?) j CROSS JOIN messages m ON m.id = j.value LEFT JOIN folders f ON "
                          "f.id = m.folder_id",
                      idsJSON(latest));
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      store::Message m = scanMessage(row);
      int64_t id = m.ID;
      rows.emplace(id, std::move(m));
    });
    if (!s) return base::Fail(s.error());
  }
  for (const Entry& e : order) {
    auto it = rows.find(e.g->latest);
    if (it == rows.end()) continue;
    std::vector<std::pair<std::string, bool>> keys = e.g->keys;
    std::sort(keys.begin(), keys.end());
    store::ThreadSummary t;
    t.Latest = std::move(it->second);
    for (size_t i = 0; i < keys.size(); ++i) {
      bool first = i == 0 || keys[i].first != keys[i - 1].first;
      if (first) ++t.Count;
      // Sorted by key then unread, a key with an unread row has it last.
      bool last = i + 1 == keys.size() || keys[i + 1].first != keys[i].first;
      if (last && keys[i].second) ++t.Unread;
    }
    t.Flagged = e.g->flagged;
    t.Attachments = e.g->attachments;
    out.push_back(std::move(t));
  }
  if (out.empty()) return out;
  std::unordered_map<int64_t, size_t> at;
  std::vector<int64_t> shown;
  for (size_t i = 0; i < out.size(); ++i) {
    at[out[i].Latest.ThreadID] = i;
    shown.push_back(out[i].Latest.ThreadID);
  }
  // The tags are looked up from whichever side is smaller: every row of the
  // shown threads, or the tagged messages (none in most stores, where the
  // rows' walk was most of a page's time).
  size_t threadRows = 0;
  for (const auto& [t, g] : groups) threadRows += g.keys.size();
  auto tagged = c.integer("SELECT count(*) FROM (SELECT 1 FROM message_tags LIMIT ?)",
                          static_cast<int64_t>(threadRows) + 1);
  if (!tagged) return base::Fail(tagged.error());
  if (*tagged == 0) return out;
  auto st = c.query(static_cast<size_t>(*tagged) <= threadRows
                        ? "SELECT DISTINCT m.thread_id, t.id, t.name, t.color FROM message_tags mt "
                          "JOIN tags t ON t.id = mt.tag_id CROSS JOIN messages m INDEXED BY messages_message_id "
                          "ON m.message_id = mt.message_id WHERE m.message_id <> '' AND m.thread_id IN "
                          "(SELECT value FROM json_each(?)) ORDER BY t.name"
                        : "SELECT DISTINCT m.thread_id, t.id, t.name, t.color FROM json_each(?) j "
                          "CROSS JOIN messages m INDEXED BY messages_thread ON m.thread_id = j.value "
                          "JOIN message_tags mt ON mt.message_id = m.message_id JOIN tags t ON t.id = mt.tag_id "
                          "WHERE m.message_id <> '' ORDER BY t.name",
                    idsJSON(shown));
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    auto it = at.find(row.i64(0));
    if (it != at.end()) out[it->second].Tags.push_back({row.i64(1), row.text(2), row.text(3)});
  });
  if (!s) return base::Fail(s.error());
  return out;
}

namespace {

struct RankedHit {
  int64_t thread, id;
  double score;
  int64_t date;
};

// The scored rows' hits in the given threads, with the copies in the view
// of scored rows that have copies (the mark is on every row of a copy
// set), each under its own thread with the score of the row it copies.
base::Result<std::vector<RankedHit>> hitsOfThreads(sql::Conn& c, const Cond& cond, const std::vector<int64_t>& threads,
                                                   const std::unordered_map<int64_t, double>& scores) {
  std::vector<RankedHit> hits;
  std::unordered_map<int64_t, std::pair<int64_t, int64_t>> marked;  // row with copies: thread, date
  {
    auto st = c.prepare("SELECT m.thread_id, m.id, m.date, m.copied FROM json_each(?) t CROSS JOIN messages m "
                        "INDEXED BY messages_thread ON m.thread_id = t.value JOIN folders f ON f.id = m.folder_id "
                        "WHERE " +
                        idTestsOnly(cond.sql));
    if (!st) return base::Fail(st.error());
    st->bind(1, idsJSON(threads));
    bindArgs(*st, cond.args, 2);
    auto s = st->each([&](sql::Stmt& row) {
      int64_t t = row.i64(0), id = row.i64(1), date = row.i64(2);
      if (auto it = scores.find(id); it != scores.end()) hits.push_back({t, id, it->second, date});
      if (row.boolean(3)) marked.emplace(id, std::pair(t, date));
    });
    if (!s) return base::Fail(s.error());
  }
  if (marked.empty()) return hits;
  std::vector<int64_t> ids;
  for (const auto& [id, at] : marked) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  auto st = c.query("SELECT x.id, o.id FROM json_each(?) j CROSS JOIN messages x ON x.id = j.value "
                    "CROSS JOIN messages o INDEXED BY messages_copy_identity ON " +
                        otherCopyOf("o", "x") + " WHERE o.copied = 1",
                    idsJSON(ids));
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    auto it = scores.find(row.i64(1));
    if (it == scores.end()) return;
    auto [t, date] = marked[row.i64(0)];
    hits.push_back({t, row.i64(0), it->second, date});
  });
  if (!s) return base::Fail(s.error());
  return hits;
}

// Enough hits in the view of the scored rows to rank the best n threads
// exactly. The rows are looked up best score first, a batch at a time
// (never ending one between equal scores): once n threads are met, every
// thread not met scores worse than they do, and only the met threads as
// good as the nth need their whole hit list and newest hit, read from
// their own rows.
base::Result<std::vector<RankedHit>> bestHits(sql::Conn& c, const Cond& cond, std::vector<ScoredRow> rows, int n) {
  constexpr size_t kBatch = 64, kMostThreads = 32;
  std::vector<RankedHit> hits;
  if (n <= 0) return hits;
  std::stable_sort(rows.begin(), rows.end(), [](const ScoredRow& a, const ScoredRow& b) { return a.score < b.score; });
  std::unordered_map<int64_t, double> scores;
  for (const ScoredRow& r : rows) scores.emplace(r.id, r.score);
  auto look = c.prepare(rankRowsSQL(cond.sql));
  if (!look) return base::Fail(look.error());
  auto copies = c.prepare(rankCopiesSQL(cond.sql));
  if (!copies) return base::Fail(copies.error());
  std::unordered_map<int64_t, double> best;  // of each thread met
  bool settle = true;
  for (size_t done = 0; done < rows.size();) {
    size_t end = std::min(rows.size(), done + kBatch);
    while (end < rows.size() && rows[end].score == rows[end - 1].score) ++end;
    if (!settle) end = rows.size();
    std::vector<int64_t> ids, copied;
    for (size_t i = done; i < end; ++i) ids.push_back(rows[i].id);
    std::sort(ids.begin(), ids.end());
    size_t from = hits.size();
    look->reset();
    look->bind(bindArgs(*look, cond.args), idsJSON(ids));
    auto s = look->each([&](sql::Stmt& row) {
      int64_t id = row.i64(1);
      if (row.boolean(4)) hits.push_back({row.i64(0), id, scores[id], row.i64(2)});
      if (row.boolean(3)) copied.push_back(id);
    });
    if (!s) return base::Fail(s.error());
    if (!copied.empty()) {
      std::sort(copied.begin(), copied.end());
      copies->reset();
      copies->bind(1, idsJSON(copied));
      bindArgs(*copies, cond.args, 2);
      s = copies->each(
          [&](sql::Stmt& row) { hits.push_back({row.i64(1), row.i64(2), scores[row.i64(0)], row.i64(3)}); });
      if (!s) return base::Fail(s.error());
    }
    done = end;
    if (done == rows.size() || !settle) break;
    for (size_t i = from; i < hits.size(); ++i) {
      auto [it, fresh] = best.try_emplace(hits[i].thread, hits[i].score);
      if (!fresh) it->second = std::min(it->second, hits[i].score);
    }
    if (best.size() < static_cast<size_t>(n)) continue;
    std::vector<double> order;
    for (const auto& [t, score] : best) order.push_back(score);
    std::nth_element(order.begin(), order.begin() + (n - 1), order.end());
    double nth = order[static_cast<size_t>(n - 1)];
    std::vector<int64_t> threads;
    for (const auto& [t, score] : best) {
      if (score <= nth) threads.push_back(t);
    }
    // Many threads as good as the nth: reading the rest costs less.
    if (threads.size() > kMostThreads) {
      settle = false;
      continue;
    }
    std::sort(threads.begin(), threads.end());
    return hitsOfThreads(c, cond, threads, scores);
  }
  return hits;
}

}  // namespace

base::Result<Store::Ranked> Store::rankedThreads(sql::Conn& c, const Cond& cond, const std::string& match, int n,
                                                 const DateOrder* order) const {
  // Only the newest kRankedRows matching rows are scored, and each is
  // read once with whether it meets the view and has copies. The hits in
  // the view are gathered by conversation at the end: most hold one, and
  // a map of conversations with a list each cost more than the rest of
  // the bookkeeping.
  struct Hit {
    int64_t thread, id;
    double score;
    int64_t date;
  };
  std::vector<Hit> hits;
  auto add = [&](int64_t t, int64_t id, double score, int64_t date) { hits.push_back({t, id, score, date}); };
  std::unordered_map<int64_t, double> copied;  // scored rows that have copies
  int64_t scored = 0, oldest = 0, lowest = 0;
  auto take = [&](int64_t t, int64_t id, double score, int64_t date, bool hasCopies, bool inView) {
    if (inView) add(t, id, score, date);
    if (hasCopies) copied.emplace(id, score);
    oldest = scored == 0 ? date : std::min(oldest, date);
    lowest = scored == 0 ? id : std::min(lowest, id);
    ++scored;
  };
  // With fewer matches every one is scored, otherwise the newest by date.
  // The highest ids are the newest rows only where ids follow dates (a
  // first sync stores the newest mail first): where the newest row lies
  // far below the highest id, or the thousandth newest far below the
  // thousandth highest (new mail on top of such a store), the newest
  // matches by date are scored at once, unless they turn out to be few.
  auto against = order ? base::Result<int64_t>(orderBelowTop(*order, kRankedRows))
                       : c.integer(kNewestBelowTopSQL, static_cast<int64_t>(kRankedRows));
  if (!against) return base::Fail(against.error());
  std::optional<std::vector<ScoredRow>> newest;
  if (*against) {
    auto got = newestScored(c, order, match, kRankedRows, false);
    if (!got) return base::Fail(got.error());
    newest = std::move(*got);
  }
  if (!newest) {
    auto st = c.prepare(rankSQL(cond.sql, onePhrase(match)));
    if (!st) return base::Fail(st.error());
    st->bind(1, match);
    st->bind(2, kRankedRows);
    bindArgs(*st, cond.args, 3);
    auto s = st->each([&](sql::Stmt& row) {
      take(row.i64(0), row.i64(1), row.real(2), row.i64(3), row.boolean(4), row.boolean(5));
    });
    if (!s) return base::Fail(s.error());
    // A row dated after the oldest scored one with an id below the lowest
    // tells that ids do not follow dates further down.
    if (scored == kRankedRows) {
      bool newer = *against != 0;
      if (!newer && order) {
        newer = orderNewerBelow(*order, oldest, lowest);
      } else if (!newer) {
        std::optional<bool> kept;
        {
          std::lock_guard lock(datedMu_);
          auto below = newerBelow(c, dated_, oldest, lowest);
          if (!below) return base::Fail(below.error());
          kept = *below;
        }
        if (!kept) {
          auto below = c.integer(kNewerBelowSQL, oldest, lowest);
          if (!below) return base::Fail(below.error());
          kept = *below != 0;
        }
        newer = *kept;
      }
      if (newer) {
        auto got = newestScored(c, order, match, kRankedRows, true);
        if (!got) return base::Fail(got.error());
        newest = std::move(*got);
        hits.clear();
        copied.clear();
      }
    }
  }
  if (newest && !newest->empty()) {
    auto got = bestHits(c, cond, std::move(*newest), n);
    if (!got) return base::Fail(got.error());
    for (const RankedHit& h : *got) add(h.thread, h.id, h.score, h.date);
  }
  if (!copied.empty()) {
    std::vector<int64_t> ids;
    for (const auto& [id, score] : copied) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    auto st = c.prepare(rankCopiesSQL(cond.sql));
    if (!st) return base::Fail(st.error());
    st->bind(1, idsJSON(ids));
    bindArgs(*st, cond.args, 2);
    auto s = st->each([&](sql::Stmt& row) { add(row.i64(1), row.i64(2), copied[row.i64(0)], row.i64(3)); });
    if (!s) return base::Fail(s.error());
  }
  // By conversation, each one's hits in the order met.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.thread < b.thread; });
  struct Thread {
    int64_t id;
    double best;
    int64_t newest;
    size_t from, to;  // its hits
  };
  std::vector<Thread> byThread;
  for (size_t i = 0; i < hits.size(); ++i) {
    const Hit& h = hits[i];
    if (byThread.empty() || byThread.back().id != h.thread) {
      byThread.push_back({h.thread, h.score, h.date, i, i + 1});
      continue;
    }
    Thread& t = byThread.back();
    t.best = std::min(t.best, h.score);
    t.newest = std::max(t.newest, h.date);
    t.to = i + 1;
  }
  size_t shown = std::min(byThread.size(), static_cast<size_t>(std::max(n, 0)));
  std::partial_sort(byThread.begin(), byThread.begin() + static_cast<std::ptrdiff_t>(shown), byThread.end(),
                    [](const Thread& a, const Thread& b) {
                      if (a.best != b.best) return a.best < b.best;
                      if (a.newest != b.newest) return a.newest > b.newest;
                      return a.id > b.id;
                    });
  Ranked out;
  for (size_t i = 0; i < shown; ++i) {
    out.threads.push_back(byThread[i].id);
    for (size_t k = byThread[i].from; k < byThread[i].to; ++k) out.hits.push_back(hits[k].id);
  }
  return out;
}

base::Result<std::vector<store::ThreadSummary>> Store::rankedPage(sql::Conn& c, const Cond& cond, const Ranked& ranked,
                                                                  bool narrow) const {
  Cond page = cond;
  if (narrow) {
    page = joinConds({cond, Cond{std::string(kListedIDs), {Arg(idsJSON(ranked.hits))}}}, " AND ",
                     true);
  }
  auto list = threadPage(c, page, static_cast<int>(ranked.threads.size()), ranked.threads);
  if (!list) return base::Fail(list.error());
  std::unordered_map<int64_t, size_t> rank;
  for (size_t i = 0; i < ranked.threads.size(); ++i) rank[ranked.threads[i]] = i;
  std::stable_sort(list->begin(), list->end(), [&](const store::ThreadSummary& a, const store::ThreadSummary& b) {
    return rank[a.Latest.ThreadID] < rank[b.Latest.ThreadID];
  });
  return list;
}

base::Result<std::map<int64_t, std::string>> Store::fragments(sql::Conn& c, const std::vector<int64_t>& ids,
                                                              const std::string& match) const {
  std::map<int64_t, std::string> out;
  // Each asked id with every row of its copy set: only the holder carries
  // the body's words.
  std::unordered_map<int64_t, std::vector<int64_t>> askedBy;
  std::vector<int64_t> rows;
  {
    auto st = c.query(std::string("SELECT x.id, c.id FROM json_each(?) r CROSS JOIN messages x ON x.id = r.value "
                                  "CROSS JOIN messages c INDEXED BY messages_copy_identity ON ") +
                          std::string(kCopyOf),
                      idsJSON(ids));
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      askedBy[row.i64(1)].push_back(row.i64(0));
      rows.push_back(row.i64(1));
    });
    if (!s) return base::Fail(s.error());
  }
  if (rows.empty()) return out;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // A range reads every match in it: ids far apart (the best-ranked rows
  // lie anywhere in the index) are read in runs of ids close together.
  constexpr int64_t kRunGap = 256;
  for (size_t from = 0, i = 1; i <= rows.size(); ++i) {
    if (i < rows.size() && rows[i] - rows[i - 1] <= kRunGap) continue;
    std::vector<int64_t> run(rows.begin() + static_cast<std::ptrdiff_t>(from),
                             rows.begin() + static_cast<std::ptrdiff_t>(i));
    from = i;
    auto st = c.query(kFragmentSQL, match, run.front(), run.back(), idsJSON(run));
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      std::string f = cutFragment(row.text(1));
      if (f.empty()) return;
      for (int64_t asked : askedBy[row.i64(0)]) out.try_emplace(asked, f);
    });
    if (!s) return base::Fail(s.error());
  }
  return out;
}

base::Result<std::vector<store::ThreadSummary>> Store::Threads(const base::Context& ctx, const store::View& view,
                                                               int limit) const {
  if (limit <= 0) return std::vector<store::ThreadSummary>{};
  // The kind first: a filter view reads its filter through a reader.
  auto kind = viewKind(view);
  if (!kind) return base::Fail(kind.error());
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  // Most searches fill their page from the store's newest rows: those are
  // read from the date index, with the hits among them (FTS5 reads its
  // lists over the ranges of their ids), and only the hits of the page's
  // conversations are joined with their copies (copies share their date
  // and conversation). Otherwise the hit set is built whole, which costs
  // in proportion to its size; when the words match a large share of the
  // rows, the page fills from the newest matches after a few hundred rows.
  // A long page (the list's thousand conversations) reads about as many
  // rows either way and looks each hit up only once on the hit list.
  Query q = ParseQuery(view.Query);
  std::string match = oneExpression(q) && limit <= kNewestPageLimit ? narrowMatch(**r, q.TextMatch()) : "";
  auto list = [&](const DateOrder* order) -> base::Result<std::vector<store::ThreadSummary>> {
    if (!match.empty()) {
      auto page = newestPage(**r, *kind, view, match, limit, order, onlyUnread(view, q));
      if (!page) return base::Fail(page.error());
      if (*page) return std::move(**page);
    }
    auto hits = searchHits(**r, view, order);
    if (!hits) return base::Fail(hits.error());
    auto full = withCopies(**r, std::move(*hits));
    if (!full) return base::Fail(full.error());
    auto cond = searchCond(**r, std::move(*kind), view, HitTest::Window, *full);
    if (!cond) return base::Fail(cond.error());
    auto threads = pageThreads(**r, *cond, limit);
    if (!threads) return base::Fail(threads.error());
    return threadPage(**r, *cond, limit, *threads);
  };
  if (view.Query.empty()) return list(nullptr);
  std::vector<store::ThreadSummary> out;
  auto s = withDateOrder(**r, [&](const DateOrder* order) -> base::Status {
    auto got = list(order);
    if (!got) return base::Fail(got.error());
    out = std::move(*got);
    return {};
  });
  if (!s) return base::Fail(s.error());
  return out;
}

namespace {

// The conversations of a view with the positive text of its search tested
// here against every match, read once: a word in much of the mail would
// otherwise be looked up for every row of the view. Copies of one message
// share its conversation (threading joins them by Message-ID), so a row
// that matches only through a copy needs looking at only in a conversation
// that holds a match outside the view and none inside.
base::Result<int64_t> countApart(sql::Conn& c, const Cond& rest, const std::vector<int64_t>& matches,
                                 int64_t rows, bool unread) {
  // Flat tables by row id (thread ids are row ids too); rows stored while
  // this runs may lie past the end.
  size_t size = static_cast<size_t>(std::max<int64_t>(rows, 0)) + 1;
  auto slot = [](auto& table, int64_t id) -> auto& {
    size_t at = static_cast<size_t>(std::max<int64_t>(id, 0));
    if (at >= table.size()) table.resize(at + 1);
    return table[at];
  };
  std::vector<uint8_t> hit(size), inView(size);
  for (int64_t id : matches) slot(hit, id) = 1;
  enum : uint8_t { kAbsent, kOpen, kCounted };
  std::vector<uint8_t> thread(size);
  std::vector<int64_t> threadOf(size);  // view rows that do not match themselves
  int64_t counted = 0;
  {
    auto st = c.prepare(viewRowsSQL(rest.sql, unread));
    if (!st) return base::Fail(st.error());
    bindArgs(*st, rest.args);
    auto s = st->each([&](sql::Stmt& row) {
      int64_t id = row.i64(0), t = row.i64(1);
      slot(inView, id) = 1;
      uint8_t& state = slot(thread, t);
      if (slot(hit, id)) {
        if (state != kCounted) ++counted;
        state = kCounted;
      } else {
        if (state == kAbsent) state = kOpen;
        slot(threadOf, id) = t;
      }
    });
    if (!s) return base::Fail(s.error());
  }
  std::vector<int64_t> open, outside;
  for (size_t t = 0; t < thread.size(); ++t) {
    if (thread[t] == kOpen) open.push_back(static_cast<int64_t>(t));
  }
  if (open.empty()) return counted;
  for (int64_t id : matches) {
    if (!slot(inView, id)) outside.push_back(id);
  }
  if (outside.empty()) return counted;
  // The matches outside the view that lie in an open conversation and
  // have copies, found the cheapest way: a seek per match, a seek per
  // conversation, or one pass over the rows that have copies (most rows
  // have none).
  std::vector<int64_t> sources;
  auto keep = [&](sql::Stmt& row) {
    int64_t t = row.i64(0), id = row.i64(1);
    if (slot(thread, t) == kOpen && slot(hit, id) && !slot(inView, id)) sources.push_back(id);
  };
  double perMatch = 2.0 * static_cast<double>(outside.size()), perThread = static_cast<double>(open.size());
  double whole = 0.1 * static_cast<double>(std::max<int64_t>(rows, 0));
  base::Status s;
  if (perMatch <= perThread && perMatch <= whole) {
    auto st = c.query(kThreadsOfListedSQL, idsJSON(outside));
    if (!st) return base::Fail(st.error());
    s = st->each(keep);
  } else if (perThread <= whole) {
    auto st = c.query(kRowsOfThreadsSQL, idsJSON(open));
    if (!st) return base::Fail(st.error());
    s = st->each(keep);
  } else {
    auto st = c.query(kCopiedThreadsSQL);
    if (!st) return base::Fail(st.error());
    s = st->each(keep);
  }
  if (!s) return base::Fail(s.error());
  if (sources.empty()) return counted;
  auto st = c.query(kOtherCopiesOfListedSQL, idsJSON(sources));
  if (!st) return base::Fail(st.error());
  s = st->each([&](sql::Stmt& row) {
    int64_t id = row.i64(0);
    if (!slot(inView, id) || slot(hit, id)) return;
    uint8_t& state = slot(thread, slot(threadOf, id));
    if (state == kOpen) ++counted;
    state = kCounted;
  });
  if (!s) return base::Fail(s.error());
  return counted;
}

}  // namespace

base::Result<int64_t> Store::CountThreads(const base::Context& ctx, const store::View& view) const {
  auto kind = viewKind(view);
  if (!kind) return base::Fail(kind.error());
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  sql::Conn& c = **r;
  Query q = ParseQuery(view.Query);
  std::string match = oneExpression(q) ? narrowMatch(c, q.TextMatch()) : "";
  std::optional<Cond> cond;
  if (!match.empty()) {
    if (auto folders = layoutFolders(view)) {
      std::lock_guard lock(layoutMu_);
      auto n = countFromLayout(c, layout_, *folders, match);
      if (!n) return base::Fail(n.error());
      if (*n) return **n;
    }
    auto found = matchRows(c, match);
    if (!found) return base::Fail(found.error());
    std::vector<int64_t> matches = std::move(*found);
    auto rows = largestMessageID(c);
    if (!rows) return base::Fail(rows.error());
    // Joining few matches with their copies costs less than reading the
    // whole view.
    if (static_cast<int64_t>(matches.size()) * 16 >= *rows && matches.size() >= static_cast<size_t>(kHitWindow)) {
      return countApart(c, narrowCond(c, viewCond(std::move(*kind), view, HitTest::Apart, true, 0)), matches, *rows,
                        onlyUnread(view, q));
    }
    // The matches in the view give their conversations; only the others
    // are joined with their copies (copies share their conversation).
    Cond rest = narrowCond(c, viewCond(std::move(*kind), view, HitTest::Apart, true, 0));
    std::unordered_set<int64_t> threads, inView;
    auto own = c.prepare(matchesInViewSQL(rest.sql));
    if (!own) return base::Fail(own.error());
    own->bind(1, idsJSON(matches));
    bindArgs(*own, rest.args, 2);
    auto s = own->each([&](sql::Stmt& row) {
      inView.insert(row.i64(0));
      threads.insert(row.i64(1));
    });
    if (!s) return base::Fail(s.error());
    std::vector<int64_t> outside;
    for (int64_t id : matches) {
      if (!inView.count(id)) outside.push_back(id);
    }
    if (outside.empty()) return static_cast<int64_t>(threads.size());
    auto copies = c.prepare(copiesInViewSQL(rest.sql));
    if (!copies) return base::Fail(copies.error());
    copies->bind(1, idsJSON(outside));
    bindArgs(*copies, rest.args, 2);
    s = copies->each([&](sql::Stmt& row) { threads.insert(row.i64(0)); });
    if (!s) return base::Fail(s.error());
    return static_cast<int64_t>(threads.size());
  } else {
    // A word that matches much of the mail is cheaper to look up row by row
    // than to join with every copy of its matches.
    auto made = searchCond(c, std::move(*kind), view, HitTest::Dense);
    if (!made) return base::Fail(made.error());
    cond = std::move(*made);
  }
  auto st = c.prepare(countThreadsSQL(cond->sql));
  if (!st) return base::Fail(st.error());
  bindArgs(*st, cond->args);
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  return st->i64(0);
}

base::Result<std::vector<store::ThreadSummary>> Store::TopThreads(const base::Context& ctx, const store::View& view,
                                                                  int limit) const {
  Query q = ParseQuery(view.Query);
  std::string match = q.TextMatch();
  if (match.empty() || limit <= 0) return std::vector<store::ThreadSummary>{};
  auto cond = viewWhere(view, HitTest::SkipPositive);
  if (!cond) return base::Fail(cond.error());
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  match = narrowMatch(**r, match);
  *cond = narrowCond(**r, std::move(*cond));
  // The conversations of alternatives show every matching row of the
  // view, not only the scored ones: each row is tested.
  Cond shown = *cond;
  if (!q.Or.empty()) {
    auto tested = viewWhere(view, HitTest::Probe);
    if (!tested) return base::Fail(tested.error());
    shown = narrowCond(**r, std::move(*tested));
  }
  std::vector<store::ThreadSummary> out;
  auto s = withDateOrder(**r, [&](const DateOrder* order) -> base::Status {
    auto ranked = rankedThreads(**r, *cond, match, limit, order);
    if (!ranked) return base::Fail(ranked.error());
    auto page = rankedPage(**r, shown, *ranked, q.Or.empty());
    if (!page) return base::Fail(page.error());
    out = std::move(*page);
    return {};
  });
  if (!s) return base::Fail(s.error());
  return out;
}

base::Result<std::map<int64_t, std::string>> Store::SearchFragments(const base::Context& ctx,
                                                                     const std::vector<int64_t>& ids,
                                                                     std::string_view line) const {
  std::string match = ParseQuery(line).TextMatch();
  if (ids.empty() || match.empty()) return std::map<int64_t, std::string>{};
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  return fragments(**r, ids, narrowMatch(**r, match));
}

base::Result<std::vector<int64_t>> Store::ThreadMessageIDs(int64_t threadID, const store::View& view) const {
  Cond cond{"1", {}};
  if (!view.Kind.empty()) {
    auto c = viewWhere(view, HitTest::Materialize, false);
    if (!c) return base::Fail(c.error());
    cond = std::move(*c);
  }
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->prepare(
      "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.thread_id = ? AND " + cond.sql);
  if (!st) return base::Fail(st.error());
  st->bind(1, threadID);
  bindArgs(*st, cond.args, 2);
  std::vector<int64_t> out;
  auto s = st->each([&](sql::Stmt& row) { out.push_back(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  return out;
}

base::Result<std::vector<int64_t>> Store::UnreadMessageIDs(const store::View& view) const {
  store::View v = view;
  v.Unread = true;
  auto cond = viewWhere(v, HitTest::Materialize);
  if (!cond) return base::Fail(cond.error());
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->prepare(
      "WITH u AS MATERIALIZED (SELECT m.id AS id, m.account_id AS account_id, m.message_id AS message_id "
      "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " +
      cond->sql +
      ") SELECT id FROM u UNION SELECT o.id FROM u CROSS JOIN messages o INDEXED BY messages_copy_identity "
      "ON o.account_id = u.account_id AND o.message_id = u.message_id WHERE u.message_id <> '' AND o.seen = 0");
  if (!st) return base::Fail(st.error());
  bindArgs(*st, cond->args);
  std::vector<int64_t> out;
  auto s = st->each([&](sql::Stmt& row) { out.push_back(row.i64(0)); });
  if (!s) return base::Fail(s.error());
  return out;
}

}  // namespace ostrel::store
