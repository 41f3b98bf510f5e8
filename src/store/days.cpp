// Day and sender queries of the "Por día" view: each message once however
// many copies it has, drafts never.
#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// The user wrote the row: it is filed as sent, or its sender is the
// account's address or one of its identities (ASCII case ignored). The
// addresses of every account and identity are tested first, a list built
// once per statement, so that most rows never reach the correlated test.
constexpr std::string_view kOwn =
    "(f.role = 'sent' OR (lower(m.from_email) IN (SELECT lower(email) FROM accounts UNION ALL "
    "SELECT lower(email) FROM identities) AND (m.from_email = (SELECT a.email FROM accounts a WHERE a.id = "
    "m.account_id) COLLATE NOCASE OR EXISTS (SELECT 1 FROM identities i WHERE i.account_id = m.account_id "
    "AND i.email = m.from_email COLLATE NOCASE))))";

// Unreadable stored lists count as empty rather than failing the query.
constexpr std::string_view kRecipients =
    "(SELECT value FROM json_each(CASE WHEN json_valid(m.to_json) THEN m.to_json ELSE '[]' END) "
    "UNION ALL SELECT value FROM json_each(CASE WHEN json_valid(m.cc_json) THEN m.cc_json ELSE '[]' END))";

// The rows of the range: a condition over "messages m JOIN folders f".
Cond messageRange(base::Time from, base::Time to, int64_t accountID, std::string_view correspondent,
                  Direction dir) {
  Cond c;
  c.sql = "m.draft = 0";
  if (!from.IsZero()) {
    c.sql += " AND m.date >= ? AND m.date < ?";
    c.args.emplace_back(unix(from));
    c.args.emplace_back(unix(to));
  }
  if (accountID != 0) {
    c.sql += " AND m.account_id = ?";
    c.args.emplace_back(accountID);
  }
  std::string who = base::ToLowerASCII(base::TrimSpace(correspondent));
  bool domain = !who.empty() && who[0] == '@';
  // match(x): the address x is the correspondent, or of their domain
  // exactly (a subdomain ends differently).
  auto match = [&](std::string_view x, Cond& into) {
    if (domain) {
      into.sql += "substr(lower(" + std::string(x) + "), -length(?)) = ?";
      into.args.emplace_back(who);
      into.args.emplace_back(who);
    } else {
      into.sql += std::string(x) + " = ? COLLATE NOCASE";
      into.args.emplace_back(who);
    }
  };
  Cond received;
  received.sql = "(f.role NOT IN ('sent', 'drafts', 'trash', 'junk') AND NOT " + std::string(kOwn);
  if (!who.empty() && dir != DirectionSent) {
    received.sql += " AND ";
    match("m.from_email", received);
  }
  received.sql += ")";
  Cond sent;
  sent.sql = "(f.role <> 'drafts' AND " + std::string(kOwn);
  if (!who.empty() && dir != DirectionReceived) {
    sent.sql += " AND EXISTS (SELECT 1 FROM " + std::string(kRecipients) + " r WHERE ";
    match("json_extract(r.value, '$.email')", sent);
    sent.sql += ")";
  }
  sent.sql += ")";
  Cond which;
  if (dir == DirectionSent) {
    which = sent;
  } else if (dir == DirectionBoth) {
    which = joinConds({received, sent}, " OR ", false);
  } else {
    which = received;
  }
  c.sql += " AND (" + which.sql + ")";
  c.args.insert(c.args.end(), which.args.begin(), which.args.end());
  return c;
}

constexpr std::string_view kRangeFrom = " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE ";

}  // namespace

namespace {

// The earliest date of each Message-ID of a count: an open-addressing table
// over copies of the IDs kept in blocks, since a year holds tens of
// thousands of them and a node and a string each were most of the count.
class FirstCopies {
 public:
  void add(std::string_view id, int64_t date) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const size_t h = std::hash<std::string_view>{}(id);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.key.data() == nullptr) {
        s = {h, keep(id), date};
        ++used_;
        return;
      }
      if (s.hash == h && s.key == id) {
        s.date = std::min(s.date, date);
        return;
      }
    }
  }
  template <class F>
  void each(F&& fn) const {
    for (const Slot& s : slots_)
      if (s.key.data() != nullptr) fn(s.date);
  }

 private:
  struct Slot {
    size_t hash = 0;
    std::string_view key;
    int64_t date = 0;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(1024, old.size() * 2), Slot{});
    for (const Slot& s : old) {
      if (s.key.data() == nullptr) continue;
      size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].key.data() != nullptr) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }
  std::string_view keep(std::string_view s) {
    // Never empty: a null data pointer marks a free slot.
    const size_t n = std::max<size_t>(1, s.size());
    if (blocks_.empty() || blockUsed_ + n > kBlock) {
      blocks_.push_back(std::make_unique<char[]>(std::max(kBlock, n)));
      blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    std::copy(s.begin(), s.end(), at);
    blockUsed_ += n;
    return {at, s.size()};
  }
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<Slot> slots_;
  size_t used_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockUsed_ = 0;
};

}  // namespace

