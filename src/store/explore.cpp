// The explore view's two searches: by words (the full-text index) and by
// meaning (the stored vectors).
#include <algorithm>
#include <unordered_map>

#include "base/similarity.h"
#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

constexpr float kMinScore = 0.4f;
constexpr float kScoreBand = 0.12f;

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
  Cond cond = exploreWhere(filters);
  struct Best {
    float score;
    int64_t id;
    int64_t date;
  };
  std::unordered_map<int64_t, Best> byThread;
  {
    auto r = reader(ctx);
    if (!r) return base::Fail(r.error());
    auto st = (*r)->prepare(
        "SELECT e.vec, max(m.id), m.thread_id, m.date FROM embeddings e INDEXED BY embeddings_space_identity "
        "CROSS JOIN messages m INDEXED BY messages_copy_identity ON m.account_id = e.account_id "
        "AND m.message_id = e.message_id AND m.from_email = e.from_email AND m.date = e.date "
        "JOIN folders f ON f.id = m.folder_id WHERE e.space = ? AND " +
        cond.sql + " GROUP BY e.account_id, e.message_id, e.from_email, e.date");
    if (!st) return base::Fail(st.error());
    st->bind(1, space);
    bindArgs(*st, cond.args, 2);
    auto s = st->each([&](sql::Stmt& row) {
      const void* blob = sqlite3_column_blob(row.raw(), 0);
      int n = sqlite3_column_bytes(row.raw(), 0);
      float sc = base::Similarity(std::string_view(static_cast<const char*>(blob), blob ? static_cast<size_t>(n) : 0), vec);
      if (sc < kMinScore) return;
      int64_t id = row.i64(1), thread = row.i64(2);
      auto [it, fresh] = byThread.try_emplace(thread, Best{sc, id, row.i64(3)});
      if (!fresh && (sc > it->second.score || (sc == it->second.score && id > it->second.id))) {
        it->second = Best{sc, id, row.i64(3)};
      }
    });
    if (!s) return base::Fail(s.error());
  }
  std::vector<Best> sorted;
  sorted.reserve(byThread.size());
  for (const auto& [t, b] : byThread) sorted.push_back(b);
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
