#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <tuple>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

const base::Context bg = base::Context::Background();

// A vector of n signed bytes all equal to v.
std::string vec(int v, size_t n = 4) { return std::string(n, static_cast<char>(static_cast<int8_t>(v))); }

class Vectors : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s());
    auto f = setFolders(s(), acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}, {"Drafts", "drafts"}});
    inbox = f["INBOX"].ID;
    all = f["All"].ID;
    trash = f["Trash"].ID;
    drafts = f["Drafts"].ID;
  }
  store::Message add(int64_t folder, std::string id, std::string subject, int dayOfMonth,
                     std::string inReplyTo = "") {
    auto m = message(acct, folder, ++uid, std::move(id), std::move(subject), day(2026, 3, dayOfMonth));
    m.InReplyTo = std::move(inReplyTo);
    m.ID = addOne(s(), m);
    return *s().Message(m.ID);
  }
  store::Embedding emb(const store::Message& m, std::string v, bool full = false) {
    return {m.AccountID, m.MessageID, m.From.Email, m.Date.Unix(), full, std::move(v)};
  }
  int64_t acct = 0, inbox = 0, all = 0, trash = 0, drafts = 0;
  uint32_t uid = 0;
};

TEST_P(Vectors, WindowPagesAndProgress) {
  auto a = add(inbox, "<a@x>", "Uno", 1);
  add(all, "<a@x>", "Uno", 1);
  auto b = add(inbox, "<b@x>", "Dos", 2);
  add(trash, "<t@x>", "Papelera", 3);
  add(drafts, "<d@x>", "Borrador", 4);
  add(inbox, "", "Sin id", 5);

  auto wide = s().NewestEmbeddingWindow(bg, 10);
  ASSERT_TRUE(wide);
  EXPECT_FALSE(wide->More);
  auto p = s().EmbeddingProgress(bg, "m1", *wide);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Total, 2);
  EXPECT_EQ(p->Done, 0);

  auto narrow = s().NewestEmbeddingWindow(bg, 1);
  ASSERT_TRUE(narrow);
  EXPECT_TRUE(narrow->More);
  auto page = s().ToEmbed(bg, "m1", 16, *narrow);
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].MessageID, "<b@x>");

  auto first = s().ToEmbed(bg, "m1", 1, *wide);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  auto next = s().ToEmbedAfter(bg, "m1", 16, *wide, &first->back());
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 1u);  // two copies, one entry
  EXPECT_EQ((*next)[0].MessageID, "<a@x>");
  EXPECT_TRUE((*next)[0].New);
  EXPECT_FALSE((*next)[0].Full);
  EXPECT_EQ((*next)[0].Text, "Uno\nDe: Ana <ana@example.org>\nvista previa");

  ASSERT_TRUE(s().SaveEmbeddings("m1", {emb(a, vec(10)), emb(b, vec(20))}));
  p = s().EmbeddingProgress(bg, "m1", *wide);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Done, 2);
  EXPECT_EQ(p->From, a.Date.Unix());
  EXPECT_EQ(p->To, b.Date.Unix());
  EXPECT_TRUE(s().ToEmbed(bg, "m1", 16, *wide)->empty());
  // Another space counts as missing, and its vectors replace the old ones.
  auto other = s().ToEmbed(bg, "m2", 16, *wide);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 2u);
  ASSERT_TRUE(s().SaveEmbeddings("m2", {emb(a, vec(10))}));
  EXPECT_EQ(s().EmbeddingProgress(bg, "m1", *wide)->Done, 1);
  ASSERT_TRUE(s().ClearEmbeddings());
  EXPECT_EQ(s().EmbeddingProgress(bg, "m2", *wide)->Done, 0);
}

