// The layout of the message rows (their folder, conversation and copy mark)
// held in memory for the conversation count of a search: a word in most of
// the mail is counted by walking its matches once, without reading the
// view's rows again (71,000 for an inbox of 100,000 messages, more than
// half of such a count). The layout is brought up to date from
// message_changes in the count's own read transaction, so that it
// describes the same rows as the matches it is asked about.
#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

// By row id: the folder (0 unless the row's folder is held) with the copy
// mark in its high bit, and the conversation. A view's folders are read
// when a count first needs them; rows that have copies are always held
// with their conversation (a match among them may stand for a row in any
// view).
struct RowLayout {
  int64_t seq = 0;  // the last change read
  // The largest row id there was when last read: new rows lie above it
  // (a row takes the largest id there is plus one; a deleted row given
  // again is listed as a change).
  int64_t above = 0;
  uint32_t threads = 0;  // one more than the largest conversation id
  std::vector<uint8_t> held;  // by folder id
  std::vector<uint32_t> folder, thread;
  // Room for a count's matches and its tally, kept: fresh memory of this
  // size is faulted in page by page on every count.
  std::vector<int64_t> matches;
  std::vector<uint8_t> counted;
};

namespace {

constexpr uint32_t kCopiedBit = 0x80000000u;
constexpr int64_t kLargest = 0x7fffffff;

bool fits(int64_t v) { return v > 0 && v <= kLargest; }

}  // namespace

const std::string_view kChangeBoundsSQL =
    "SELECT (SELECT coalesce(min(seq), 0) FROM message_changes), (SELECT coalesce(max(seq), 0) FROM message_changes)";
const std::string_view kChangedSinceSQL = "SELECT id FROM message_changes WHERE seq > ?";
const std::string_view kLayoutRowsSQL =
    "SELECT id, thread_id FROM messages INDEXED BY messages_folder_date WHERE folder_id = ?";
const std::string_view kLayoutCopiedSQL =
    "SELECT id, thread_id FROM messages INDEXED BY messages_copied WHERE copied = 1";
const std::string_view kLayoutListedSQL =
    "SELECT m.id, m.folder_id, m.thread_id, m.copied FROM json_each(?) j CROSS JOIN messages m ON m.id = j.value";
const std::string_view kLayoutAboveSQL = "SELECT id, folder_id, thread_id, copied FROM messages WHERE id > ?";

base::Result<int64_t> largestMessageID(sql::Conn& c) {
  return c.integer("SELECT coalesce(max(id), 0) FROM messages");
}

namespace {

void grow(RowLayout& l, size_t at) {
  if (at >= l.folder.size()) {
    l.folder.resize(at + 1);
    l.thread.resize(at + 1);
  }
}

bool isHeld(const RowLayout& l, int64_t folder) {
  return static_cast<size_t>(folder) < l.held.size() && l.held[static_cast<size_t>(folder)];
}

// Sets a row's conversation, and its folder entry to what entry() makes of
// the former one; false when an id does not fit the layout.
template <typename Entry>
bool setRow(RowLayout& l, int64_t id, int64_t thread, Entry entry) {
  if (!fits(id) || !fits(thread)) return false;
  size_t at = static_cast<size_t>(id);
  grow(l, at);
  l.folder[at] = entry(l.folder[at]);
  l.thread[at] = static_cast<uint32_t>(thread);
  l.threads = std::max(l.threads, static_cast<uint32_t>(thread) + 1);
  return true;
}

// Sets the row's entry; false when an id does not fit the layout.
bool place(RowLayout& l, int64_t id, int64_t folder, int64_t thread, bool copied) {
  if (!fits(folder)) return false;
  return setRow(l, id, thread, [&](uint32_t) {
    return (isHeld(l, folder) ? static_cast<uint32_t>(folder) : 0) | (copied ? kCopiedBit : 0);
  });
}

// Reads rows of (id, folder, thread, copied) into the layout.
base::Status placeRows(sql::Stmt& st, RowLayout& l, bool& ok) {
  return st.each([&](sql::Stmt& row) {
    if (!place(l, row.i64(0), row.i64(1), row.i64(2), row.boolean(3))) ok = false;
  });
}

// The layout anew: the rows that have copies, no folder yet.
base::Result<bool> readAnew(sql::Conn& c, RowLayout& l, int64_t seq) {
  RowLayout anew;
  anew.matches = std::move(l.matches);
  anew.counted = std::move(l.counted);
  l = std::move(anew);
  l.seq = seq;
  auto last = largestMessageID(c);
  if (!last) return base::Fail(last.error());
  if (*last > kLargest) return false;
  l.above = *last;
  grow(l, static_cast<size_t>(*last));
  bool ok = true;
  auto st = c.prepare(kLayoutCopiedSQL);
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    if (!setRow(l, row.i64(0), row.i64(1), [](uint32_t) { return kCopiedBit; })) ok = false;
  });
  if (!s) return base::Fail(s.error());
  return ok;
}

