// The store merges its search index's segments itself once the writer is
// idle: searches answer the same before and after, the index checks sound,
// the log is left empty, and a store closed half-way through a merge opens
// sound.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "store/checkpoint.h"
#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

// The index's segment count by level.
std::vector<int64_t> segmentsByLevel(sql::Conn& c) {
  auto levels = IndexLevels(c);
  EXPECT_TRUE(levels) << levels.error().Text();
  std::vector<int64_t> out;
  if (levels)
    for (const auto& l : *levels) out.push_back(static_cast<int64_t>(l.segments.size()));
  return out;
}

// The id and size of the index's largest segment.
IndexSegment largest(sql::Conn& c) {
  IndexSegment big;
  auto levels = IndexLevels(c);
  EXPECT_TRUE(levels) << levels.error().Text();
  if (levels)
    for (const auto& l : *levels)
      for (const auto& seg : l.segments)
        if (seg.pages > big.pages) big = seg;
  return big;
}

int64_t total(const std::vector<int64_t>& v) {
  int64_t n = 0;
  for (int64_t x : v) n += x;
  return n;
}

// What the next start would read back of the log.
uintmax_t logBytes(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path + "-wal", ec);
  return ec ? 0 : n;
}

void expectSound(sql::Conn& c) {
  auto s = c.exec("INSERT INTO messages_fts(messages_fts) VALUES('integrity-check')");
  EXPECT_TRUE(s) << s.error().Text();
}

// Fills a store in many small writes, each leaving a segment: summaries by
// thirty, bodies for every third batch (with `words` more of their own
// each), copies in the all-mail folder.
void fill(Store& s, int batches, int words = 0) {
  int64_t acct = addAccount(s);
  auto f = setFolders(s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}});
  const std::vector<std::string> common = {"factura", "pago", "informe", "reunión", "contrato", "plazo", "viaje"};
  uint32_t uid = 0;
  int i = 0;
  for (int b = 0; b < batches; ++b) {
    std::vector<store::Message> batch;
    for (int k = 0; k < 30; ++k, ++i) {
      std::string subject = common[static_cast<size_t>(i) % common.size()] + " " +
                            common[static_cast<size_t>(i * 3 + b) % common.size()] + " " + std::to_string(i);
      std::string folder = i % 11 == 0 ? "Trash" : "INBOX";
      auto m = message(acct, f[folder].ID, ++uid, "<m" + std::to_string(i) + "@x>", subject,
                       day(2026, 1 + i % 12, 1 + i % 28));
      if (i % 5 == 0) m.InReplyTo = "<m" + std::to_string(i - 5) + "@x>";
      batch.push_back(m);
      if (i % 7 == 0) {
        m.FolderID = f["All"].ID;
        m.UID = ++uid;
        batch.push_back(m);
      }
    }
    mustAdd(s, batch);
    if (b % 3 == 0) {
      std::vector<store::Body> bodies;
      for (const auto& m : batch) {
        store::Body body;
        body.MessageID = m.ID;
        body.Text = "Hola, adjunto la factura del pago de " + common[static_cast<size_t>(m.ID) % common.size()] +
                    " y el informe del plazo.";
        for (int w = 0; w < words; ++w) body.Text += " n" + std::to_string(m.ID) + "x" + std::to_string(w);
        bodies.push_back(body);
      }
      auto st = s.SaveBodies(bodies);
      ASSERT_TRUE(st) << st.error().Text();
    }
  }
}

// What a search shows: the best three, the first page, its fragments and
// the conversation count, for a table of searches over two views.
std::vector<std::string> searches(Store& s) {
  std::vector<std::string> out;
  store::View inbox, every;
  inbox.Kind = "role";
  inbox.Role = "inbox";
  for (const store::View& base : {inbox, every}) {
    for (std::string line : {"factura", "\"factura pago\"", "inf", "pago -plazo", "adjunto", "viaje | contrato",
                             "\"informe del plazo\"", "reunión 42"}) {
      store::View v = base;
      v.Query = line;
      std::string got = base.Kind + " " + line + ":";
      auto ctx = base::Context::Background();
      auto top = s.TopThreads(ctx, v, 3);
      auto page = s.Threads(ctx, v, 50);
      auto n = s.CountThreads(ctx, v);
      EXPECT_TRUE(top && page && n) << got;
      if (!top || !page || !n) return out;
      std::vector<int64_t> ids;
      for (const auto& t : *top) got += " t" + std::to_string(t.Latest.ID);
      for (const auto& t : *page) {
        got += " p" + std::to_string(t.Latest.ID) + "/" + std::to_string(t.Count);
        ids.push_back(t.Latest.ID);
      }
      got += " n" + std::to_string(*n);
      auto frags = s.SearchFragments(ctx, ids, line);
      EXPECT_TRUE(frags) << got;
      if (!frags) return out;
      for (const auto& [id, text] : *frags) got += " f" + std::to_string(id) + "=" + text;
      out.push_back(got);
    }
  }
  return out;
}