base::Result<store::DayCounts> Store::DailyCounts(int year, int64_t accountID, std::string_view correspondent,
                                                  store::Direction direction) const {
  const base::Zone* local = base::Zone::Local();
  base::Time from = base::Time::Date(year, 1, 1, 0, 0, 0, 0, local);
  base::Time to = base::Time::Date(year + 1, 1, 1, 0, 0, 0, 0, local);
  Cond c = messageRange(from, to, accountID, correspondent, direction);
  auto r = reader();
  if (!r) return base::Fail(r.error());
  // Each message once, on the day of its first copy. Grouped here rather
  // than in SQL, whose sort of a year's keys was most of the time; and the
  // rows' dates are placed among the year's local midnights, worked out
  // once, instead of each being taken to its own zone.
  std::vector<int64_t> dates;
  FirstCopies firstOf;
  // Rows without a Message-ID come through the copy index, with the
  // condition in SQL; they are few.
  std::vector<std::string_view> sources = {
      " FROM accounts a CROSS JOIN messages m INDEXED BY messages_copy_identity ON m.account_id = a.id "
      "AND m.message_id = '' JOIN folders f ON f.id = m.folder_id WHERE "};
  if (base::TrimSpace(correspondent).empty()) {
    // The usual calendar: the rows with a Message-ID are read from the index
    // of eligible mail alone, and the direction is told here from the
    // folders' roles and the accounts' own addresses (the rules of kOwn,
    // whose per-row evaluation in SQL was most of a year's time).
    std::unordered_map<int64_t, std::string> roles;
    std::unordered_map<int64_t, std::vector<std::string>> own;  // by account, lower case
    auto st = (*r)->prepare("SELECT id, role FROM folders");
    if (!st) return base::Fail(st.error());
    if (auto s = st->each([&](sql::Stmt& row) { roles.emplace(row.i64(0), row.text(1)); }); !s)
      return base::Fail(s.error());
    st = (*r)->prepare("SELECT id, email FROM accounts UNION ALL SELECT account_id, email FROM identities");
    if (!st) return base::Fail(st.error());
    if (auto s = st->each([&](sql::Stmt& row) { own[row.i64(0)].push_back(base::ToLowerASCII(row.text(1))); }); !s)
      return base::Fail(s.error());
    auto ownAddress = [&](int64_t account, std::string_view email) {
      auto it = own.find(account);
      if (it == own.end()) return false;
      for (const std::string& a : it->second)
        if (base::EqualFoldASCII(a, email)) return true;
      return false;
    };
    std::string q =
        "SELECT m.date, m.account_id, m.folder_id, m.from_email, m.message_id FROM messages m INDEXED BY "
        "messages_embedding_order WHERE m.message_id <> '' AND m.draft = 0 AND m.date >= ? AND m.date < ?";
    if (accountID != 0) q += " AND m.account_id = ?";
    st = (*r)->prepare(q);
    if (!st) return base::Fail(st.error());
    st->bind(1, unix(from));
    st->bind(2, unix(to));
    if (accountID != 0) st->bind(3, accountID);
    auto s = st->each([&](sql::Stmt& row) {
      auto f = roles.find(row.i64(2));
      if (f == roles.end()) return;
      const std::string& role = f->second;
      if (role == RoleDrafts) return;
      const bool sentFolder = role == RoleSent, elsewhere = role == RoleTrash || role == RoleJunk;
      bool counted = false;
      if (direction == DirectionBoth) {
        // Received or sent: only the trash and junk leave out mail not the user's.
        counted = !elsewhere || ownAddress(row.i64(1), row.textView(3));
      } else {
        const bool mine = sentFolder || ownAddress(row.i64(1), row.textView(3));
        counted = direction == DirectionSent ? mine : !mine && !elsewhere;
      }
      if (counted) firstOf.add(row.textView(4), row.i64(0));
    });
    if (!s) return base::Fail(s.error());
  } else {
    // Rows with a Message-ID are read from the index of eligible mail, which
    // holds the columns a calendar's condition reads, so the table's rows are
    // not visited.
    sources.push_back(
        " FROM messages m INDEXED BY messages_embedding_order JOIN folders f ON f.id = m.folder_id "
        "WHERE m.message_id <> '' AND ");
  }
  for (std::string_view rows : sources) {
    auto st = (*r)->prepare("SELECT m.date, m.message_id" + std::string(rows) + c.sql);
    if (!st) return base::Fail(st.error());
    bindArgs(*st, c.args);
    auto s = st->each([&](sql::Stmt& row) {
      int64_t date = row.i64(0);
      if (sqlite3_column_bytes(row.raw(), 1) == 0) {
        dates.push_back(date);
        return;
      }
      firstOf.add(row.textView(1), date);
    });
    if (!s) return base::Fail(s.error());
  }
  firstOf.each([&](int64_t date) { dates.push_back(date); });
  std::vector<base::Time> days;
  std::vector<int64_t> starts;
  for (int d = 0;; ++d) {
    base::Time t = base::Time::Date(year, 1, 1 + d, 0, 0, 0, 0, local);
    if (!t.Before(to)) break;
    days.push_back(t);
    starts.push_back(t.Unix());
  }
  std::vector<int64_t> perDay(days.size());
  for (int64_t date : dates) {
    auto at = std::upper_bound(starts.begin(), starts.end(), date);
    if (at == starts.begin()) continue;
    ++perDay[static_cast<size_t>(at - starts.begin() - 1)];
  }
  store::DayCounts out;
  for (size_t i = 0; i < days.size(); ++i) {
    if (perDay[i]) out.emplace(days[i], perDay[i]);
  }
  return out;
}