// Reads the rows of a folder not held yet (the layout is current).
base::Result<bool> hold(sql::Conn& c, RowLayout& l, int64_t folder) {
  if (!fits(folder)) return false;
  if (isHeld(l, folder)) return true;
  if (static_cast<size_t>(folder) >= l.held.size()) l.held.resize(static_cast<size_t>(folder) + 1);
  l.held[static_cast<size_t>(folder)] = 1;
  bool ok = true;
  auto st = c.query(kLayoutRowsSQL, folder);
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    auto entry = [&](uint32_t was) { return static_cast<uint32_t>(folder) | (was & kCopiedBit); };
    if (!setRow(l, row.i64(0), row.i64(1), entry)) ok = false;
  });
  if (!s) return base::Fail(s.error());
  return ok;
}

// Brings the layout up to date; false when ids do not fit it.
base::Result<bool> refresh(sql::Conn& c, RowLayout& l, bool fresh, int64_t lo, int64_t hi) {
  // Changes already dropped from the list, or a list begun anew: read anew.
  if (fresh || hi < l.seq || (hi > l.seq && lo > l.seq + 1)) return readAnew(c, l, hi);
  bool ok = true;
  if (hi > l.seq) {
    std::vector<int64_t> changed;
    auto st = c.query(kChangedSinceSQL, l.seq);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      int64_t id = row.i64(0);
      if (!fits(id)) return;
      grow(l, static_cast<size_t>(id));
      l.folder[static_cast<size_t>(id)] = 0;
      changed.push_back(id);
    });
    if (!s) return base::Fail(s.error());
    if (!changed.empty()) {
      auto rows = c.query(kLayoutListedSQL, idsJSON(changed));
      if (!rows) return base::Fail(rows.error());
      if (auto r = placeRows(*rows, l, ok); !r) return base::Fail(r.error());
    }
    l.seq = hi;
  }
  auto above = c.query(kLayoutAboveSQL, l.above);
  if (!above) return base::Fail(above.error());
  if (auto r = placeRows(*above, l, ok); !r) return base::Fail(r.error());
  auto last = largestMessageID(c);
  if (!last) return base::Fail(last.error());
  l.above = *last;
  return ok;
}

// The tally itself: the conversations of the view's rows that match or
// whose copy matches.
base::Result<int64_t> tally(sql::Conn& c, RowLayout& l, const std::vector<int64_t>& folders) {
  const std::vector<int64_t>& matches = l.matches;
  std::vector<uint8_t> inView;
  for (int64_t f : folders) {
    if (!fits(f)) continue;
    if (static_cast<size_t>(f) >= inView.size()) inView.resize(static_cast<size_t>(f) + 1);
    inView[static_cast<size_t>(f)] = 1;
  }
  auto viewed = [&](uint32_t f) {
    f &= ~kCopiedBit;
    return f < inView.size() && inView[f];
  };
  std::vector<uint8_t>& counted = l.counted;
  counted.assign(l.threads, 0);
  int64_t n = 0;
  // Matches outside the view with copies may stand for rows in it.
  std::vector<int64_t> sources;
  for (int64_t id : matches) {
    if (id <= 0 || static_cast<size_t>(id) >= l.folder.size()) continue;
    uint32_t f = l.folder[static_cast<size_t>(id)];
    if (f == 0) continue;
    if (viewed(f)) {
      uint8_t& done = counted[l.thread[static_cast<size_t>(id)]];
      n += done == 0;
      done = 1;
    } else if (f & kCopiedBit) {
      sources.push_back(id);
    }
  }
  std::erase_if(sources, [&](int64_t id) { return counted[l.thread[static_cast<size_t>(id)]] != 0; });
  if (sources.empty()) return n;
  auto st = c.query(kOtherCopiesOfListedSQL, idsJSON(sources));
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    int64_t id = row.i64(0);
    if (id <= 0 || static_cast<size_t>(id) >= l.folder.size()) return;
    uint32_t f = l.folder[static_cast<size_t>(id)];
    if (f == 0 || !viewed(f)) return;
    uint8_t& done = counted[l.thread[static_cast<size_t>(id)]];
    n += done == 0;
    done = 1;
  });
  if (!s) return base::Fail(s.error());
  return n;
}

}  // namespace

std::optional<Cond> layoutFolders(const store::View& v) {
  if (v.Unread) return std::nullopt;
  if (!ParseQuery(v.Query).TextOnly()) return std::nullopt;
  if (v.Kind == ViewFolder) return Cond{"SELECT ?", {Arg(v.FolderID)}};
  if (v.Kind == ViewTag || v.Kind == ViewFilter) return std::nullopt;
  if (v.Kind == ViewRole) {
    if (v.Role == RoleFlagged || v.AccountID != 0) return std::nullopt;
    return Cond{"SELECT f.id FROM folders f WHERE f.role = ?", {Arg(v.Role)}};
  }
  return Cond{"SELECT f.id FROM folders f WHERE f.role NOT IN ('trash', 'junk')", {}};
}

