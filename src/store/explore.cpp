// The explore view's two searches: by words (the full-text index) and by
// meaning (the stored vectors).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/similarity.h"
#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

constexpr float kMinScore = 0.4f;
constexpr float kScoreBand = 0.12f;
// At most this many scanners score a meaning search's vectors at once, each
// given at least kScanRowsPerPart rows: below that a thread costs more than
// it spares.
constexpr size_t kScanParts = 8;
constexpr int64_t kScanRowsPerPart = 8192;
// The rows are handed out in ranges, this many for each scanner on average.
constexpr int64_t kRangesPerPart = 4;

struct Scored {
  float score;
  int64_t row;
};

// What a search's scanners score: the vectors of space against vec. mixed
// tells whether vectors of other spaces are stored; without them the rows'
// space is not compared (a tenth of the reading of a row).
struct Asked {
  std::string_view space;
  std::string_view vec;
  bool mixed = true;
};

base::Status scanRange(sql::Conn& c, const Asked& q, int64_t lo, int64_t hi, std::vector<Scored>& out) {
  auto st = q.mixed ? c.query("SELECT rowid, vec FROM embeddings WHERE rowid BETWEEN ? AND ? AND +space = ?", lo, hi,
                              q.space)
                    : c.query("SELECT rowid, vec FROM embeddings WHERE rowid BETWEEN ? AND ?", lo, hi);
  if (!st) return base::Fail(st.error());
  std::string_view vec = q.vec;
  return st->each([&](sql::Stmt& row) {
    const void* blob = sqlite3_column_blob(row.raw(), 1);
    int n = sqlite3_column_bytes(row.raw(), 1);
    float sc = base::Similarity(std::string_view(static_cast<const char*>(blob), blob ? static_cast<size_t>(n) : 0), vec);
    if (sc >= kMinScore) out.push_back({sc, row.i64(0)});
  });
}

// The rows a search's scanners share: range after range of chunk rows from
// next, until past hi. A scanner slowed by others' work on the machine
// takes fewer ranges and holds up none.
struct Ranges {
  std::atomic<int64_t> next;
  int64_t chunk;
  int64_t hi;
};

// Scores the vectors asked for, keeping those that reach the search's
// floor, range after range. The connection reads the file through a map
// meanwhile: read page by page into its cache, the vectors cost a copy of
// every page (a fifth of the scan) and leave the cache full of them. The
// caller unmaps it afterwards (PRAGMA mmap_size = 0), so the pages read stay
// out of the program's resident memory.
base::Status scoreRanges(sql::Conn& c, const base::Context& ctx, const Asked& q, Ranges& ranges,
                         std::vector<Scored>& out) {
  // As much of the file as SQLite maps; it caps the figure at its own limit.
  if (auto s = c.script("PRAGMA mmap_size = 1099511627776"); !s) return s;
  for (int64_t from = ranges.next.fetch_add(ranges.chunk); from <= ranges.hi;
       from = ranges.next.fetch_add(ranges.chunk)) {
    if (auto e = ctx.Err()) return base::Fail(*e);
    if (auto s = scanRange(c, q, from, std::min(ranges.hi, from + ranges.chunk - 1), out); !s) return s;
  }
  return {};
}

// A search's scanners: each scores ranges on a connection of its own, says
// it is done, and gives its map back only once the search has its answer.
// Unmapping costs about half as much as the scan and, done beside the
// search's lookups, made reading the hits' messages 0.4 ms to 11 ms.
struct Scan {
  Ranges ranges;
  std::vector<std::vector<Scored>> found;
  std::vector<base::Status> states;
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;
  bool answered = false;

  void answer() {
    {
      std::lock_guard lk(mu);
      answered = true;
    }
    cv.notify_all();
  }
};

// Tells a search's scanners it has its answer, on every way out.
struct Answered {
  std::shared_ptr<Scan> scan;
  ~Answered() {
    if (scan) scan->answer();
  }
};

Cond exploreWhere(const store::ExploreFilters& ef) {
  std::vector<Cond> parts{{"m.draft = 0 AND f.role NOT IN ('trash', 'junk', 'drafts')", {}}};
  if (ef.AccountID != 0) parts.push_back({"m.account_id = ?", {Arg(ef.AccountID)}});
  std::string_view sender = base::TrimSpace(ef.Sender);
  if (!sender.empty()) {
    Arg like("%" + escapeLike(sender) + "%");
    parts.push_back({"(m.from_name LIKE ? ESCAPE '\\' OR m.from_email LIKE ? ESCAPE '\\')", {like, like}});
  }
  if (!ef.After.IsZero()) parts.push_back({"m.date >= ?", {Arg(ef.After.Unix())}});
  return joinConds(parts, " AND ", false);
}

