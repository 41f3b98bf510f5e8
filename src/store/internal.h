// Helpers shared by the store's families: value conventions, the standard
// message column list and its reader. Internal to the store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/time.h"
#include "base/wake.h"
#include "mime/address.h"
#include "store/query.h"
#include "store/records.h"
#include "store/sqlite.h"

namespace ostrel::store {

// Unix seconds of t, 0 for the zero time.
inline int64_t unix(base::Time t) { return t.IsZero() ? 0 : t.Unix(); }
// The stored seconds as a local time; 0 gives the zero time.
inline base::Time timeOf(int64_t sec) { return sec == 0 ? base::Time() : base::Time::Unix(sec).Local(); }
inline int b2i(bool b) { return b ? 1 : 0; }

// The JSON text of v, "null" when it cannot be encoded.
template <class T>
std::string mustJSON(const T& v) {
  try {
    base::OrderedJson j = v;
    return base::Dump(j);
  } catch (const std::exception&) {
    return "null";
  }
}
// A JSON array of the ids, for "IN (SELECT value FROM json_each(?))".
std::string idsJSON(const std::vector<int64_t>& ids);
std::string uidsJSON(const std::vector<uint32_t>& uids);

// s with a backslash before every backslash, "%" and "_"; statements name
// "\" as the ESCAPE character.
std::string escapeLike(std::string_view s);

// For each address: its name, a space, its address and a space. The text
// the full-text sender and recipients columns hold.
std::string addressText(const std::vector<mime::Address>& list);

// An address list read from stored JSON; what cannot be read is empty.
std::vector<mime::Address> addressesOf(std::string_view json);
std::vector<std::string> stringsOf(std::string_view json);

// The standard message columns, in order, with the folder's UIDVALIDITY as
// the 24th; for use with kMessageFrom (aliases m and f).
inline constexpr std::string_view kMessageColumns =
    "m.id, m.account_id, m.folder_id, m.uid, m.message_id, m.in_reply_to, m.refs, m.thread_id, "
    "m.subject, m.from_name, m.from_email, m.to_json, m.cc_json, m.date, m.size, m.seen, m.flagged, "
    "m.answered, m.forwarded, m.draft, m.has_attachments, m.snippet, m.body_fetched, "
    "coalesce(f.uidvalidity, 0)";
inline constexpr std::string_view kMessageFrom = "messages m LEFT JOIN folders f ON f.id = m.folder_id";
inline constexpr int kMessageColumnCount = 24;

// Reads the 24 standard columns starting at column first.
Message scanMessage(const sql::Stmt& st, int first = 0);

// "unread" of a folder: the local count, raised to the server's while the
// folder is not wholly stored locally.
int64_t unreadOf(const Folder& f);

// Whether the record still names the same server message (row, folder,
// UID and UIDVALIDITY unchanged).
base::Result<bool> isCurrent(sql::Conn& c, const Message& m);

// Moves the known server unread counts of the listed rows' folders for a
// change of seen to v.
base::Status adjustFolderUnseen(sql::Conn& c, const std::string& idsJson, bool v);

// ---- SQL conditions built from user input ----

// One bound argument of a built condition.
using Arg = std::variant<int64_t, std::string>;

// A condition text with its "?" arguments, left to right.
struct Cond {
  std::string sql;
  std::vector<Arg> args;
};

// Binds args from position first on; returns the next free position.
int bindArgs(sql::Stmt& st, const std::vector<Arg>& args, int first = 1);

// Joins the parts with sep, each in parentheses when wrap is set; "1" (or
// empty when none) handled by the caller.
Cond joinConds(const std::vector<Cond>& parts, std::string_view sep, bool wrap);

// The gallery's listing: named attachments outside trash and junk, one per
// (Message-ID, name, size), newest first, at most limit; extra narrows it.
base::Result<std::vector<AttachmentInfo>> attachments(sql::Conn& c, const Cond& extra, int limit);

// How a query's full-text tests are written. Materialize: the hit set (the
// matching rows and every copy of them) is built once per statement, for
// scans over many rows. Probe: each row asks the index about itself and its
// copies, for statements already narrowed to a few rows. Window: rows dated
// after a floor are looked up in a bound JSON list of the matches among
// them, read beforehand, and older rows are probed; for words that match
// much of the mail, where a walk newest first stays above a floor taken
// about kHitWindow matches down. Dense: the matching ids are built once without their copies and
// each row looks itself up there, then its copies; for scans over many rows
// of a word that matches much of the mail. SkipPositive: the positive text
// is left out, for rows that come from the same MATCH. Listed: the hit set
// was read once beforehand and is bound as a JSON list of ids, for a search
// whose page runs several statements over the same hits. Apart: the
// positive text is left out and tested by the caller against the matches
// it read itself; the negated text is built whole as in Dense.
enum class HitTest { Materialize, Probe, Window, Dense, SkipPositive, Listed, Apart };
inline constexpr int kHitWindow = 4096;

// The condition of a query over "messages m JOIN folders f ON f.id =
// m.folder_id". The empty query gives "1". floor is the Window mode's
// date, listed the JSON list of hits of the Listed and Window modes.
Cond queryWhere(const Query& q, HitTest mode, int64_t floor = 0, std::string_view listed = {});
// The statement of the hit set of an expression: every matching row and
// every copy of one (the Materialize mode's list).
extern const std::string kHitRowsSQL;
// Every copy of the rows of a JSON list of ids, the rows included: the hit
// set of matches read beforehand.
extern const std::string_view kCopiesOfListedSQL;
// The same read from the rows marked as having copies (for a list longer
// than they are), and how many rows are marked, up to a bound.
extern const std::string_view kCopiesOfListedFewCopiedSQL;
extern const std::string_view kCopiedUpToSQL;

// The condition of a saved filter over m: "0" when no condition is usable.
Cond filterWhere(const Filter& f);
// A usable condition of a saved filter: "from", "to" or "subject" and its
// LIKE pattern, its escape character a backslash.
struct FilterPattern {
  std::string field;
  std::string like;
};
std::vector<FilterPattern> filterPatterns(const Filter& f);
// Writes the filter's patterns and counts its unread inbox rows again (in
// the caller's transaction); the same for every stored filter.
base::Status writeFilterPatterns(sql::Conn& c, const Filter& f);
base::Status keepFilterPatterns(sql::Conn& c);

// The counting key of m: its Message-ID, else "id:" and the row id.
inline constexpr std::string_view kCountKey =
    "(CASE WHEN m.message_id <> '' THEN m.message_id ELSE 'id:' || m.id END)";

// Copies of the row aliased x among rows aliased c: same account, non-empty
// Message-ID, sender address and date (a row without Message-ID is only a
// copy of itself).
inline constexpr std::string_view kCopyOf =
    "c.account_id = x.account_id AND c.message_id = x.message_id AND c.from_email = x.from_email "
    "AND c.date = x.date AND (c.id = x.id OR x.message_id <> '')";
// The other copies (aliased copy) of a row (aliased of) marked as having
// copies, whose Message-ID is therefore not empty: the same identity, another
// row.
std::string otherCopyOf(std::string_view copy, std::string_view of);

// Marks the rows of a JSON list of ids (?1) that have another copy, and
// those copies (messages.copied); run by the batch insert after its rows.
inline constexpr std::string_view kMarkCopiesSQL =
    "UPDATE messages SET copied = 1 WHERE copied = 0 AND id IN (SELECT c.id FROM json_each(?1) j "
    "CROSS JOIN messages x ON x.id = j.value CROSS JOIN messages c INDEXED BY messages_copy_identity "
    "ON c.account_id = x.account_id AND c.message_id = x.message_id AND c.from_email = x.from_email "
    "AND c.date = x.date WHERE x.message_id <> '' AND EXISTS (SELECT 1 FROM messages o INDEXED BY "
    "messages_copy_identity WHERE o.account_id = x.account_id AND o.message_id = x.message_id "
    "AND o.from_email = x.from_email AND o.date = x.date AND o.id <> x.id))";
// The statements of the list queries over a view condition (also read by
// their query-plan test): the ordered walk for a page's threads (condition
// arguments, then the row limit), the rows of the listed threads (the
// thread list, the condition's arguments), the bm25 ranking (the
// expression, the row bound, the condition's arguments) and the fragments
// (expression, rowid range, id list).
// A view's rows narrowed to a bound list of ids (a hit set read before).
inline constexpr std::string_view kListedIDs = "m.id IN (SELECT value FROM json_each(?))";
std::string walkSQL(std::string_view cond);
// The walk over the store's newest rows (the JSON list of hits without
// their copies, the condition's arguments, then the row bound): each row's
// date and, when it is listed and a copy of it meets the condition (which
// holds no positive text), that copy's thread.
std::string boundedWalkSQL(std::string_view cond);
std::string pageSQL(std::string_view cond);
// onePhrase: the expression is a single phrase, ranked by phrase_rank (bm25's
// order without its document frequency) instead of bm25.
// Its rows: each scored row's thread, id, score, date, copy mark and
// whether it meets the condition; then the copies of the listed rows (a
// JSON list, then the condition's arguments) that meet it, each with the
// listed row's id, its thread, id and date.
std::string rankSQL(std::string_view cond, bool onePhrase = false);
std::string rankCopiesSQL(std::string_view cond);
// The rank of the rows within a rowid range that match the expression
// (expression, range), and the rows of a JSON list scored before as the
// rank statement gives them, without the score (the condition's
// arguments, then the list).
std::string scoreInRangeSQL(bool onePhrase);
std::string rankRowsSQL(std::string_view cond);
// The conversation count of a view (the condition's arguments).
std::string countThreadsSQL(std::string_view cond);
// The id and thread of the listed rows in the view (the condition without
// its positive text), and the thread of the other copies of the listed
// rows that are in it (both the JSON list, then the condition's arguments).
std::string matchesInViewSQL(std::string_view cond);
std::string copiesInViewSQL(std::string_view cond);
// The id and thread of every row of a view (the condition's arguments),
// for a count that tests the positive text apart; the thread and id of the
// listed rows that have copies (a JSON list of ids), of the rows of the
// listed threads, of every row that has copies; the other copies of the
// listed rows. unread: the view holds unread rows only.
std::string viewRowsSQL(std::string_view cond, bool unread = false);
extern const std::string_view kThreadsOfListedSQL;
extern const std::string_view kRowsOfThreadsSQL;
extern const std::string_view kCopiedThreadsSQL;
extern const std::string_view kOtherCopiesOfListedSQL;
extern const std::string_view kFragmentSQL;
// The id and date of the store's newest rows (at most the number asked),
// newest first; their ids alone (the date's column costs a fifth of a long
// read).
extern const std::string_view kNewestIDsSQL;
extern const std::string_view kNewestRowIDsSQL;
// Whether a row dated after a date has an id below one; whether the
// newest row lies more than a number n of ids below the highest, or the
// n-th newest more than 4n.
extern const std::string_view kNewerBelowSQL;
extern const std::string_view kNewestBelowTopSQL;
// Every row an expression matches, ascending; an expression of one phrase
// (no AND, no OR: onePhrase) is run inside the index by phrase_rows
// (kPhraseRowsSQL: the list pointer, the expression), which hands a broad
// word's rows over at about half the cost of a statement's steps.
bool onePhrase(std::string_view match);
extern const std::string_view kPhraseRowsSQL;
base::Result<std::vector<int64_t>> matchRows(sql::Conn& c, const std::string& match);
// The same into out, whose room is kept from one call to the next.
base::Status matchRows(sql::Conn& c, const std::string& match, std::vector<int64_t>& out);
// The folders of a view that is a set of folders, as a statement of their
// ids with its arguments, when its search has no condition but its
// positive text; nullopt otherwise.
std::optional<Cond> layoutFolders(const store::View& v);
struct RowLayout;
// The conversation count of such a view's search (match, its narrowed
// text) from the layout of the rows, brought up to date first, in one read
// transaction with the matches; nullopt when the layout would be read
// whole for few matches, or its ids do not fit it (counted the usual way).
base::Result<std::optional<int64_t>> countFromLayout(sql::Conn& c, std::shared_ptr<RowLayout>& layout,
                                                     const Cond& folders, const std::string& match);
// Its statements: the first and last change listed; the rows changed since
// one; every row's id, folder and conversation, and the rows marked as
// having copies; the listed rows and the rows above an id with their mark.
extern const std::string_view kChangeBoundsSQL;
extern const std::string_view kChangedSinceSQL;
extern const std::string_view kLayoutRowsSQL;
extern const std::string_view kLayoutCopiedSQL;
extern const std::string_view kLayoutListedSQL;
extern const std::string_view kLayoutAboveSQL;
struct DatedRows;
// Whether a row dated after date has an id below id, as kNewerBelowSQL
// tells, from the rows dated after a floor kept in held: brought up to
// date first, read again when date lies below its floor; nullopt for a
// date found before to have more rows after it than are kept.
base::Result<std::optional<bool>> newerBelow(sql::Conn& c, std::shared_ptr<DatedRows>& held, int64_t date,
                                             int64_t id);
// Its statements: the bounds of the change list and the largest row id,
// with the rows dated after a date, or with the rows changed since a
// change and those above an id.
extern const std::string_view kDatedRowsSQL;
extern const std::string_view kDatedChangesSQL;
// Runs fn in one read transaction on c (fn's statements see one moment);
// its error, else the commit's. The connection is never left inside the
// transaction, though c's context has ended.
base::Status readTx(sql::Conn& c, const std::function<base::Status()>& fn);

// Every message row in date order as the date index gives it (newest
// first, equal dates by id), for the searches that start from the newest
// rows, with each row's read flag and copy mark; 13 bytes a row
// (views_order.cpp).
struct DateOrder {
  static constexpr uint8_t kUnread = 1, kCopied = 2;
  int64_t seq = 0;      // the last change read
  int64_t largest = 0;  // the largest row id there is
  std::vector<uint32_t> ids;
  std::vector<int64_t> dates;  // of ids[i]
  std::vector<uint8_t> marks;  // of ids[i]: kUnread, kCopied
};
// The first rows of order (at most k) that a view of unread rows can meet,
// in order: the unread ones, and the read ones with copies that share their
// date with an unread row with copies (a read row meets such a view only
// through an unread copy, which has its date, and the words may lie in
// either).
DateOrder unreadPart(const DateOrder& order, size_t k);

// Keeps a DateOrder: a thread of its own builds it on a reader after the
// store opens, and again when a search finds it cannot be brought up to
// date (changes dropped from the list, or more than a search should read).
class DateOrderKeeper {
 public:
  // Starts the thread, which builds the order at once on a reader of pool.
  static std::unique_ptr<DateOrderKeeper> Start(sql::Pool* readers);
  ~DateOrderKeeper() { Stop(); }
  // Ends a build under way and the thread; later calls do nothing.
  void Stop();
  // In c's read transaction: the order brought up to date from the change
  // list, so that it describes the rows c reads; null while it is not
  // built or cannot be brought up to date (a build is asked for then).
  base::Result<std::shared_ptr<const DateOrder>> Current(sql::Conn& c);
  // Off, Current gives null (tests compare both ways).
  void Use(bool on);
  // Waits at most most for the order to be built; whether it is.
  bool WaitBuilt(std::chrono::milliseconds most);