TEST_P(Vectors, SnippetVectorsComeBackOnceABodyIsStored) {
  auto a = add(inbox, "<a@x>", "Uno", 1);
  auto copy = add(all, "<a@x>", "Uno", 1);
  ASSERT_TRUE(s().SaveEmbeddings("m1", {emb(a, vec(1))}));
  auto w = *s().NewestEmbeddingWindow(bg, 10);
  EXPECT_TRUE(s().ToEmbed(bg, "m1", 16, w)->empty());
  store::Body b;
  b.MessageID = copy.ID;
  b.Text = "   \n ";
  b.HTML = "<p>Hola <b>equipo</b></p><blockquote>no</blockquote>";
  ASSERT_TRUE(s().SaveBody(b));
  auto again = s().ToEmbed(bg, "m1", 16, w);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE((*again)[0].Full);
  EXPECT_FALSE((*again)[0].New);
  EXPECT_EQ((*again)[0].Text.rfind("Uno\nDe: Ana <ana@example.org>\nHola equipo", 0), 0u) << (*again)[0].Text;
  // A vector for a message deleted meanwhile is skipped; the rest is saved.
  auto gone = emb(a, vec(2), true);
  gone.MessageID = "<deleted@x>";
  ASSERT_TRUE(s().SaveEmbeddings("m1", {gone, emb(a, vec(3), true)}));
  EXPECT_TRUE(s().ToEmbed(bg, "m1", 16, w)->empty());
}

TEST_P(Vectors, ExploreSearches) {
  auto root = add(inbox, "<r@x>", "Presupuesto del viaje", 1);
  auto reply = add(inbox, "<re@x>", "Re: Presupuesto del viaje", 2, "<r@x>");
  auto other = add(inbox, "<o@x>", "Cena de equipo", 3);
  auto far = add(inbox, "<f@x>", "Nada que ver", 4);
  auto juliana = message(acct, inbox, ++uid, "<j@x>", "Notas", day(2026, 3, 5));
  juliana.From = {"Juliana", "jules@example.org"};
  addOne(s(), juliana);

  auto words = s().ExploreText(bg, "presupuesto", 40, {});
  ASSERT_TRUE(words) << words.error().Text();
  ASSERT_EQ(words->size(), 1u);  // one hit per conversation
  EXPECT_EQ((*words)[0].Message.ID, reply.ID);
  EXPECT_EQ((*words)[0].Fragment, "vista previa");
  EXPECT_TRUE(s().ExploreText(bg, "?? --", 40, {})->empty());
  EXPECT_TRUE(s().ExploreText(bg, "is:unread", 40, {})->empty());
  store::ExploreFilters byName;
  byName.Sender = " ana ";
  auto named = s().ExploreText(bg, "notas", 40, byName);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->size(), 1u);

  // One component each: the score is 127 * v / 16129 = v / 127.
  ASSERT_TRUE(s().SaveEmbeddings("m", {emb(root, vec(100, 1)), emb(reply, vec(100, 1)), emb(other, vec(90, 1)),
                                       emb(far, vec(80, 1))}));
  auto hits = s().ExploreMeaning(bg, "m", vec(127, 1), 40, {});
  ASSERT_TRUE(hits) << hits.error().Text();
  // 0.787 and 0.709 are kept; 0.630 lies more than 0.12 below the best.
  ASSERT_EQ(hits->size(), 2u);
  // Equal scores in one conversation: the higher id stands for it.
  EXPECT_EQ((*hits)[0].Message.ID, reply.ID);
  EXPECT_EQ((*hits)[1].Message.ID, other.ID);
  EXPECT_EQ((*hits)[1].Fragment, "vista previa");
  EXPECT_EQ(s().ExploreMeaning(bg, "m", vec(127, 1), 1, {})->size(), 1u);
  EXPECT_TRUE(s().ExploreMeaning(bg, "m", vec(50, 1), 40, {})->empty());  // best 0.31
  EXPECT_TRUE(s().ExploreMeaning(bg, "m", vec(127, 3), 40, {})->empty());  // another length
  auto [cancelled, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(s().ExploreMeaning(cancelled, "m", vec(127, 1), 40, {}));

  // A vector of another space is no answer in this one, however close, and
  // the only one in its own.
  auto older = add(inbox, "<old@x>", "Del modelo anterior", 6);
  ASSERT_TRUE(s().SaveEmbeddings("old", {emb(older, vec(127, 1))}));
  hits = s().ExploreMeaning(bg, "m", vec(127, 1), 40, {});
  ASSERT_TRUE(hits) << hits.error().Text();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].Message.ID, reply.ID);
  hits = s().ExploreMeaning(bg, "old", vec(127, 1), 40, {});
  ASSERT_TRUE(hits) << hits.error().Text();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].Message.ID, older.ID);
}