base::Result<std::optional<int64_t>> countFromLayout(sql::Conn& c, std::shared_ptr<RowLayout>& layout,
                                                     const Cond& folders, const std::string& match) {
  // Only a layout read in part is dropped: a count ended while it walks
  // its matches (a search typed on) leaves it whole.
  bool partial = false;
  auto run = [&]() -> base::Result<std::optional<int64_t>> {
    int64_t lo = 0, hi = 0;
    {
      auto st = c.query(kChangeBoundsSQL);
      if (!st) return base::Fail(st.error());
      auto row = st->step();
      if (!row) return base::Fail(row.error());
      lo = st->i64(0);
      hi = st->i64(1);
    }
    bool fresh = !layout;
    if (fresh) layout = std::make_shared<RowLayout>();
    partial = fresh;
    if (auto s = matchRows(c, match, layout->matches); !s) return base::Fail(s.error());
    if (fresh) {
      // Reading a layout for a few matches costs more than joining them.
      size_t found = layout->matches.size();
      auto rows = largestMessageID(c);
      if (!rows) return base::Fail(rows.error());
      if (static_cast<int64_t>(found) * 16 < *rows || found < static_cast<size_t>(kHitWindow)) {
        return std::optional<int64_t>();
      }
    }
    std::vector<int64_t> ids;
    {
      auto st = c.prepare(folders.sql);
      if (!st) return base::Fail(st.error());
      bindArgs(*st, folders.args);
      auto s = st->each([&](sql::Stmt& row) { ids.push_back(row.i64(0)); });
      if (!s) return base::Fail(s.error());
    }
    partial = true;
    auto ok = refresh(c, *layout, fresh, lo, hi);
    if (!ok) return base::Fail(ok.error());
    if (!*ok) return std::optional<int64_t>();
    for (int64_t f : ids) {
      auto held = hold(c, *layout, f);
      if (!held) return base::Fail(held.error());
      if (!*held) return std::optional<int64_t>();
    }
    partial = false;
    auto n = tally(c, *layout, ids);
    if (!n) return base::Fail(n.error());
    return std::optional<int64_t>(*n);
  };
  std::optional<int64_t> n;
  base::Status s = readTx(c, [&]() -> base::Status {
    auto out = run();
    if (!out) return base::Fail(out.error());
    n = *out;
    return {};
  });
  if (partial) layout.reset();
  if (!s) return base::Fail(s.error());
  return n;
}


// The rows dated after a floor, kept between searches: whether one of them
// lies below an id is then answered without reading the date index past
// the floor (0.5 ms for the best three of a phrase at 100,000). Brought up
// to date from message_changes as the layout is; a row keeps the date it
// was stored with, so new, changed and gone rows are all it can miss.
struct DatedRows {
  int64_t seq = 0;    // the last change read
  int64_t above = 0;  // the largest row id when last read
  int64_t floor = std::numeric_limits<int64_t>::max();
  // A date found to have more rows after it than are kept: the date index
  // answers for it and any older one, without reading them again.
  int64_t crowded = std::numeric_limits<int64_t>::min();
  std::vector<std::pair<int64_t, int64_t>> rows;  // date, id; by date
  std::vector<int64_t> lowest;                    // the lowest id of rows[i] and those after it
};

// Each in one statement, so that its rows and the bounds it gives are of
// one moment: a row tagged 0 with the first and last change listed and the
// largest row id, then rows tagged 1 (id and date, none once gone).
const std::string_view kDatedRowsSQL =
    "SELECT 0, (SELECT coalesce(min(seq), 0) FROM message_changes), (SELECT coalesce(max(seq), 0) FROM "
    "message_changes), (SELECT coalesce(max(id), 0) FROM messages) UNION ALL SELECT 1, id, date, 0 FROM messages "
    "INDEXED BY messages_date WHERE date > ?1";
const std::string_view kDatedChangesSQL =
    "SELECT 0, (SELECT coalesce(min(seq), 0) FROM message_changes), (SELECT coalesce(max(seq), 0) FROM "
    "message_changes), (SELECT coalesce(max(id), 0) FROM messages) UNION ALL SELECT 1, c.id, m.date, 0 FROM "
    "message_changes c LEFT JOIN messages m ON m.id = c.id WHERE c.seq > ?1 UNION ALL SELECT 1, id, date, 0 FROM "
    "messages WHERE id > ?2";

