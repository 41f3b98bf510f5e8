/*
 * Checks how message bodies are saved, shared between copies of a message, indexed for search and
 * listed for offline download. Copies are messages of one account with the same Message-ID: one of
 * them holds the body row, and the others read it through that holder. Bodies are saved by row id,
 * or with a message record read earlier, which is refused if its folder was reset since. The last
 * tests kill a writer in the middle of its batches, then count rows over a raw connection to show
 * that each batch is stored whole or not at all.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/fixture.h"
#include "store/killed.h"

namespace ostrel::store::testing {
namespace {

// Gives each test one account with four folders. Only the inbox gets a UIDVALIDITY, 7; tests that
// save through records of another folder set that folder's state themselves.
class Bodies : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s());
    auto f = setFolders(s(), acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Archive", "archive"}, {"Trash", "trash"}});
    inbox = f["INBOX"].ID;
    all = f["All"].ID;
    archive = f["Archive"].ID;
    trash = f["Trash"].ID;
    ASSERT_TRUE(s().SetFolderState(inbox, 7, 100, 0, 0));
  }
  // Passing the same id for two folders makes copies of one message. The UID counter is shared by
  // all folders, so copies never agree on UID by chance.
  int64_t add(int64_t folder, std::string id, std::string snippet = "vista previa") {
    auto m = message(acct, folder, ++uid, std::move(id));
    m.Snippet = std::move(snippet);
    return addOne(s(), m);
  }
  store::Message get(int64_t id) { return *s().Message(id); }
  // MessageID is left unset. The calls that take only a body need it filled in by the test; those
  // that take a message record as well get the row from that.
  store::Body body(std::string text, std::vector<mime::Part> parts = {}) {
    store::Body b;
    b.Text = std::move(text);
    b.Parts = std::move(parts);
    b.ReplyTo = {{"Ana", "ana@example.org"}};
    b.ListUnsubscribe = "<mailto:baja@example.org>";
    return b;
  }
  // The memory store has no file to query and yields -1, so callers compare hits for the file kind
  // alone. The match text is pasted into the SQL and must hold no single quote.
  int64_t ftsHits(const std::string& match) {
    if (GetParam() == "memory") return -1;
    auto c = rawConn(path_);
    return scalar(*c, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH '" + match + "'");
  }
  int64_t acct = 0, inbox = 0, all = 0, archive = 0, trash = 0;
  uint32_t uid = 0;
};

TEST_P(Bodies, OneBodyPerCopySet) {
  int64_t a = add(inbox, "<m@x>");
  int64_t b = add(all, "<m@x>");
  store::Body first = body("primera versión");
  first.MessageID = a;
  ASSERT_TRUE(s().SaveBody(first));
  // Saving through the second copy rewrites the holder's row.
  store::Body second = body("segunda versión", {{"2", "plan.pdf", "application/pdf", "", false, 10, "bytes"},
                                                 {"3", "logo.png", "image/png", "logo", true, 5, "png"}});
  // The body goes in under b, but the row stays under a, which held it first. The raw queries
  // below expect one row, with a's id.
  second.MessageID = b;
  ASSERT_TRUE(s().SaveBody(second));
  for (int64_t id : {a, b}) {
    auto got = s().Body(id);
    ASSERT_TRUE(got) << got.error().Text();
    // The body names the message that was asked for, not the holder of the row.
    EXPECT_EQ(got->MessageID, id);
    EXPECT_EQ(got->Text, "segunda versión");
    ASSERT_EQ(got->Parts.size(), 2u);
    // Part contents are not kept with the body: "bytes" went in and an empty string comes back.
    EXPECT_EQ(got->Parts[0].Data, "");
    EXPECT_EQ(got->ReplyTo.size(), 1u);
    EXPECT_EQ(got->ListUnsubscribe, "<mailto:baja@example.org>");
    EXPECT_TRUE(get(id).BodyFetched);
    EXPECT_TRUE(get(id).HasAttachments);
  }
  if (GetParam() == "file") {
    auto c = rawConn(path_);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM bodies"), 1);
    EXPECT_EQ(scalar(*c, "SELECT message_id FROM bodies"), a);
    // The inline logo stays out of both the index and the attachments table; only plan.pdf counts
    // as an attachment.
    EXPECT_EQ(text(*c, "SELECT attachments FROM messages_fts WHERE rowid = " + std::to_string(a)), "plan.pdf");
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM attachments"), 1);
  }
  if (GetParam() == "file") {
    EXPECT_EQ(ftsHits("segunda"), 1);
  }
  if (GetParam() == "file") {
    // The replaced text must leave the index too, or a search would find words the message no
    // longer has.
    EXPECT_EQ(ftsHits("primera"), 0);
  }
  // The message asked about is left out of its own list of copies, so a gets b alone.
  auto copies = s().FetchedCopies(get(a));
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 1u);
  EXPECT_EQ((*copies)[0].ID, b);
}

TEST_P(Bodies, DeletingTheHolderHandsTheBodyOn) {
  int64_t a = add(inbox, "<m@x>");
  int64_t b = add(all, "<m@x>");
  int64_t c = add(archive, "<m@x>");
  store::Body bd = body("palabras del cuerpo", {{"2", "acta.pdf", "application/pdf", "", false, 10, ""}});
  bd.MessageID = a;
  ASSERT_TRUE(s().SaveBody(bd));
  // a holds the body, so deleting it must pass the row on instead of dropping it. It goes to b, as
  // the attachment list below shows, and c can still read it.
  ASSERT_TRUE(s().DeleteMessages({a}));
  auto got = s().Body(c);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, "palabras del cuerpo");
  if (GetParam() == "file") {
    // One hit means that the index entry moved with the body: 0 would be a lost entry, 2 a doubled
    // one.
    EXPECT_EQ(ftsHits("cuerpo"), 1);
  }
  auto list = s().Attachments(10);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].MessageID, b);
}

TEST_P(Bodies, InlineAndNamelessParts) {
  int64_t a = add(inbox, "<i@x>");
  store::Body inl = body("x", {{"2", "logo.png", "image/png", "logo", true, 5, ""}});
  inl.MessageID = a;
  ASSERT_TRUE(s().SaveBody(inl));
  // An inline part alone does not make a message one with attachments.
  EXPECT_FALSE(get(a).HasAttachments);
  int64_t b = add(inbox, "<n@x>");
  store::Body nameless = body("y", {{"2", "", "application/octet-stream", "", false, 5, ""}});
  nameless.MessageID = b;
  ASSERT_TRUE(s().SaveBody(nameless));
  // A part without a name still sets the flag, but the attachment list, which has nothing to show
  // for it, leaves it out.
  EXPECT_TRUE(get(b).HasAttachments);
  EXPECT_TRUE(s().Attachments(10)->empty());
  // A message whose body was never saved gives ErrNotFound, so callers can tell it from an empty
  // body.
  EXPECT_TRUE(base::Is(s().Body(add(inbox, "<none@x>")).error(), ErrNotFound));
}

TEST_P(Bodies, CurrencyAndSharing) {
  int64_t a = add(inbox, "<m@x>");
  store::Message rec = get(a);
  ASSERT_TRUE(s().SetFolderState(inbox, 8, 100, 0, 0));  // UIDVALIDITY changed: the row is gone
  // A record that is out of date is not an error: the call succeeds and holds false. Both levels
  // have to be checked, as `ok && *ok` does further down.
  auto saved = s().SaveBodyOf(rec, body("tarde"));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);

  int64_t holder = add(inbox, "<s@x>", "del titular");
  store::Body bd = body("texto", {{"2", "a.pdf", "application/pdf", "", false, 1, ""}});
  auto ok = s().SaveBodyOf(get(holder), bd);
  ASSERT_TRUE(ok && *ok);
  // One copy has no preview and the other has its own. Sharing fills in the holder's preview for
  // the first and leaves the second alone.
  int64_t empty = add(all, "<s@x>", "");
  int64_t own = add(archive, "<s@x>", "propio");
  ASSERT_TRUE(s().SetFolderState(all, 3, 100, 0, 0));
  ASSERT_TRUE(s().SetFolderState(archive, 3, 100, 0, 0));
  auto shared = s().ShareBodyOf(get(empty));
  ASSERT_TRUE(shared && *shared);
  EXPECT_EQ(get(empty).Snippet, "del titular");
  EXPECT_TRUE(get(empty).HasAttachments);
  ASSERT_TRUE(*s().ShareBody(own));
  EXPECT_EQ(get(own).Snippet, "propio");
  // With no other copy to take a body from, sharing succeeds and holds false.
  EXPECT_FALSE(*s().ShareBody(add(inbox, "<lonely@x>")));
}

TEST_P(Bodies, ABatchStoresTheCurrentBodiesAndFailsWhole) {
  int64_t a = add(inbox, "<a@x>"), b = add(inbox, "<b@x>"), c = add(all, "<c@x>");
  // Read before the folder gets UIDVALIDITY 9, so the record no longer matches its folder by the
  // time the batch is saved.
  store::Message stale = get(c);
  ASSERT_TRUE(s().SetFolderState(all, 9, 100, 0, 0));  // reset under the fetch
  auto saved = s().SaveBodiesOf({get(a), get(b), stale},
                                {body("uno ornitorrinco"), body("dos", {{"2", "plano.pdf", "application/pdf", "", false,
                                                                         5, ""}}),
                                 body("tres")});
  ASSERT_TRUE(saved) << saved.error().Text();
  // One answer for each record, in the order given. A stale one is skipped and does not stop the
  // others.
  EXPECT_EQ(*saved, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(s().Body(a)->Text, "uno ornitorrinco");
  EXPECT_TRUE(get(b).HasAttachments);
  EXPECT_TRUE(get(b).BodyFetched);
  if (GetParam() == "file") {
    EXPECT_EQ(ftsHits("ornitorrinco"), 1);
    EXPECT_EQ(ftsHits("attachments:plano"), 1);
  }
  // One record and no bodies: lists of different length are refused outright, not paired as far as
  // they go.
  EXPECT_FALSE(s().SaveBodiesOf({get(a)}, {}));

  // A body that cannot be stored takes the whole batch with it.
  int64_t d = add(inbox, "<d@x>");
  store::Body ok = body("cuatro");
  ok.MessageID = d;
  store::Body orphan = body("nadie");
  orphan.MessageID = 987654;
  // The good body comes first, so it has been handled by the time the missing row 987654 fails. It
  // must be undone with the rest, flag included.
  EXPECT_FALSE(s().SaveBodies({ok, orphan}));
  EXPECT_TRUE(base::Is(s().Body(d).error(), ErrNotFound));
  EXPECT_FALSE(get(d).BodyFetched);
  // The same body on its own is accepted, so it was the orphan that failed the batch.
  ASSERT_TRUE(s().SaveBodies({ok}));
  EXPECT_EQ(s().Body(d)->Text, "cuatro");
}

// The offline download hands its batches newest first, and a batch may
// carry two copies of one message: every row gets its own words, and a
// holder saved twice keeps the later text in its row and in the index.
TEST_P(Bodies, ABatchNewestFirstIndexesEachBodyOnItsRow) {
  int64_t a = add(inbox, "<a@x>"), b = add(inbox, "<b@x>"), c = add(inbox, "<c@x>");
  int64_t d = add(inbox, "<d@x>"), copy = add(all, "<d@x>");
  // Set before the records are read; one read earlier would be stale and its body refused.
  ASSERT_TRUE(s().SetFolderState(all, 7, 100, 0, 0));
  // Row ids go downwards here, from copy to a. The copy is saved first and becomes the holder,
  // then d writes its later text into that same row, so "delfín primera" is what remains.
  auto saved = s().SaveBodiesOf({get(copy), get(d), get(c), get(b), get(a)},
                                {body("delfín segunda"), body("delfín primera"), body("caracol"),
                                 body("ballena", {{"2", "mapa.pdf", "application/pdf", "", false, 5, ""}}),
                                 body("águila")});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, (std::vector<bool>{true, true, true, true, true}));
  EXPECT_EQ(s().Body(copy)->Text, "delfín primera");
  if (GetParam() != "file") return;
  auto conn = rawConn(path_);
  // The words are written without accents where the text has them: "aguila" must find "águila" and
  // "delfin" must find "delfín".
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"aguila", a}, {"ballena", b}, {"attachments:mapa", b}, {"caracol", c}, {"primera", copy}, {"delfin", copy}};
  for (const auto& [word, row] : want) {
    EXPECT_EQ(ftsHits(word), 1) << word;
    EXPECT_EQ(scalar(*conn, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH '" + word + "'"), row) << word;
  }
  EXPECT_EQ(ftsHits("segunda"), 0);
  // Inserting into the column named like the table is an FTS5 command, not a row. It fails if the
  // index is not consistent.
  EXPECT_TRUE(conn->script("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
}

// A round of downloads in one call, as the engine stores each: shares are
// tried before any body of the round is saved, mail that did not parse is
// only marked, a stale record is left alone, a saved body brings its
// preview unless that is empty, and a search text given is the one indexed.
TEST_P(Bodies, ARoundOfDownloadsInOneCall) {
  int64_t holder = add(inbox, "<s@x>", "del titular");
  ASSERT_TRUE(*s().SaveBodyOf(get(holder), body("compartido", {{"2", "a.pdf", "application/pdf", "", false, 1, ""}})));
  ASSERT_TRUE(s().SetFolderState(all, 3, 100, 0, 0));
  ASSERT_TRUE(s().SetFolderState(archive, 3, 100, 0, 0));
  int64_t copy = add(all, "<s@x>", "");
  int64_t fresh = add(inbox, "<p@x>", "vieja"), keeps = add(inbox, "<q@x>", "se queda");
  int64_t twin = add(inbox, "<t@x>", "vieja"), twinCopy = add(all, "<t@x>", "vieja");
  int64_t broken = add(inbox, "<r@x>", "rota");
  // Read while archive has UIDVALIDITY 3; the next line makes it 4, so this record is out of date
  // when the round is stored.
  store::Message stale = get(add(archive, "<g@x>"));
  ASSERT_TRUE(s().SetFolderState(archive, 4, 100, 0, 0));

  // An entry is the record, the body if the mail parsed, the preview and, optionally, the text to
  // index.
  std::vector<store::Fetched> round = {
      {get(copy), body("no se guarda"), "no"},
      {get(fresh), body("pingüino"), "nueva vista"},
      {get(keeps), body("tortuga"), "", "tortuga marina"},  // its search text made by the caller
      {get(twin), body("gemelo primero"), "vista uno"},
      {get(twinCopy), body("gemelo segundo"), "vista dos"},
      {get(broken), std::nullopt, "no"},
      {stale, body("tarde"), "no"},
  };
  auto stored = s().SaveFetched(round);
  ASSERT_TRUE(stored) << stored.error().Text();
  // The broken mail reports false although it is marked as fetched below, so false means that no
  // body was stored, not that the row was left untouched.
  EXPECT_EQ(*stored, (std::vector<bool>{true, true, true, true, true, false, false}));

  // The copy took the holder's body and preview, and what was downloaded for it was dropped,
  // preview included.
  EXPECT_EQ(s().Body(copy)->Text, "compartido");
  EXPECT_TRUE(get(copy).HasAttachments);
  EXPECT_EQ(get(copy).Snippet, "del titular");
  EXPECT_EQ(s().Body(fresh)->Text, "pingüino");
  EXPECT_EQ(get(fresh).Snippet, "nueva vista");
  EXPECT_EQ(get(keeps).Snippet, "se queda");
  // Neither twin had a body when the round began: both are saved.
  EXPECT_EQ(s().Body(twin)->Text, "gemelo segundo");
  // The twins share one body, where the later text wins, but each keeps the preview that came with
  // its own download.
  EXPECT_EQ(get(twin).Snippet, "vista uno");
  EXPECT_EQ(get(twinCopy).Snippet, "vista dos");
  EXPECT_TRUE(get(broken).BodyFetched);
  EXPECT_EQ(get(broken).Snippet, "rota");
  EXPECT_TRUE(base::Is(s().Body(broken).error(), ErrNotFound));
  for (int64_t id : {copy, fresh, keeps, twin, twinCopy}) EXPECT_TRUE(get(id).BodyFetched) << id;
  if (GetParam() == "file") {
    EXPECT_EQ(ftsHits("pinguino"), 1);
    // "marina" occurs only in the search text passed in, not in the body, so a hit proves that the
    // given text was indexed.
    EXPECT_EQ(ftsHits("marina"), 1);
    EXPECT_EQ(ftsHits("segundo"), 1);
    EXPECT_EQ(ftsHits("primero"), 0);
    // Words from the stale and the shared downloads must not reach the index, since neither body
    // was stored.
    EXPECT_EQ(ftsHits("tarde"), 0);
    EXPECT_EQ(ftsHits("guarda"), 0);
  }
  auto none = s().SaveFetched({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_P(Bodies, OfflineQueries) {
  int64_t old = add(inbox, "<o@x>");
  auto m = message(acct, inbox, ++uid, "<n@x>", "n", day(2026, 3, 5));
  int64_t newer = addOne(s(), m);
  auto big = message(acct, inbox, ++uid, "<b@x>", "b", day(2026, 3, 6));
  big.Size = 5000000;
  int64_t large = addOne(s(), big);
  auto t = message(acct, trash, ++uid, "<t@x>", "t", day(2026, 3, 9));
  addOne(s(), t);

  // The limits are 50 rows and 2097152 bytes. The message of 5000000 bytes is over the second and
  // is missing, though it is the newest in the inbox.
  auto newest = s().UnfetchedNewest(inbox, 50, 2097152);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0].ID, newer);
  EXPECT_EQ((*newest)[1].ID, old);

  auto since = s().UnfetchedSince(acct, day(2026, 3, 2), 10);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->size(), 2u);
  // This query has no size limit, so the large message leads. The one in the trash is left out
  // despite its later date.
  EXPECT_EQ((*since)[0].ID, large);
  ASSERT_TRUE(s().MarkBodyFetched(large));
  auto counts = s().OfflineCounts(acct, base::Time());
  ASSERT_TRUE(counts);
  // One stored out of three: the zero time sets no lower bound, and the trash is not counted.
  EXPECT_EQ(*counts, (store::OfflineCount{1, 3}));
  auto per = s().OfflineCountsByAccount(day(2026, 3, 2));
  ASSERT_TRUE(per);
  // Counting from March 2 drops the oldest message, which leaves one stored out of two.
  EXPECT_EQ(per->at(acct), (store::OfflineCount{1, 2}));
  ASSERT_TRUE(s().MarkBodyFetched(newer));
  ASSERT_TRUE(s().MarkBodyFetched(old));
  // What is left is in the trash only.
  auto none = s().UnfetchedSince(acct, base::Time(), 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Reading goes on after a pair of date and row id, newest first. The id settles ties between
// messages of the same date, so none is skipped or read twice between batches.
TEST_P(Bodies, OfflineBatchesReadOnAfterARow) {
  auto at = [&](int64_t folder, const std::string& id, base::Time date) {
    return addOne(s(), message(acct, folder, ++uid, id, id, date));
  };
  // a and b have the same date. b has the higher id and comes first, so reading on after b must
  // still give a.
  int64_t a = at(inbox, "<a@x>", day(2026, 3, 5));
  int64_t b = at(inbox, "<b@x>", day(2026, 3, 5));
  at(inbox, "<c@x>", day(2026, 3, 6));
  int64_t d = at(inbox, "<d@x>", day(2026, 3, 4));
  int64_t e = at(inbox, "<e@x>", day(2026, 3, 3));
  ASSERT_TRUE(s().MarkBodyFetched(e));
  at(inbox, "<g@x>", day(2026, 3, 1));
  at(trash, "<t@x>", day(2026, 3, 4));
  auto ids = [&](int64_t id, base::Time date, int n) {
    // March 2 is the oldest date wanted; `date` and `id` name the last row already read.
    auto got = s().UnfetchedBefore(acct, inbox, day(2026, 3, 2), date, id, n);
    EXPECT_TRUE(got);
    std::vector<int64_t> out;
    if (got) {
      for (const auto& m : *got) out.push_back(m.ID);
    }
    return out;
  };
  // After b: the same day's older row, then older days; not the stored, the
  // too old or another folder's.
  EXPECT_EQ(ids(b, day(2026, 3, 5), 10), (std::vector<int64_t>{a, d}));
  EXPECT_EQ(ids(b, day(2026, 3, 5), 1), (std::vector<int64_t>{a}));
  // Behind d are only e, already stored, and g, dated before March 2, so reading ends here.
  EXPECT_TRUE(ids(d, day(2026, 3, 4), 10).empty());
}

TEST_P(Bodies, ReindexSearch) {
  if (GetParam() == "memory") GTEST_SKIP() << "the queue is filled from outside";
  int64_t a = add(inbox, "<r@x>");
  store::Body bd = body("Mi respuesta.\n\nEl 1 de marzo, Ana escribió:\n> texto citado antiguo");
  bd.MessageID = a;
  ASSERT_TRUE(s().SaveBody(bd));
  auto c = rawConn(path_);
  // As a body stored by an older version: whole text indexed, queued.
  ASSERT_TRUE(c->exec("UPDATE messages_fts SET body = 'texto citado antiguo' WHERE rowid = ?", a));
  // 424242 belongs to no message. Such an entry must be counted and removed as well, or the queue
  // would never empty.
  ASSERT_TRUE(c->exec("INSERT INTO fts_reindex(message_id) VALUES(?), (424242)", a));
  auto n = s().ReindexSearch(200);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  if (GetParam() == "file") {
    // The text is indexed again from the stored body without its quoted part, so the quoted words
    // go and the reply's own stay.
    EXPECT_EQ(ftsHits("citado"), 0);
  }
  if (GetParam() == "file") {
    EXPECT_EQ(ftsHits("respuesta"), 1);
  }
  EXPECT_EQ(*s().ReindexSearch(200), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Bodies, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing

namespace ostrel::store::testing {
namespace {

// A new store at path with n inbox summaries and no bodies; their row ids.
std::vector<int64_t> inboxSummaries(const std::string& path, int n) {
  // The store is local to this function, so the tests open the file afresh.
  auto s = mustOpen(path);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}});
  std::vector<store::Message> batch;
  for (int i = 0; i < n; ++i) {
    batch.push_back(message(acct, f["INBOX"].ID, static_cast<uint32_t>(i + 1), "<" + std::to_string(i) + "@x>"));
  }
  mustAdd(*s, batch);
  std::vector<int64_t> ids;
  // mustAdd has filled in the row ids in `batch`, in the order the messages were built, so
  // position i in the result is message i.
  for (auto& m : batch) ids.push_back(m.ID);
  return ids;
}

TEST(BodyBatches, ABatchKilledHalfWayIsStoredWholeOrNotAtAll) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  constexpr int kBatch = 200, kRows = 4000;
  std::vector<int64_t> ids = inboxSummaries(path, kRows);
  // The delay grows from 3 to 18 ms so that the kills fall at different points of a save. The file
  // is kept between rounds, and each goes on where the last one stopped.
  for (int round = 1; round <= 6; ++round) {
    killDuring(2, std::chrono::microseconds(round * 3000), [&](const std::function<void()>& mark) {
      auto s = Store::Open(path);
      // _exit ends the process at once, without exit handlers. The codes tell a failed open (3)
      // from a failed save (4).
      if (!s) _exit(3);
      auto c = rawConn(path);
      // Batches are saved in the order of `ids` and whole, so the number of bodies is also the
      // index of the first message without one.
      size_t from = static_cast<size_t>(scalar(*c, "SELECT count(*) FROM bodies"));
      c.reset();
      for (size_t at = from; at < ids.size(); at += kBatch) {
        std::vector<store::Body> batch;
        // Has no check against the end of `ids`: it relies on 4000 being a multiple of 200 and on
        // the start being one too.
        for (size_t i = at; i < at + kBatch; ++i) {
          store::Body b;
          b.MessageID = ids[i];
          b.Text = "cuerpo " + std::to_string(i) + " con palabras que indexar para buscar luego";
          batch.push_back(b);
        }
        // Marked just before saving, so that the delay runs while the batch is being written.
        mark();
        if (!(*s)->SaveBodies(batch)) _exit(4);
      }
    });
    auto c = rawConn(path);
    EXPECT_EQ(text(*c, "PRAGMA integrity_check"), "ok");
    int64_t bodies = scalar(*c, "SELECT count(*) FROM bodies");
    // A remainder would be part of a batch: 337 bodies, say, leave 137. The counts after it show
    // that flag, body and index entry were stored together.
    EXPECT_EQ(bodies % kBatch, 0) << "round " << round;
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages WHERE body_fetched = 1"), bodies);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'indexar'"), bodies);
    EXPECT_TRUE(c->script("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
  }
}


// The same for a round of downloads: its bodies, previews and the mail
// marked as unreadable are all there or none of them.
TEST(BodyBatches, ARoundOfDownloadsKilledHalfWayIsStoredWholeOrNotAtAll) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  constexpr int kBatch = 200, kRows = 4000;
  std::vector<int64_t> ids = inboxSummaries(path, kRows);
  std::vector<store::Message> records;
  {
    auto s = mustOpen(path);
    auto all = s->Messages(ids);
    ASSERT_TRUE(all);
    records = *all;
  }
  // Newest row first, the order of the offline download. It is the same in each round, so the
  // count of fetched rows still gives the place to go on from.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.ID > b.ID; });
  for (int round = 1; round <= 6; ++round) {
    killDuring(2, std::chrono::microseconds(round * 3000), [&](const std::function<void()>& mark) {
      auto s = Store::Open(path);
      if (!s) _exit(3);
      auto c = rawConn(path);
      // Counts marked messages, not bodies: a mail that did not parse is marked but has no body,
      // and would put the start out of step.
      size_t from = static_cast<size_t>(scalar(*c, "SELECT count(*) FROM messages WHERE body_fetched = 1"));
      c.reset();
      for (size_t at = from; at < records.size(); at += kBatch) {
        std::vector<store::Fetched> batch;
        for (size_t i = at; i < at + kBatch; ++i) {
          store::Fetched f{records[i], store::Body{}, "previa del lote " + std::to_string(i)};
          // One mail in each round did not parse.
          if (i == at + 7) f.Body.reset();
          else f.Body->Text = "cuerpo " + std::to_string(i) + " con palabras que indexar para buscar luego";
          batch.push_back(std::move(f));
        }
        mark();
        if (!(*s)->SaveFetched(batch)) _exit(4);
      }
    });
    auto c = rawConn(path);
    EXPECT_EQ(text(*c, "PRAGMA integrity_check"), "ok");
    int64_t fetched = scalar(*c, "SELECT count(*) FROM messages WHERE body_fetched = 1");
    EXPECT_EQ(fetched % kBatch, 0) << "round " << round;
    // Works the bodies out from whole batches: 400 fetched are 400 / 200 = 2 batches, hence 2 *
    // 199 = 398 bodies. Previews must match this too, as the one sent with an unparsed mail is not
    // stored.
    int64_t bodies = fetched / kBatch * (kBatch - 1);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM bodies"), bodies);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages WHERE snippet LIKE 'previa del lote %'"), bodies);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'indexar'"), bodies);
    EXPECT_TRUE(c->script("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
  }
}

// Past 64 MiB of log the copy back into the file runs on a thread of its
// own, beside the writer: a kill during it loses no saved batch.
TEST(BodyBatches, AKillWhileTheLogIsCopiedBackLosesNoSavedBatch) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  constexpr int kBatch = 20, kRows = 800;
  // 20 bodies of 200 KiB make 4096000 bytes a batch. 64 MiB is 67108864 bytes, so 16 batches of
  // HTML stay below it and the 17th goes past, just before the 18th mark.
  const std::string html(200 * 1024, 'x');  // stored, not indexed: the text is given
  std::vector<int64_t> ids = inboxSummaries(path, kRows);
  int64_t saved = 0;
  // A kill just past the first 64 MiB of log, as its copy starts; then one
  // while the log left behind is copied back after the reopening.
  for (int marks : {18, 12}) {
    // Where this run starts, kept apart because `saved` is counted anew after the kill and the
    // lower bound below needs the old value.
    int64_t before = saved;
    killDuring(marks, std::chrono::microseconds(2000), [&](const std::function<void()>& mark) {
      auto s = Store::Open(path);
      if (!s) _exit(3);
      for (size_t at = static_cast<size_t>(before); at < ids.size(); at += kBatch) {
        std::vector<store::Body> batch;
        for (size_t i = at; i < at + kBatch; ++i) {
          store::Body b;
          b.MessageID = ids[i];
          b.Text = "cuerpo " + std::to_string(i);
          b.HTML = html;
          batch.push_back(b);
        }
        mark();
        if (!(*s)->SaveBodies(batch)) _exit(4);
      }
    });
    auto c = rawConn(path);
    EXPECT_EQ(text(*c, "PRAGMA integrity_check"), "ok");
    saved = scalar(*c, "SELECT count(*) FROM bodies");
    EXPECT_EQ(saved % kBatch, 0) << marks;
    // At least every batch begun before the last one that was marked ended.
    EXPECT_GE(saved, before + (marks - 1) * kBatch) << marks;
    // The length of the HTML is compared too, as a body cut short would still count as a row.
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM bodies WHERE length(html) <> " + std::to_string(html.size())), 0);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'cuerpo'"), saved);
  }
  // Reopened, nothing is lost and the log was copied back.
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  // The last body saved is the one most likely to be lost with the end of the log. Ids are in
  // saving order, so it sits at saved - 1.
  auto b = s->Body(ids[static_cast<size_t>(saved) - 1]);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->HTML.size(), html.size());
}

}  // namespace
}  // namespace ostrel::store::testing