// The best scores belong to mail in the bin, more of it than one lookup
// takes: they neither show nor set the band; the rest is ranked by score,
// then date, then id, up to the limit.
TEST_P(Vectors, MeaningRanksOnlyEligibleMail) {
  std::vector<store::Embedding> vs;
  for (int i = 0; i < 100; ++i) vs.push_back(emb(add(trash, "<t" + std::to_string(i) + "@x>", "Papelera", 1), vec(127, 1)));
  struct Want {
    int v;
    int64_t date, id;
  };
  std::vector<Want> want;
  for (int i = 0; i < 50; ++i) {
    auto m = add(inbox, "<k" + std::to_string(i) + "@x>", "Asunto " + std::to_string(i), 2 + i % 20);
    vs.push_back(emb(m, vec(110 - i % 3, 1)));
    want.push_back({110 - i % 3, m.Date.Unix(), m.ID});
  }
  ASSERT_TRUE(s().SaveEmbeddings("m", vs));
  std::sort(want.begin(), want.end(), [](const Want& a, const Want& b) {
    return std::tie(a.v, a.date, a.id) > std::tie(b.v, b.date, b.id);
  });
  auto hits = s().ExploreMeaning(bg, "m", vec(127, 1), 40, {});
  ASSERT_TRUE(hits) << hits.error().Text();
  ASSERT_EQ(hits->size(), 40u);
  for (size_t i = 0; i < hits->size(); ++i) EXPECT_EQ((*hits)[i].Message.ID, want[i].id) << i;
}

// Enough vectors for the scan to be shared among the scanners; the mail
// sits at the table's ends and on either side of where the ranges handed
// out meet (four for each connection: the one reader in memory, three
// scanners in a file, each given at least 8,192 rows), each found once,
// newest first at equal scores.
TEST_P(Vectors, MeaningFindsEveryPartOfASplitScan) {
  constexpr int kRows = 30003;
  std::set<int> edges{0, kRows - 1};
  for (int parts : {1, 3}) {
    int chunk = (kRows + 4 * parts - 1) / (4 * parts);
    for (int k = 1; k < 4 * parts; ++k) edges.insert({k * chunk - 1, k * chunk});
  }
  std::vector<int> at(edges.begin(), edges.end());
  ASSERT_LE(at.size(), 31u);  // a day of the month each
  std::vector<store::Embedding> vs;
  std::vector<store::Message> padding;
  std::vector<int64_t> want;
  for (int i = 0, k = 0; i < kRows; ++i) {
    if (k < static_cast<int>(at.size()) && at[static_cast<size_t>(k)] == i) {
      auto m = add(inbox, "<s" + std::to_string(i) + "@x>", "Parte " + std::to_string(i), 1 + k);
      vs.push_back(emb(m, vec(120, 1)));
      want.insert(want.begin(), m.ID);
      ++k;
    } else {
      // Other mail, scored below the floor.
      padding.push_back(message(acct, all, ++uid, "<p" + std::to_string(i) + "@x>", "Otro", day(2026, 2, 1)));
      vs.push_back(emb(padding.back(), vec(1, 1)));
    }
  }
  ASSERT_TRUE(s().AddMessages(padding));
  ASSERT_TRUE(s().SaveEmbeddings("m", vs));
  auto ids = [&] {
    auto hits = s().ExploreMeaning(bg, "m", vec(127, 1), 40, {});
    std::vector<int64_t> got;
    if (!hits) return got;
    for (const auto& h : *hits) got.push_back(h.Message.ID);
    return got;
  };
  EXPECT_EQ(ids(), want);
  // More searches at once than there are readers: each waits for the one
  // before to give its scanners back, and all answer alike.
  std::vector<std::vector<int64_t>> got(6);
  std::vector<std::thread> searches;
  for (auto& g : got) searches.emplace_back([&] { g = ids(); });
  for (auto& t : searches) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Vectors, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