namespace {

// More rows dated after a search's oldest scored one are not kept: the
// date index answers for them.
constexpr int64_t kDatedRowsKept = 1 << 16;

struct DatedRead {
  int64_t first = 0, last = 0, largest = 0;
  std::vector<std::pair<int64_t, std::optional<int64_t>>> rows;  // id, date
};

base::Result<DatedRead> readDated(sql::Stmt& st) {
  DatedRead out;
  auto s = st.each([&](sql::Stmt& row) {
    if (row.i64(0) == 0) {
      out.first = row.i64(1);
      out.last = row.i64(2);
      out.largest = row.i64(3);
    } else {
      out.rows.emplace_back(row.i64(1), row.isNull(2) ? std::nullopt : std::optional(row.i64(2)));
    }
  });
  if (!s) return base::Fail(s.error());
  return out;
}

// Sorts the rows, drops those read twice (a row changed and new since the
// last read) and finds the lowest ids.
void sortDated(DatedRows& d) {
  std::sort(d.rows.begin(), d.rows.end());
  d.rows.erase(std::unique(d.rows.begin(), d.rows.end()), d.rows.end());
  d.lowest.resize(d.rows.size());
  int64_t low = std::numeric_limits<int64_t>::max();
  for (size_t i = d.rows.size(); i-- > 0;) d.lowest[i] = low = std::min(low, d.rows[i].second);
}

// The rows dated after date read anew into d, as far as needed: whether
// one lies below id (the read stops at the first, as the date index's
// answer does), and whether d now holds them all (not when one lies below,
// nor when there are more than are kept).
struct Anew {
  bool below = false, kept = false;
};

base::Result<Anew> readDatedAnew(sql::Conn& c, DatedRows& d, int64_t date, int64_t id) {
  auto st = c.query(kDatedRowsSQL, date);
  if (!st) return base::Fail(st.error());
  Anew out;
  DatedRows got;
  bool many = false;
  while (true) {
    auto more = st->step();
    if (!more) return base::Fail(more.error());
    if (!*more) break;
    if (st->i64(0) == 0) {
      got.seq = st->i64(2);
      got.above = st->i64(3);
      continue;
    }
    int64_t row = st->i64(1);
    if (row < id) {
      out.below = true;
      return out;
    }
    if (many) continue;
    if (static_cast<int64_t>(got.rows.size()) == kDatedRowsKept) {
      many = true;
      got.rows.clear();
      continue;
    }
    got.rows.emplace_back(st->i64(2), row);
  }
  if (many) return out;
  got.floor = date;
  sortDated(got);
  d = std::move(got);
  out.kept = true;
  return out;
}

// Brings the rows up to date; false when the changes since they were read
// are no longer all listed.
base::Result<bool> refreshDated(sql::Conn& c, DatedRows& d) {
  auto st = c.query(kDatedChangesSQL, d.seq, d.above);
  if (!st) return base::Fail(st.error());
  auto got = readDated(*st);
  if (!got) return base::Fail(got.error());
  if (got->last < d.seq || (got->last > d.seq && got->first > d.seq + 1)) return false;
  d.seq = got->last;
  d.above = std::max(d.above, got->largest);
  if (got->rows.empty()) return true;
  std::unordered_set<int64_t> changed;
  for (const auto& [id, at] : got->rows) changed.insert(id);
  std::erase_if(d.rows, [&](const auto& r) { return changed.count(r.second) != 0; });
  for (const auto& [id, at] : got->rows) {
    if (at && *at > d.floor) d.rows.emplace_back(*at, id);
  }
  sortDated(d);
  return true;
}

}  // namespace

base::Result<std::optional<bool>> newerBelow(sql::Conn& c, std::shared_ptr<DatedRows>& held, int64_t date,
                                             int64_t id) {
  if (held && date <= held->crowded) return std::optional<bool>();
  bool fresh = !held || date < held->floor;
  if (!fresh) {
    auto ok = refreshDated(c, *held);
    if (!ok) return base::Fail(ok.error());
    if (!*ok) held.reset();
    fresh = !*ok;
  }
  if (fresh) {
    auto anew = std::make_shared<DatedRows>();
    auto got = readDatedAnew(c, *anew, date, id);
    if (!got) return base::Fail(got.error());
    if (got->kept) {
      anew->crowded = held ? held->crowded : anew->crowded;
      held = std::move(anew);
    } else if (!got->below) {
      if (!held) held = std::make_shared<DatedRows>();
      held->crowded = date;
    }
    return std::optional(got->below);
  }
  const auto& rows = held->rows;
  auto after = std::upper_bound(rows.begin(), rows.end(), date,
                                [](int64_t d, const std::pair<int64_t, int64_t>& r) { return d < r.first; });
  if (after == rows.end()) return std::optional(false);
  return std::optional(held->lowest[static_cast<size_t>(after - rows.begin())] < id);
}

}  // namespace ostrel::store