TEST(IndexMerge, SearchesAnswerTheSameOnceTheIdleStoreHasMergedItsIndex) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    auto s = mustOpen(path);
    ASSERT_TRUE(s);
    fill(*s, 40);
  }
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  int64_t before = total(segmentsByLevel(*c));
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  auto was = searches(*s);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  auto merged = s->IndexMerged(ctx);
  ASSERT_TRUE(merged) << merged.error().Text();
  auto levels = segmentsByLevel(*c);
  EXPECT_LT(total(levels), before);
  EXPECT_EQ(total(levels), 1);
  EXPECT_EQ(logBytes(path), 0u);
  expectSound(*c);
  EXPECT_EQ(searches(*s), was);

  // A little more mail, merged after each write: the new rows found, but
  // the largest segment is not written again for it (merged down to one a
  // level each time, it was after the third write).
  IndexSegment big = largest(*c);
  std::vector<std::string> more;
  for (int w = 0; w < 4; ++w) {
    fill(*s, 1);
    EXPECT_GT(logBytes(path), 0u);
    more = searches(*s);
    merged = s->IndexMerged(ctx);
    ASSERT_TRUE(merged) << merged.error().Text();
    levels = segmentsByLevel(*c);
    for (size_t l = 0; l < levels.size(); ++l) EXPECT_LT(levels[l], IndexMerger::kLeast) << "level " << l;
    IndexSegment kept = largest(*c);
    EXPECT_EQ(kept.id, big.id) << "write " << w;
    EXPECT_EQ(kept.pages, big.pages) << "write " << w;
    EXPECT_EQ(logBytes(path), 0u);
    EXPECT_EQ(searches(*s), more);
  }
  EXPECT_NE(more, was);
  expectSound(*c);

  // Once the rest holds a quarter of the largest: one segment again.
  fill(*s, 20);
  more = searches(*s);
  merged = s->IndexMerged(ctx);
  ASSERT_TRUE(merged) << merged.error().Text();
  EXPECT_EQ(total(segmentsByLevel(*c)), 1);
  EXPECT_NE(largest(*c).id, big.id);
  EXPECT_EQ(logBytes(path), 0u);
  expectSound(*c);
  EXPECT_EQ(searches(*s), more);
  cancel();
}

// The whole index is merged into one segment only when the segments other
// than the largest hold a quarter of it, and never over a merge under way.
TEST(IndexMerge, TheWholeIndexIsMergedOnceTheRestHoldsAQuarterOfTheLargest) {
  auto level = [](int64_t merging, std::vector<int64_t> pages) {
    IndexLevel l;
    l.merging = merging;
    for (size_t k = 0; k < pages.size(); ++k) l.segments.push_back({static_cast<int64_t>(k + 1), pages[k]});
    return l;
  };
  struct Case {
    std::string name;
    std::vector<IndexLevel> levels;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"one segment", {level(0, {}), level(0, {500})}, false},
      {"new mail beside the largest", {level(0, {1, 1, 2}), level(0, {}), level(0, {800})}, false},
      {"a quarter less a page", {level(0, {99}), level(0, {400})}, false},
      {"a quarter", {level(0, {100}), level(0, {400})}, true},
      {"two alike on different levels", {level(0, {}), level(0, {300}), level(0, {350})}, true},
      {"as a first sync leaves it", {level(0, {20, 20, 20}), level(0, {90, 90, 90, 90}), level(0, {1000})}, true},
      {"a merge under way", {level(0, {20, 20}), level(2, {300, 300}), level(0, {10})}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IndexMerger::Whole(c.levels), c.whole) << c.name;
}

// The index's levels as text, to see a step of merging land.
std::string shape(sql::Conn& c) {
  auto levels = IndexLevels(c);
  EXPECT_TRUE(levels) << levels.error().Text();
  std::string out;
  if (levels)
    for (const auto& l : *levels) {
      out += "[" + std::to_string(l.merging) + ":";
      for (const auto& seg : l.segments) out += " " + std::to_string(seg.id) + "/" + std::to_string(seg.pages);
      out += "]";
    }
  return out;
}