std::string plain(std::string_view fragment) {
  std::string out;
  for (char c : fragment) {
    if (c != '\x02' && c != '\x03') out += c;
  }
  return out;
}

}  // namespace

void Store::joinUnmapping() const {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(unmappingMu_);
    threads.swap(unmapping_);
  }
  for (auto& t : threads) t.join();
}

base::Result<std::vector<store::ExploreHit>> Store::ExploreText(const base::Context& ctx, std::string_view text,
                                                                int limit, const store::ExploreFilters& filters) const {
  Query q;
  for (std::string_view w : base::Fields(text)) q.Terms.push_back({"", std::string(w), false, false});
  std::string match = q.TextMatch();
  std::vector<store::ExploreHit> hits;
  if (match.empty() || limit <= 0) return hits;
  Cond cond = joinConds({exploreWhere(filters), queryWhere(q, HitTest::SkipPositive)}, " AND ", true);
  auto r = reader(ctx);
  if (!r) return base::Fail(r.error());
  match = narrowMatch(**r, match);
  cond = narrowCond(**r, std::move(cond));
  auto ranked = rankedThreads(**r, cond, match, limit);
  if (!ranked) return base::Fail(ranked.error());
  auto list = rankedPage(**r, cond, *ranked, true);
  if (!list) return base::Fail(list.error());
  std::vector<int64_t> latest;
  for (const auto& t : *list) latest.push_back(t.Latest.ID);
  std::map<int64_t, std::string> frags;
  if (!latest.empty()) {
    auto f = fragments(**r, latest, match);
    if (!f) return base::Fail(f.error());
    frags = std::move(*f);
  }
  for (auto& t : *list) {
    auto it = frags.find(t.Latest.ID);
    std::string fragment = it != frags.end() ? plain(it->second) : t.Latest.Snippet;
    hits.push_back({std::move(t.Latest), std::move(fragment)});
  }
  return hits;
}