base::Result<std::vector<store::Message>> Store::MessagesBetween(base::Time from, base::Time to, int64_t accountID,
                                                                 std::string_view correspondent,
                                                                 store::Direction direction) const {
  Cond c = messageRange(from, to, accountID, correspondent, direction);
  // max(m.id) makes the other columns come from the group's newest row.
  std::string q = "SELECT " + std::string(kMessageColumns) + ", " + std::string(kOwn) + ", max(m.id)" +
                  std::string(kRangeFrom) + c.sql + " GROUP BY " + std::string(kCountKey) +
                  " ORDER BY m.date DESC, m.id DESC LIMIT 2000";
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->prepare(q);
  if (!st) return base::Fail(st.error());
  bindArgs(*st, c.args);
  std::vector<store::Message> out;
  auto s = st->each([&](sql::Stmt& row) {
    store::Message m = scanMessage(row);
    m.SentByUser = row.boolean(kMessageColumnCount);
    out.push_back(std::move(m));
  });
  if (!s) return base::Fail(s.error());
  return out;
}

base::Result<std::vector<store::Message>> Store::MessagesOnDay(base::Time day, int64_t accountID,
                                                               std::string_view correspondent) const {
  if (day.IsZero()) return std::vector<store::Message>{};
  // The civil date as seen in day's own zone (a plain instant is UTC).
  base::Time start = day.StartOfDay();
  base::Time end = start.AddDate(0, 0, 1).StartOfDay();
  return MessagesBetween(start, end, accountID, correspondent, DirectionReceived);
}

base::Result<store::SenderSummary> Store::SenderSummary(int64_t accountID, std::string_view correspondent,
                                                        store::Direction direction) const {
  Cond c = messageRange(base::Time(), base::Time(), accountID, correspondent, direction);
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->prepare("SELECT min(d), coalesce(max(d), 0), count(*) FROM (SELECT min(m.date) AS d" +
                          std::string(kRangeFrom) + c.sql + " GROUP BY " + std::string(kCountKey) + ")");
  if (!st) return base::Fail(st.error());
  bindArgs(*st, c.args);
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  store::SenderSummary out;
  if (!*row) return out;
  out.Count = st->i64(2);
  if (out.Count > 0) {
    out.First = timeOf(st->i64(0));
    out.Last = timeOf(st->i64(1));
  }
  return out;
}

}  // namespace ostrel::store