 private:
  explicit DateOrderKeeper(sql::Pool* readers) : readers_(readers) {}
  void run();
  void rebuild();  // mu_ held

  sql::Pool* readers_;
  base::Context ctx_;
  base::CancelFunc stop_;
  base::Wake wanted_;
  std::mutex mu_;
  std::condition_variable built_;
  std::shared_ptr<DateOrder> order_;
  bool building_ = false, unfit_ = false, use_ = true;
  std::jthread thread_;
};
class Store;
// The store's keeper; null for an in-memory store.
DateOrderKeeper* dateOrderKeeper(const Store& s);

// The largest message row id, 0 for none.
base::Result<int64_t> largestMessageID(sql::Conn& c);
// The rows within a rowid range that match the expression (expression,
// range).
extern const std::string_view kMatchesInRangeSQL;
// The fixed statements of Counts, in order, and the one of every filter's
// unread count (a column per condition, their arguments in that order).
std::vector<std::string> countSQL();
// The counters kept by triggers on the message rows: the tables and
// triggers; the steps of one row counted in or out, its columns written
// "ROW." (onKeptRow names the row); the unread counters counted again from
// the rows; one filter's (bound id) or every filter's count again.
std::string keptCountsSchemaSQL();
// Counts in the rows a batch has just added (a JSON list of ids as ?1).
std::vector<std::string> keptCountInSQL();
std::vector<std::string> keptCountRowSQL();
std::string onKeptRow(std::string sql, std::string_view row);
std::vector<std::string> keptUnreadRebuildSQL();
std::string filterRecountSQL(bool one);
// The migration that makes the kept counters and counts them from the rows.
base::Status keepCounts(sql::Conn& c);
// Every folder (of the bound account, 0 for all) with its unread and stored
// rows, in list order; a folder's stored rows.
std::string folderListSQL();
// The offline download's next rows without a body in a folder, older than
// a point (date, row id).
const std::string& unfetchedBeforeSQL();
inline constexpr std::string_view kCountUIDsSQL =
    "SELECT coalesce((SELECT total FROM folder_counts WHERE folder_id = ?), 0)";

// A prefix longer than the index's prefix lengths makes FTS5 merge every
// word it covers into one list, again at each use. When the index holds no
// longer word with that prefix, the exact word matches the same rows with
// the same scores and marks, and is read incrementally. Only plain ASCII
// words are tried: their folded form is known without the tokenizer.
std::string narrowMatch(sql::Conn& c, const std::string& match);
// The index's word list that narrowMatch reads. Readers create it before
// they turn query-only, which would refuse even a temporary table.
inline constexpr std::string_view kTermsTableSQL =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.messages_fts_terms USING fts5vocab(main, messages_fts, instance)";
// The condition with every expression bound after "MATCH ?" narrowed so.
Cond narrowCond(sql::Conn& c, Cond cond);

// Cuts the highlighted fragment shown under a search result (U+0002 and
// U+0003 around matches); "" when the text holds no match.
std::string cutFragment(std::string_view highlighted);

}  // namespace ostrel::store