base::Result<std::vector<store::ExploreHit>> Store::ExploreMeaning(const base::Context& ctx, std::string_view space,
                                                                   std::string_view vec, int limit,
                                                                   const store::ExploreFilters& filters) const {
  if (limit <= 0) return std::vector<store::ExploreHit>{};
  Cond cond = exploreWhere(filters);
  struct Best {
    float score;
    int64_t id;
    int64_t date;
  };
  std::vector<Best> sorted;
  Answered answered;
  // The previous search's scanners are back before this one takes them;
  // waited for holding no reader, which that search may still need.
  joinUnmapping();
  {
    auto r = reader(ctx);
    if (!r) return base::Fail(r.error());
    // Every vector is scored in one pass over the table; only the best are
    // then looked up among the messages, in falling order of score, which
    // spares the seeks of the copy index for the rest (245 ms for 100,000
    // vectors when every one was joined). The scan is shared by row ranges
    // among the store's scanners (the table holds a kilobyte per message:
    // about 100 ms for 100,000 on one connection); the order below does not
    // depend on the split.
    std::vector<Scored> scored;
    {
      // One aggregate a subquery: SQLite finds a lone min or max at the
      // table's edge, but reads every row for the two in one query. Other
      // spaces are looked for on either side of this one in the index.
      auto span = (*r)->query(
          "SELECT ifnull((SELECT min(rowid) FROM embeddings), 0), ifnull((SELECT max(rowid) FROM embeddings), -1), "
          "EXISTS (SELECT 1 FROM embeddings WHERE space < ?1) OR EXISTS (SELECT 1 FROM embeddings WHERE space > ?1)",
          space);
      if (!span) return base::Fail(span.error());
      int64_t lo = 0, hi = -1;
      Asked q{space, vec};
      auto s = span->each([&](sql::Stmt& row) {
        lo = row.i64(0);
        hi = row.i64(1);
        q.mixed = row.boolean(2);
      });
      if (!s) return base::Fail(s.error());
      std::vector<sql::Lease> leases;
      while (scanners_ && leases.size() < kScanParts &&
             (hi - lo + 1) / kScanRowsPerPart > static_cast<int64_t>(leases.size())) {
        sql::Lease l = scanners_->tryGet();
        if (!l) break;
        leases.push_back(std::move(l));
      }
      const int64_t parts = std::max<int64_t>(1, static_cast<int64_t>(leases.size()));
      const int64_t chunk = std::max<int64_t>(1, (hi - lo + 1 + parts * kRangesPerPart - 1) / (parts * kRangesPerPart));
      if (leases.empty()) {
        // In memory, a table too small to share, or every scanner busy with
        // another search: the reader scans alone.
        Ranges all{{lo}, chunk, hi};
        base::Status scanned = scoreRanges(**r, ctx, q, all, scored);
        base::Status unmapped = (*r)->script("PRAGMA mmap_size = 0");
        if (!scanned) return base::Fail(scanned.error());
        if (!unmapped) return base::Fail(unmapped.error());
      } else {
        auto scan = answered.scan = std::make_shared<Scan>();
        scan->ranges.next = lo;
        scan->ranges.chunk = chunk;
        scan->ranges.hi = hi;
        scan->found.resize(leases.size());
        scan->states.resize(leases.size());
        scan->running = leases.size();
        {
          std::lock_guard lk(unmappingMu_);
          for (size_t i = 0; i < leases.size(); ++i) {
            unmapping_.emplace_back([scan, i, l = std::move(leases[i]), &ctx, q]() mutable {
              scan->states[i] = scoreRanges(*l, ctx, q, scan->ranges, scan->found[i]);
              {
                std::unique_lock held(scan->mu);
                if (--scan->running == 0) scan->cv.notify_all();
                scan->cv.wait(held, [&] { return scan->answered; });
              }
              // Nothing of the search is touched past here: it is over. An
              // unmap that fails leaves the pages to the next search's.
              (void)l->script("PRAGMA mmap_size = 0");
            });
          }
        }
        std::unique_lock done(scan->mu);
        scan->cv.wait(done, [&] { return scan->running == 0; });
        for (size_t i = 0; i < scan->found.size(); ++i) {
          if (!scan->states[i]) return base::Fail(scan->states[i].error());
          scored.insert(scored.end(), scan->found[i].begin(), scan->found[i].end());
        }
      }
    }
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.row < b.row;
    });
    // The newest eligible copy of each vector's message.
    auto lookup = (*r)->prepare(
        "SELECT e.rowid, max(m.id), m.thread_id, m.date FROM json_each(?) j CROSS JOIN embeddings e ON e.rowid = j.value "
        "CROSS JOIN messages m INDEXED BY messages_copy_identity ON m.account_id = e.account_id "
        "AND m.message_id = e.message_id AND m.from_email = e.from_email AND m.date = e.date "
        "JOIN folders f ON f.id = m.folder_id WHERE " +
        cond.sql + " GROUP BY e.rowid");
    if (!lookup) return base::Fail(lookup.error());
    std::unordered_map<int64_t, Best> byThread;
    std::vector<float> bests;  // each thread's best score, as met (falling)
    size_t at = 0;
    for (size_t chunk = 64; at < scored.size(); chunk *= 4) {
      if (auto e = ctx.Err()) return base::Fail(*e);
      // Scores fall along the list: nothing below the band of the best
      // eligible one counts, nor, once limit conversations are met, below
      // the last of them (equal scores still count: ties go by date and id).
      float floor = kMinScore;
      if (!bests.empty()) floor = std::max(floor, bests.front() - kScoreBand);
      if (bests.size() >= static_cast<size_t>(limit)) floor = std::max(floor, bests[static_cast<size_t>(limit) - 1]);
      if (scored[at].score < floor) break;
      size_t end = std::min(scored.size(), at + chunk);
      std::vector<int64_t> rows;
      std::unordered_map<int64_t, float> scoreOf;
      for (size_t i = at; i < end; ++i) {
        rows.push_back(scored[i].row);
        scoreOf[scored[i].row] = scored[i].score;
      }
      at = end;
      lookup->reset();
      lookup->bind(1, idsJSON(rows));
      bindArgs(*lookup, cond.args, 2);
      auto s = lookup->each([&](sql::Stmt& row) {
        Best b{scoreOf[row.i64(0)], row.i64(1), row.i64(3)};
        auto [it, fresh] = byThread.try_emplace(row.i64(2), b);
        if (!fresh && (b.score > it->second.score || (b.score == it->second.score && b.id > it->second.id))) {
          it->second = b;
        }
      });
      if (!s) return base::Fail(s.error());
      bests.clear();
      for (const auto& [t, b] : byThread) bests.push_back(b.score);
      std::sort(bests.begin(), bests.end(), std::greater<>());
    }
    sorted.reserve(byThread.size());
    for (const auto& [t, b] : byThread) sorted.push_back(b);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Best& a, const Best& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
  });
  std::vector<int64_t> taken;
  for (const Best& b : sorted) {
    if (static_cast<int>(taken.size()) >= limit || b.score < sorted.front().score - kScoreBand) break;
    if (auto e = ctx.Err()) return base::Fail(*e);
    taken.push_back(b.id);
  }
  auto msgs = Messages(taken);
  if (!msgs) return base::Fail(msgs.error());
  std::unordered_map<int64_t, store::Message*> byID;
  for (auto& m : *msgs) byID[m.ID] = &m;
  std::vector<store::ExploreHit> hits;
  for (int64_t id : taken) {
    auto it = byID.find(id);
    if (it == byID.end()) continue;
    hits.push_back({*it->second, it->second->Snippet});
  }
  return hits;
}

}  // namespace ostrel::store