// A merge under way when the store opens (the writes' own merging leaves
// one after much mail) is carried on first; the whole index is merged after
// it, all in the first pass.
TEST(IndexMerge, AMergeUnderWayIsCarriedOnAndTheWholeIndexMergedAfterIt) {
  TempDir dir;
  std::string path;
  std::unique_ptr<sql::Conn> c;
  for (int attempt = 0;; ++attempt) {
    // Merged whole, then as much mail again, closed before it is idle. A
    // write that stalls past the idle time (a sanitizer's build under load)
    // lets a pass merge the new mail half-way, leaving no level to begin a
    // merge on or too little beside the largest segment for a whole merge
    // after it: that store is made again.
    path = dir.file("mail" + std::to_string(attempt) + ".db");
    {
      auto s = mustOpen(path);
      ASSERT_TRUE(s);
      fill(*s, 20);
      auto merged = s->IndexMerged(base::Context::Background());
      ASSERT_TRUE(merged) << merged.error().Text();
      fill(*s, 20);
    }
    c = rawConn(path);
    ASSERT_TRUE(c);
    for (const char* step : {"INSERT INTO messages_fts(messages_fts, rank) VALUES('usermerge', 2)",
                             "INSERT INTO messages_fts(messages_fts, rank) VALUES('merge', 1)"}) {
      auto st = c->exec(step);
      ASSERT_TRUE(st) << st.error().Text();
    }
    auto begun = IndexLevels(*c);
    ASSERT_TRUE(begun);
    bool under = false;
    for (auto& l : *begun) {
      under = under || l.merging > 0;
      l.merging = 0;
    }
    if (under && IndexMerger::Whole(*begun)) break;
    ASSERT_LT(attempt, 2) << "the new mail was merged while it was written, each time: " << shape(*c);
  }
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  auto was = searches(*s);
  auto merged = s->IndexMerged(base::Context::Background());
  ASSERT_TRUE(merged) << merged.error().Text();
  EXPECT_EQ(total(segmentsByLevel(*c)), 1) << shape(*c);
  expectSound(*c);
  EXPECT_EQ(searches(*s), was);
}

// Closing while the merging is under way, its first step just landed, ends
// it at once: the step in hand is rolled back, the store opens sound,
// answers as before and finishes the merge.
TEST(IndexMerge, AStoreClosedWhileMergingOpensSound) {
  TempDir dir;
  std::string path;
  std::unique_ptr<sql::Conn> c;
  std::vector<std::string> was;
  for (int attempt = 0;; ++attempt) {
    path = dir.file("mail" + std::to_string(attempt) + ".db");
    {
      auto s = mustOpen(path);
      ASSERT_TRUE(s);
      fill(*s, 60, 400);
    }
    c = rawConn(path);
    ASSERT_TRUE(c);
    std::string filled = shape(*c);
    {
      auto s = mustOpen(path);
      ASSERT_TRUE(s);
      was = searches(*s);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (shape(*c) == filled && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_NE(shape(*c), filled) << "no merging began";
      auto closed = s->Close();
      ASSERT_TRUE(closed) << closed.error().Text();
    }
    // Cut short: some level still holds a merge under way or several segments.
    auto cut = IndexLevels(*c);
    ASSERT_TRUE(cut);
    bool unfinished = false;
    for (const auto& l : *cut) unfinished = unfinished || l.merging > 0 || l.segments.size() > 1;
    if (unfinished) break;
    // Writes that stall past the idle time (a sanitizer's build under load)
    // let passes merge the index while it is filled, so that the first step
    // seen may have been the last: the store is made again.
    ASSERT_LT(attempt, 2) << "the merging was never cut short: " << shape(*c);
  }
  expectSound(*c);
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(searches(*s), was);
  auto merged = s->IndexMerged(base::Context::Background());
  ASSERT_TRUE(merged) << merged.error().Text();
  auto after = IndexLevels(*c);
  ASSERT_TRUE(after);
  for (const auto& l : *after) {
    EXPECT_EQ(l.merging, 0) << shape(*c);
    EXPECT_LT(l.segments.size(), static_cast<size_t>(IndexMerger::kLeast)) << shape(*c);
  }
  EXPECT_EQ(searches(*s), was);
}

}  // namespace
}  // namespace ostrel::store::testing
