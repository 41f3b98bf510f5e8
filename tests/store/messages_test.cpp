/*
 * Stores, moves and deletes messages through a mail store and checks the conversations, flags,
 * counters and search rows that result. The parameterized tests share a fixture that makes one
 * account with five folders per test, and they look at results through the store's own calls. The
 * remaining tests open a store on a file in a temporary directory and read its tables through a
 * second, raw connection, because what they check lies below the store's interface. Two of them
 * fork a child that writes until it is killed, then examine the file it left behind.
 */
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "store/fixture.h"
#include "store/killed.h"

namespace ostrel::store::testing {
namespace {

// The base SetUp has to run first, since s() is used at once to add the account. Folder ids are
// kept as plain numbers, so a test can file a message in a folder without looking it up again.
class Messages : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s());
    auto f = setFolders(s(), acct,
                        {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}, {"Sent", "sent"}, {"Drafts", "drafts"}});
    inbox = f["INBOX"].ID;
    all = f["All"].ID;
    trash = f["Trash"].ID;
    sent = f["Sent"].ID;
    drafts = f["Drafts"].ID;
  }
  // A failed lookup is recorded as a test failure and gives -1, so a comparison of two failed
  // lookups holds but the test still fails.
  int64_t threadOf(int64_t id) {
    auto m = s().Message(id);
    EXPECT_TRUE(m);
    return m ? m->ThreadID : -1;
  }
  int64_t acct = 0, inbox = 0, all = 0, trash = 0, sent = 0, drafts = 0;
  // The last UID handed out by add(), one counter for whatever folder the message goes to. A UID
  // set by hand does not advance it, so a test that mixes both in one folder must keep the numbers
  // apart.
  uint32_t uid = 0;
  // Takes a copy, so the UID filled in here does not reach the caller's message: that one still
  // has UID 0 and gets a fresh UID if it is added again. Storing the same UID twice needs the UID
  // set by hand.
  int64_t add(store::Message m) {
    if (m.UID == 0) m.UID = ++uid;
    return addOne(s(), std::move(m));
  }
  // Leaves the UID at 0 for add() to fill in. The default subject has no reply prefix, so messages
  // made with defaults are not joined by subject, although they share both subject and date.
  store::Message msg(std::string id, std::string subject = "Hola", base::Time date = day(2026, 3, 1)) {
    return message(acct, inbox, 0, std::move(id), std::move(subject), date);
  }
};

TEST_P(Messages, ThreadingByReferencesAndInReplyTo) {
  int64_t root = add(msg("<root@x>", "Plan"));
  auto byRefs = msg("<r1@x>", "Otra cosa");
  // The first reference names a message that was not stored, so the lookup must go on to the
  // second. The subject differs from the root's and has no prefix, which leaves the reference as
  // the one possible link.
  byRefs.References = {"<unknown@x>", "<root@x>"};
  int64_t r1 = add(byRefs);
  auto byReply = msg("<r2@x>", "Sin prefijo");
  byReply.InReplyTo = "<r1@x>";
  int64_t r2 = add(byReply);
  // The same subject as the root without a reply prefix starts a conversation, whose id is the
  // message's own row id.
  int64_t alone = add(msg("<alone@x>", "Plan"));
  EXPECT_EQ(threadOf(root), root);
  EXPECT_EQ(threadOf(r1), root);
  EXPECT_EQ(threadOf(r2), root);
  EXPECT_EQ(threadOf(alone), alone);
}

TEST_P(Messages, ParentStoredAfterItsRepliesJoinsThem) {
  auto reply = msg("<reply@x>", "Re: Plan");
  reply.InReplyTo = "<parent@x>";
  int64_t r = add(reply);
  // A reference in other letter case still finds its parent.
  auto later = msg("<later@x>", "otra");
  later.References = {"<GRANDPARENT@X>"};
  int64_t l = add(later);
  int64_t parent = add(msg("<parent@x>", "Plan"));
  int64_t grand = add(msg("<grandparent@x>", "Inicio"));
  // The conversation keeps the id of the row stored first, here the reply, so a ThreadID need not
  // be the row id of the message that began the exchange. The parent's subject has no prefix, so
  // it can have joined only through the reply's stored reference.
  EXPECT_EQ(threadOf(parent), r);
  EXPECT_EQ(threadOf(grand), l);
}

TEST_P(Messages, AMessageConnectingTwoConversationsMergesThem) {
  int64_t a = add(msg("<a@x>", "Uno"));
  auto a2 = msg("<a2@x>", "Uno bis");
  a2.InReplyTo = "<a@x>";
  int64_t a2id = add(a2);
  int64_t b = add(msg("<b@x>", "Dos"));
  ASSERT_NE(threadOf(a), threadOf(b));
  auto both = msg("<c@x>", "Tres");
  both.References = {"<a@x>", "<b@x>"};
  std::vector<store::Message> batch{both};
  batch[0].UID = ++uid;
  mustAdd(s(), batch);
  // Storing writes the row id and the conversation id back into the batch, which is where both are
  // read from here.
  int64_t t = batch[0].ThreadID;
  EXPECT_TRUE(t == a || t == b);
  // The row a2 is not named by the joining message, yet it has to follow: a merge must carry over
  // each row of the conversation that is given up, not just the referenced ones.
  for (int64_t id : {a, a2id, b, batch[0].ID}) EXPECT_EQ(threadOf(id), t) << id;
  auto thread = s().Thread(t);
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->size(), 4u);
  // The id that lost the merge gives an empty list and no error, the same answer as an id that was
  // never used.
  auto gone = s().Thread(t == a ? b : a);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
}

// Each case stores a before b in an account of its own, then a third message naming both in
// another order, split over the two headers or repeated. Which of the two survives is left open;
// it must be the same one in all five cases.
TEST_P(Messages, TheConversationKeptByAMergeDoesNotDependOnTheOrderOfTheHeaders) {
  struct Case {
    std::vector<std::string> refs;
    std::string inReplyTo;
  } cases[] = {
      {{"<a@x>", "<b@x>"}, ""},
      {{"<b@x>", "<a@x>"}, ""},
      {{"<b@x>"}, "<a@x>"},
      {{"<a@x>"}, "<b@x>"},
      {{"<b@x>", "<a@x>", "<b@x>"}, "<a@x>"},
  };
  std::optional<bool> keptA;
  int n = 0;
  for (const Case& c : cases) {
    int64_t other = addAccount(s(), "orden" + std::to_string(++n) + "@example.com");
    int64_t f = setFolders(s(), other, {{"INBOX", "inbox"}})["INBOX"].ID;
    int64_t a = addOne(s(), message(other, f, 1, "<a@x>", "Uno"));
    int64_t b = addOne(s(), message(other, f, 2, "<b@x>", "Dos"));
    auto both = message(other, f, 3, "<c@x>", "Tres");
    both.References = c.refs;
    both.InReplyTo = c.inReplyTo;
    int64_t t = threadOf(addOne(s(), both));
    ASSERT_TRUE(t == a || t == b) << n;
    EXPECT_EQ(threadOf(a), t);
    EXPECT_EQ(threadOf(b), t);
    // The first case sets the expectation that the later ones are compared with.
    if (!keptA) keptA = t == a;
    EXPECT_EQ(t == a, *keptA) << "case " << n;
  }
}

// The fallback needs a reply or forward prefix on the new message; letter case and stacked
// prefixes make no difference. Its window is uneven: up to 30 days after the earlier message, but
// just one day before it, both limits included. Blanks around a subject do not count as a prefix,
// so the last case stays apart even though its trimmed text is equal.
TEST_P(Messages, SubjectFallbackWithinThirtyDays) {
  int64_t first = add(msg("<p@x>", "Plan de viaje", day(2026, 3, 1)));
  struct Case {
    std::string subject;
    base::Time date;
    bool joins;
  } cases[] = {
      {"Re: Plan de viaje", day(2026, 3, 21), true},
      {"RE: FWD: plan de VIAJE", day(2026, 3, 31, 12), true},    // exactly 30 days
      {"Re: Plan de viaje", day(2026, 2, 28, 12), true},         // exactly one day before
      {"Re: Plan de viaje", day(2026, 2, 28, 11), false},        // just over a day before
      {"Re: Plan de viaje", day(2026, 4, 1, 13), false},         // 31 days after
      {"Plan de viaje", day(2026, 3, 2), false},                 // no prefix: a new conversation
      {"  Plan de viaje  ", day(2026, 3, 2), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case in an account of its own beside a copy of the first message,
    // so earlier cases cannot be the match.
    int64_t other = addAccount(s(), "acct" + std::to_string(++n) + "@example.com");
    int64_t f = setFolders(s(), other, {{"INBOX", "inbox"}})["INBOX"].ID;
    int64_t base = addOne(s(), message(other, f, 1, "<p@x>", "Plan de viaje", day(2026, 3, 1)));
    int64_t id = addOne(s(), message(other, f, 2, "<c" + std::to_string(n) + "@x>", c.subject, c.date));
    EXPECT_EQ(threadOf(id) == threadOf(base), c.joins) << c.subject << " " << c.date.Format("2006-01-02 15:04");
  }
  // Another account never matches.
  int64_t other = addAccount(s(), "lejos@example.com");
  int64_t f = setFolders(s(), other, {{"INBOX", "inbox"}})["INBOX"].ID;
  // The prefix fits and the date is four days after the first message, well within the window, so
  // the account is all that can keep the two apart.
  int64_t id = addOne(s(), message(other, f, 1, "<z@x>", "Re: Plan de viaje", day(2026, 3, 5)));
  EXPECT_NE(threadOf(id), threadOf(first));
}

// A message whose folder and UID are already stored updates that row instead of adding one. Flags
// are taken from the incoming summary, except a flag with a local change still pending, while
// subject, snippet and conversation stay as first stored.
TEST_P(Messages, KnownUIDTakesOnlyFlagsAndPendingChangesWin) {
  auto m = msg("<m@x>", "Original");
  m.UID = 7;
  int64_t id = add(m);
  // Leaves a pending change for "seen" alone. Below, the incoming Seen=false therefore loses to
  // it, while Flagged and Draft have nothing pending and are taken over.
  ASSERT_TRUE(s().SetFlag({id}, "seen", true));
  auto again = msg("<m@x>", "Cambiado");
  again.UID = 7;
  again.Seen = false;
  again.Flagged = true;
  again.Draft = true;
  again.Snippet = "otro";
  std::vector<store::Message> batch{again};
  // A marker value: for a known UID the store fills in the row id but does not touch ThreadID, so
  // callers must not read a conversation id from such an element.
  batch[0].ThreadID = 12345;
  mustAdd(s(), batch);
  EXPECT_EQ(batch[0].ID, id);
  EXPECT_EQ(batch[0].ThreadID, 12345);  // left as the caller set it
  auto got = s().Message(id);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Seen);  // the local change is still on its way
  EXPECT_TRUE(got->Flagged);
  EXPECT_TRUE(got->Draft);
  EXPECT_EQ(got->Subject, "Original");
  // The preview text that message() gives by default, kept over the incoming "otro".
  EXPECT_EQ(got->Snippet, "vista previa");
  EXPECT_EQ(got->ThreadID, id);
}

// The second argument of SetFolderState is the folder's UIDVALIDITY, 7 here. A message that
// carries 6 belongs to an earlier numbering of the folder, where its UID may have meant another
// message, so the whole batch is refused.
TEST_P(Messages, UIDValidityMismatchStoresNothing) {
  ASSERT_TRUE(s().SetFolderState(inbox, 7, 10, 0, 2));
  auto good = msg("<g@x>");
  good.UID = 1;
  good.UIDValidity = 7;
  auto stale = msg("<s@x>");
  stale.UID = 2;
  stale.UIDValidity = 6;
  // Both orders matter: with the stale message last, the good one before it has been accepted
  // already and must be undone. The loop copies each batch, so nothing filled in by one attempt
  // reaches the other.
  for (auto batch : {std::vector<store::Message>{stale, good}, std::vector<store::Message>{good, stale}}) {
    auto st = s().AddMessages(batch);
    ASSERT_FALSE(st);
    EXPECT_TRUE(base::Is(st.error(), ErrNotFound));
    EXPECT_EQ(*s().CountUIDs(inbox), 0);
  }
  // 0 turns the check off.
  auto unchecked = msg("<u@x>");
  unchecked.UID = 3;
  EXPECT_NE(add(unchecked), 0);
  std::vector<store::Message> ok{good};
  mustAdd(s(), ok);
  // The unchecked message and the good one; the two refused batches added nothing.
  EXPECT_EQ(*s().CountUIDs(inbox), 2);
  // A folder without a row is the database's no-row answer.
  auto lost = message(acct, 9999, 1, "<l@x>");
  // Any value but 0 makes the store look up the folder's own UIDVALIDITY, and folder 9999 has none
  // to compare with. The error differs on purpose from the mismatch above: ErrNoRows here,
  // ErrNotFound there.
  lost.UIDValidity = 1;
  std::vector<store::Message> b{lost};
  auto st = s().AddMessages(b);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), ErrNoRows));
}

TEST_P(Messages, AFailingRecordRollsTheBatchBack) {
  auto fine = msg("<f@x>");
  fine.UID = 1;
  // Neither message carries a UIDVALIDITY, so the failure comes from the missing folder itself and
  // not from the validity check. It stands second so that there is an earlier record to roll back.
  auto broken = message(acct, 9999, 1, "<b@x>");  // no such folder
  std::vector<store::Message> batch{fine, broken};
  ASSERT_FALSE(s().AddMessages(batch));
  EXPECT_EQ(*s().CountUIDs(inbox), 0);
  auto t = s().Thread(batch[0].ID);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->empty());
}

TEST_P(Messages, RowsReadBackAsStored) {
  auto m = msg("<full@x>", "Asunto «completo»", day(2026, 7, 4, 9));
  m.InReplyTo = "<p@x>";
  m.References = {"<a@x>", "<p@x>"};
  m.From = {"Ana Pérez", "ana@example.org"};
  m.To = {{"Yo", "me@example.com"}, {"", "b@example.com"}};
  m.Cc = {{"C", "c@example.com"}};
  m.Size = 4242;
  m.Answered = true;
  m.Forwarded = true;
  m.HasAttachments = true;
  m.UID = 77;
  int64_t id = add(m);
  // Set after the message was stored, and still read back with it below: a message's UIDValidity
  // comes from its folder's current state, not from a value kept when the row was written.
  ASSERT_TRUE(s().SetFolderState(inbox, 31, 78, 0, 1));
  auto got = s().Message(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccountID, acct);
  EXPECT_EQ(got->FolderID, inbox);
  EXPECT_EQ(got->UID, 77u);
  EXPECT_EQ(got->UIDValidity, 31u);
  EXPECT_EQ(got->InReplyTo, "<p@x>");
  EXPECT_EQ(got->References, m.References);
  EXPECT_EQ(got->Subject, m.Subject);
  EXPECT_EQ(got->From, m.From);
  EXPECT_EQ(got->To, m.To);
  EXPECT_EQ(got->Cc, m.Cc);
  EXPECT_EQ(got->Date.Unix(), m.Date.Unix());
  EXPECT_EQ(got->Size, 4242);
  // The fields are positional, with seen first, flagged second and draft last; the two in the
  // middle are the answered and forwarded flags set above.
  EXPECT_EQ(got->Flags(), (store::Flags{false, false, true, true, false}));
  EXPECT_TRUE(got->HasAttachments);
  EXPECT_FALSE(got->BodyFetched);

  auto zero = msg("<nodate@x>");
  // A message without a date must read back as the zero time and not as some real moment, since
  // callers tell the two apart with IsZero().
  zero.Date = base::Time();
  EXPECT_TRUE(s().Message(add(zero))->Date.IsZero());

  auto missing = s().Message(99999);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound));

  auto none = s().Messages({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The list form leaves out ids it does not find, where the single lookup above reports
  // ErrNotFound. A caller must not pair its results with the ids by position.
  auto some = s().Messages({id, 99999});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].ID, id);
}

// A conversation shows one row per Message-ID, the inbox copy before the all-mail one, in order of
// date. Four rows go in first: two copies of <one@x>, a trashed reply and a sent reply. Two come
// out, the inbox copy of March 1 and the sent reply of March 3.
TEST_P(Messages, ThreadKeepsTheBestCopyAndLeavesTrashOut) {
  int64_t inboxCopy = add(msg("<one@x>", "Uno", day(2026, 3, 1)));
  auto allCopy = message(acct, all, 1, "<one@x>", "Uno", day(2026, 3, 1));
  int64_t allID = addOne(s(), allCopy);
  auto trashed = message(acct, trash, 1, "<two@x>", "Re: Uno", day(2026, 3, 2));
  trashed.InReplyTo = "<one@x>";
  addOne(s(), trashed);
  auto sentReply = message(acct, sent, 1, "<three@x>", "Re: Uno", day(2026, 3, 3));
  sentReply.InReplyTo = "<one@x>";
  int64_t sentID = addOne(s(), sentReply);
  auto t = s().Thread(threadOf(inboxCopy));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[0].ID, inboxCopy);
  EXPECT_EQ((*t)[1].ID, sentID);
  (void)allID;

  // The "all" copy stored first is replaced in place by the inbox copy.
  auto allFirst = message(acct, all, 2, "<x@x>", "Equis", day(2026, 4, 1));
  int64_t ax = addOne(s(), allFirst);
  // The subject has no prefix, so this copy shares the conversation of the first through its
  // Message-ID. Being stored later does not count against it: the folder decides which copy is
  // shown.
  int64_t ix = add(msg("<x@x>", "Equis", day(2026, 4, 1)));
  auto t2 = s().Thread(threadOf(ax));
  ASSERT_TRUE(t2);
  ASSERT_EQ(t2->size(), 1u);
  EXPECT_EQ((*t2)[0].ID, ix);

  // Wholly in the trash: shown anyway.
  int64_t tr = addOne(s(), message(acct, trash, 3, "<tt@x>", "Basura"));
  auto t3 = s().Thread(threadOf(tr));
  ASSERT_TRUE(t3);
  ASSERT_EQ(t3->size(), 1u);
  EXPECT_EQ((*t3)[0].ID, tr);

  // Rows without a Message-ID are each kept.
  int64_t e1 = add(msg("", "Re: Sin id", day(2026, 5, 1)));
  auto e2m = msg("", "Re: Sin id", day(2026, 5, 2));
  int64_t e2 = add(e2m);
  EXPECT_EQ(threadOf(e2), threadOf(e1));  // joined by subject
  auto t4 = s().Thread(threadOf(e1));
  ASSERT_TRUE(t4);
  EXPECT_EQ(t4->size(), 2u);  // rows without a Message-ID are all kept

  auto empty = s().Thread(987654);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_P(Messages, FiledAndDraftIDsAndUIDMaps) {
  int64_t d1 = addOne(s(), message(acct, drafts, 1, "<d@x>"));
  int64_t d2 = addOne(s(), message(acct, drafts, 2, "<d@x>"));
  addOne(s(), message(acct, sent, 1, "<d@x>"));
  // Of two drafts with the same Message-ID the one with the higher row id is the answer. The copy
  // in the sent folder was stored last and must not be returned, so the folder's role counts as
  // well. For no match the result is 0, not an error.
  EXPECT_EQ(*s().DraftID(acct, "<d@x>"), std::max(d1, d2));
  EXPECT_EQ(*s().DraftID(acct, "<nope@x>"), 0);
  EXPECT_NE(*s().FiledID(acct, "<d@x>", "sent"), 0);
  EXPECT_EQ(*s().FiledID(acct, "<d@x>", "trash"), 0);

  auto m = message(acct, drafts, 3, "<e@x>");
  m.Flagged = true;
  m.Draft = true;
  addOne(s(), m);
  auto uids = s().UIDs(drafts);
  ASSERT_TRUE(uids);
  ASSERT_EQ(uids->size(), 3u);
  EXPECT_EQ(uids->at(3), (store::Flags{false, true, false, false, true}));
  EXPECT_EQ(*s().CountUIDs(drafts), 3);
}

TEST_P(Messages, DeletesAndCurrency) {
  ASSERT_TRUE(s().SetFolderState(inbox, 5, 10, 0, 3));
  // Set to 1 although two unread messages are about to be stored and deleted: 1 - 2 would go below
  // zero, and the count has to stop at 0.
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 1));
  auto unread1 = msg("<u1@x>");
  auto unread2 = msg("<u2@x>");
  auto read = msg("<r@x>");
  read.Seen = true;
  std::vector<store::Message> batch{unread1, unread2, read};
  for (auto& m : batch) {
    // Must equal the value given to SetFolderState above, or the batch is refused.
    m.UID = ++uid;
    m.UIDValidity = 5;
  }
  mustAdd(s(), batch);
  EXPECT_TRUE(s().IsCurrent(batch[0]));
  store::Message moved = batch[0];
  // A record is current while the stored row still has the same UID and the folder the same
  // UIDVALIDITY; a changed UID is enough to make it stale.
  moved.UID = 999;
  EXPECT_FALSE(s().IsCurrent(moved));

  ASSERT_TRUE(s().DeleteMessages({}));
  ASSERT_TRUE(s().DeleteMessages({batch[0].ID, batch[1].ID, batch[2].ID}));
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 0);  // two unread gone, never below 0
  EXPECT_FALSE(s().IsCurrent(batch[0]));

  auto more = std::vector<store::Message>{msg("<a@x>"), msg("<b@x>")};
  for (auto& m : more) {
    m.UID = ++uid;
    m.UIDValidity = 5;
  }
  mustAdd(s(), more);
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 2));
  // UID 12345 is not stored and is passed over without an error. Unlike DeleteMessages, which
  // lowers the unread count for the rows it removes, deletion by UID leaves ServerUnseen as it
  // was.
  ASSERT_TRUE(s().DeleteUIDs(inbox, {more[0].UID, 12345}));
  EXPECT_EQ(*s().CountUIDs(inbox), 1);
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 2);  // untouched
  EXPECT_TRUE(s().IsCurrent(more[1]));
  // A UIDVALIDITY reset makes every record read before it stale.
  ASSERT_TRUE(s().SetFolderState(inbox, 6, 1, 0, 0));
  EXPECT_FALSE(s().IsCurrent(more[1]));
}

TEST_P(Messages, AMoveFilesTheRowsUnderTheirNewUIDsWithAllTheyCarry) {
  ASSERT_TRUE(s().SetFolderState(inbox, 5, 10, 0, 3));
  ASSERT_TRUE(s().SetFolderState(all, 7, 10, 0, 3));
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 4));
  ASSERT_TRUE(s().SetFolderUnseen(all, 1));
  auto a = msg("<a@x>", "Presupuesto");
  auto b = msg("<b@x>", "Otro");
  // Just one of the two messages moved is unread, so the unread counts checked at the end must
  // shift by one and not by two.
  b.Seen = true;
  int64_t ia = add(a), ib = add(b);
  store::Body body;
  body.MessageID = ia;
  body.Text = "texto con ornitorrinco";
  body.Parts = {{"2", "plano.pdf", "application/pdf", "", false, 10, ""}};
  ASSERT_TRUE(s().SaveBody(body));
  ASSERT_TRUE(s().SetFlag({ia}, "flagged", true));
  // The sync already stored one arrival under its new UID.
  int64_t early = addOne(s(), message(acct, all, 21, "<b@x>", "Otro"));

  // Refusals change nothing.
  EXPECT_TRUE(base::Is(s().MoveMessages({ia, ib}, all, 8, {20, 21}).error(), ErrNotFound));
  EXPECT_TRUE(base::Is(s().MoveMessages({ia}, 9999, 0, {20}).error(), ErrNotFound));
  EXPECT_FALSE(s().MoveMessages({ia, ib}, all, 7, {20}));
  int64_t other = addAccount(s(), "otra@example.com");
  auto otherFolders = setFolders(s(), other, {{"INBOX", "inbox"}});
  EXPECT_FALSE(s().MoveMessages({ia}, otherFolders["INBOX"].ID, 0, {20}));
  EXPECT_EQ(*s().CountUIDs(inbox), 2);

  // Ids and UIDs are paired by position: ia gets 20, ib gets 21, and the unknown 424242 is skipped
  // along with its 22. An id that has vanished meanwhile must not shift the pairs or fail the
  // move.
  ASSERT_TRUE(s().MoveMessages({ia, ib, 424242}, all, 7, {20, 21, 22}));
  EXPECT_EQ(*s().CountUIDs(inbox), 0);
  auto uids = s().UIDs(all);
  ASSERT_TRUE(uids);
  EXPECT_EQ(uids->size(), 2u);
  EXPECT_FALSE(s().Message(early));
  auto moved = s().Message(ia);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->FolderID, all);
  EXPECT_EQ(moved->UID, 20u);
  EXPECT_EQ(moved->UIDValidity, 7u);
  EXPECT_TRUE(moved->Flagged);
  EXPECT_TRUE(moved->BodyFetched);
  EXPECT_TRUE(moved->HasAttachments);
  auto pending = s().PendingFlags(acct);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  // The pending flag change is addressed by folder and UID, so it has to follow the move; under
  // the old address it would be sent for a message that is no longer there.
  EXPECT_EQ((*pending)[0].FolderID, all);
  EXPECT_EQ((*pending)[0].UID, 20u);
  auto got = s().Body(ia);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, body.Text);
  store::View v;
  v.Kind = ViewFolder;
  v.FolderID = all;
  v.Query = "ornitorrinco";
  auto found = s().Threads(base::Context::Background(), v, 10);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Latest.ID, ia);
  // One unread message left the inbox and reached the other folder.
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 3);
  EXPECT_EQ(s().Folder(all)->ServerUnseen, 2);
}

TEST_P(Messages, AMoveBeforeTheServerAnswersHoldsProvisionalUIDsUntilTheAnswer) {
  ASSERT_TRUE(s().SetFolderState(inbox, 5, 10, 0, 3));
  ASSERT_TRUE(s().SetFolderState(all, 7, 10, 0, 3));
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 2));
  ASSERT_TRUE(s().SetFolderUnseen(all, 0));
  int64_t ia = add(msg("<a@x>")), ib = add(msg("<b@x>"));
  // Read before the move, which overwrites the UIDs; they are needed below to put a refused move
  // back.
  uint32_t ua = s().Message(ia)->UID, ub = s().Message(ib)->UID;
  ASSERT_TRUE(s().SetFlag({ia}, "flagged", true));

  // At once: both rows in the destination, one provisional UID each.
  ASSERT_TRUE(s().MoveMessages({ia, ib}, all, 0, {}));
  auto a = s().Message(ia);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->FolderID, all);
  EXPECT_EQ(a->UID, ProvisionalUID(ia));
  EXPECT_TRUE(HasProvisionalUID(*a));
  EXPECT_NE(ProvisionalUID(ia), ProvisionalUID(ib));
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 0);
  EXPECT_EQ(s().Folder(all)->ServerUnseen, 2);

  // The answer: the server's UIDs, in the same folder; the counts stay.
  // A row moved on meanwhile is not the answer's to file.
  ASSERT_TRUE(s().MoveMessages({ib}, trash, 0, {}));
  // The last argument names the folder the rows must still be in. Row ia is there and takes 30; ib
  // has gone on to the trash, so it is passed over and 31 goes unused. Source and destination are
  // the same folder, so the unread count stays at the 1 that ib's departure left.
  ASSERT_TRUE(s().MoveMessages({ia, ib}, all, 7, {30, 31}, all));
  a = s().Message(ia);
  EXPECT_EQ(a->FolderID, all);
  EXPECT_EQ(a->UID, 30u);
  EXPECT_FALSE(HasProvisionalUID(*a));
  EXPECT_TRUE(a->Flagged);
  EXPECT_EQ(s().Message(ib)->FolderID, trash);
  EXPECT_EQ(s().Folder(all)->ServerUnseen, 1);
  auto pending = s().PendingFlags(acct);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].UID, 30u);

  // A refused move goes back under the old UIDs, where the rows still are
  // provisional; the row filed above stays.
  ASSERT_TRUE(s().MoveMessages({ia, ib}, inbox, 5, {ua, ub}, trash));
  EXPECT_EQ(s().Message(ia)->FolderID, all);
  auto b = s().Message(ib);
  EXPECT_EQ(b->FolderID, inbox);
  EXPECT_EQ(b->UID, ub);
  EXPECT_EQ(s().Folder(inbox)->ServerUnseen, 1);
}

// The child moves all 3000 rows back and forth between two folders until it is killed. Whenever
// that happens, the rows must be found in a single folder with the UIDs of a single move, since a
// move is one transaction.
TEST(MessageRows, AMoveKilledHalfWayLeavesEveryRowOnOneSide) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  constexpr int kRows = 3000;
  std::vector<int64_t> ids;
  int64_t inbox = 0, archive = 0;
  {
    auto s = mustOpen(path);
    int64_t acct = addAccount(*s);
    auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"Archive", "archive"}});
    inbox = f["INBOX"].ID;
    archive = f["Archive"].ID;
    std::vector<store::Message> batch;
    for (int i = 0; i < kRows; ++i) {
      batch.push_back(message(acct, inbox, static_cast<uint32_t>(i + 1), "<" + std::to_string(i) + "@x>"));
    }
    mustAdd(*s, batch);
    for (auto& m : batch) ids.push_back(m.ID);
  }
  for (int round = 1; round <= 6; ++round) {
    // Round 1 kills 4 ms after the first move has begun, round 6 kills 24 ms after the sixth, so
    // the kills fall at different points of a write.
    killDuring(round, std::chrono::microseconds(round * 4000), [&](const std::function<void()>& mark) {
      auto s = Store::Open(path);
      if (!s) _exit(3);
      for (uint32_t k = 1;; ++k) {
        std::vector<uint32_t> uids;
        // Every third move is made before the server's answer.
        if (k % 3 != 0) {
          // Puts the number of the move into the UID: i stays below 10000, so uid / 10000 is k for
          // each row of move k. Rows left from two different moves would give two values in the
          // check below.
          for (int i = 0; i < kRows; ++i) uids.push_back(k * 10000 + static_cast<uint32_t>(i));
        }
        // Marked before the move, so the delay runs while the write is under way. The loop has no
        // end of its own, and an exit code other than 0 is reported by killDuring.
        mark();
        if (!(*s)->MoveMessages(ids, k % 2 ? archive : inbox, 0, uids)) _exit(4);
      }
    });
    auto c = rawConn(path);
    EXPECT_EQ(text(*c, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages"), kRows);
    EXPECT_EQ(scalar(*c, "SELECT count(DISTINCT folder_id) FROM messages"), 1) << "round " << round;
    EXPECT_EQ(scalar(*c, "SELECT count(DISTINCT uid / 10000) FROM messages"), 1) << "round " << round;
  }
}

// The writer hands its log writes on in pieces; a batch it has stored is in
// the file when a kill comes right after, and the store is sound.
TEST(MessageRows, EveryBatchStoredBeforeAKillIsThereAfterIt) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  int64_t acct = 0, inbox = 0;
  {
    auto s = mustOpen(path);
    acct = addAccount(*s);
    inbox = setFolders(*s, acct, {{"INBOX", "inbox"}})["INBOX"].ID;
  }
  // Small enough for many batches to a round, and the unit of the checks below: a total that is
  // not a multiple of 50 would mean that part of a batch was kept.
  constexpr int kBatch = 50;
  int stored = 0;
  for (int round = 1; round <= 5; ++round) {
    const int marks = round * 7;
    // The child numbers its messages from here, so UIDs and Message-IDs go on where the last round
    // stopped. Starting at 0 again would hit known UIDs, which update rows instead of adding them.
    const int before = stored;
    killDuring(marks, std::chrono::microseconds(0), [&](const std::function<void()>& mark) {
      auto s = Store::Open(path);
      if (!s) _exit(3);
      for (int b = 0;; ++b) {
        std::vector<store::Message> batch;
        for (int i = 0; i < kBatch; ++i) {
          int n = before + b * kBatch + i;
          auto m = message(acct, inbox, static_cast<uint32_t>(n + 1), "<" + std::to_string(n) + "@x>",
                           "Asunto " + std::to_string(n));
          m.Snippet = "texto de la vista previa número " + std::to_string(n);
          batch.push_back(std::move(m));
        }
        if (!(*s)->AddMessages(batch)) _exit(4);
        // Marked after the batch is stored, unlike in the test above: each mark read by the parent
        // stands for a batch that must survive.
        mark();
      }
    });
    auto c = rawConn(path);
    EXPECT_EQ(text(*c, "PRAGMA integrity_check"), "ok");
    // Counted from the file, because the child's own count dies with it. A batch may be stored
    // after the last mark read, so the total can exceed the minimum: round 1 needs at least 7 * 50
    // = 350 rows, and 400 would be as good.
    stored = static_cast<int>(scalar(*c, "SELECT count(*) FROM messages"));
    EXPECT_GE(stored, before + marks * kBatch) << "round " << round;
    EXPECT_EQ(stored % kBatch, 0) << "round " << round;
    // The search rows and the folder's running total belong to the same transaction as the
    // messages, so after a kill they have to agree with the row count exactly.
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages_fts"), stored);
    EXPECT_EQ(scalar(*c, "SELECT total FROM folder_counts WHERE folder_id = " + std::to_string(inbox)), stored);
  }
}

TEST(MessageRows, FullTextRowsAndContacts) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}});
  auto m = message(acct, f["INBOX"].ID, 1, "<c@x>", "Reunión", day(2026, 1, 10));
  m.From = {"Ana", "ana@example.org"};
  m.To = {{"", "me@example.com"}, {"Servicio", "No-Reply@shop.example"}};
  m.Cc = {{"Rebotes", "bounces+123@list.example"}, {"", "MAILER-DAEMON@mx.example"}, {"", "sin-arroba"},
          {"", "  "}};
  int64_t id = addOne(*s, m);
  auto copy = m;
  copy.FolderID = f["All"].ID;
  copy.From.Name = "";
  // Older than the first message though stored after it, and without a sender name: neither may
  // replace what the contact already has.
  copy.Date = day(2026, 1, 5);
  addOne(*s, copy);

  auto c = rawConn(path);
  EXPECT_EQ(text(*c, "SELECT sender FROM messages_fts WHERE rowid = " + std::to_string(id)), "Ana ana@example.org ");
  // Each address adds its name, a space, its email and a space, empty parts included. The last one
  // has no name and an email of two blanks, which makes four spaces after the one that closes
  // "sin-arroba ".
  EXPECT_EQ(text(*c, "SELECT recipients FROM messages_fts WHERE rowid = " + std::to_string(id)),
            " me@example.com Servicio No-Reply@shop.example Rebotes bounces+123@list.example  "
            "MAILER-DAEMON@mx.example  sin-arroba     ");
  EXPECT_EQ(text(*c, "SELECT body FROM messages_fts WHERE rowid = " + std::to_string(id)), "vista previa");
  // The index folds accents, so the plain spelling finds both copies. The normalized subject below
  // is lower-cased but keeps its accent.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'reunion'"), 2);
  EXPECT_EQ(text(*c, "SELECT norm_subject FROM messages WHERE id = " + std::to_string(id)), "reunión");

  // Automatic senders are not contacts; every new row counts.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM contacts"), 2);
  EXPECT_EQ(scalar(*c, "SELECT count FROM contacts WHERE email = 'ANA@example.org'"), 2);
  EXPECT_EQ(text(*c, "SELECT name FROM contacts WHERE email = 'ana@example.org'"), "Ana");  // kept over ""
  EXPECT_EQ(scalar(*c, "SELECT last_seen FROM contacts WHERE email = 'ana@example.org'"), day(2026, 1, 10).Unix());
  EXPECT_EQ(scalar(*c, "SELECT count FROM contacts WHERE email = 'me@example.com'"), 2);
}

// Everything a batch writes besides its rows (conversations, references,
// contacts, counters, full-text rows) is what the same messages stored one
// at a time write, however the batches are cut.
TEST(MessageRows, OneBatchStoresWhatTheSameMessagesOneAtATimeStore) {
  struct Row {
    std::string folder;
    uint32_t uid;
    std::string id, subject;
    int day;
    mime::Address from;
    std::vector<std::string> refs = {};
    std::string inReplyTo = "";
    std::vector<mime::Address> cc = {};
    bool seen = false;
  };
  const mime::Address ana{"Ana", "ana@example.org"};
  // The checks below use positions in this list, so a new row belongs at the end. It has 13
  // entries; cut into fours they give batches of 4, 4, 4 and 1, which puts some related messages
  // in one batch and others in different ones.
  const Row rows[] = {
      {"INBOX", 1, "<a@x>", "Plan", 10, ana},
      {"INBOX", 2, "<r1@x>", "Re: Plan", 12, {"", "ANA@example.org"}, {}, "<a@x>"},
      {"INBOX", 3, "<r2@x>", "Re: Plan", 13, {"Luis", "luis@example.org"}, {"<A@X>"}},  // joins by its subject
      {"INBOX", 4, "<c1@x>", "Re: Viaje", 15, {"", "x@example.org"}, {}, "<c@x>"},     // before its parent
      {"INBOX", 5, "<c@x>", "Viaje", 14, {"Xavi", "X@example.org"}},
      {"INBOX", 6, "<d1@x>", "Otra", 16, {"", "x@Example.org"}, {"<D@X>"}},
      {"INBOX", 7, "<d@x>", "Cosa", 15, {"Servicio", "noreply@shop.example"}},
      {"INBOX", 8, "<j@x>", "Junta", 17, {"Luis", "luis@example.org"}, {"<c@x>", "<a@x>"}, "",
       {{"Equipo", "team@example.org"}, {"", "  "}, {"", "sin-arroba"}, {"", "MAILER-DAEMON@mx.example"}}},
      {"All", 1, "<a@x>", "Plan", 10, {"Ana María", "ana@example.org"}},
      {"INBOX", 1, "<a@x>", "Plan", 10, ana, {}, "", {}, true},  // again: only its flags
      {"INBOX", 9, "", "Re: Viaje", 16, {"Luis", "LUIS@example.org"}},
      {"INBOX", 10, "<old@x>", "Antiguo", 2, ana},
      {"INBOX", 11, "<e@x>", "Nada", 18, {"", "team@example.org"}, {}, "", {{"Otro", "team@EXAMPLE.org"}}},
  };
  auto build = [&](int64_t acct, std::map<std::string, store::Folder>& folders) {
    std::vector<store::Message> out;
    for (const Row& r : rows) {
      auto m = message(acct, folders[r.folder].ID, r.uid, r.id, r.subject, day(2026, 3, r.day));
      m.From = r.from;
      m.References = r.refs;
      m.InReplyTo = r.inReplyTo;
      m.Cc = r.cc;
      m.Seen = r.seen;
      out.push_back(std::move(m));
    }
    return out;
  };
  // Turns the tables a batch touches into lines of text, each led by the start of its query so
  // that a difference shows its table. Row ids are compared too, which works because each run
  // starts from a new file. The last query searches the index itself, where the one before it
  // reads only the columns.
  auto dump = [](const std::string& path) {
    auto c = rawConn(path);
    std::vector<std::string> out;
    for (std::string q : {"SELECT id, folder_id, uid, thread_id, seen, norm_subject FROM messages ORDER BY id",
                          "SELECT rowid, email, name, count, last_seen FROM contacts ORDER BY rowid",
                          "SELECT * FROM message_refs ORDER BY message_row, ref",
                          "SELECT * FROM folder_counts ORDER BY folder_id", "SELECT * FROM unread_totals ORDER BY 1",
                          "SELECT * FROM unread_ids ORDER BY 1, 2",
                          "SELECT rowid, subject, sender, recipients FROM messages_fts ORDER BY rowid",
                          "SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'plan OR viaje' ORDER BY rowid"}) {
      auto st = c->query(q);
      EXPECT_TRUE(st) << q;
      if (!st) continue;
      auto s = st->each([&](sql::Stmt& r) {
        std::string line = q.substr(0, 30) + ":";
        for (int i = 0; i < r.columns(); ++i) line += " " + r.text(i);
        out.push_back(line);
      });
      EXPECT_TRUE(s) << q;
    }
    return out;
  };

  std::vector<std::string> want;
  for (size_t cut : {size_t{1}, size_t{4}, std::size(rows)}) {
    TempDir dir;
    std::string path = dir.file("mail.db");
    auto s = mustOpen(path);
    int64_t acct = addAccount(*s);
    auto folders = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}});
    auto all = build(acct, folders);
    for (size_t at = 0; at < all.size(); at += cut) {
      std::vector<store::Message> batch(all.begin() + static_cast<std::ptrdiff_t>(at),
                                        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + cut)));
      mustAdd(*s, batch);
      // Copies back the ids the store filled in, since the batch is a copy of this stretch of the
      // list.
      for (size_t i = 0; i < batch.size(); ++i) all[at + i] = batch[i];
    }
    // What the case is about happened.
    auto threadOf = [&](size_t i) { return s->Message(all[i].ID)->ThreadID; };
    EXPECT_EQ(all[4].ThreadID, all[3].ThreadID);  // the parent joined its earlier reply
    EXPECT_EQ(all[6].ThreadID, all[5].ThreadID);  // through a reference in other letter case
    EXPECT_EQ(all[2].ThreadID, all[0].ThreadID);  // by subject
    EXPECT_EQ(threadOf(4), threadOf(0));          // merged by the message naming both
    // The tenth entry repeats folder and UID of the first, so it gets that row's id and adds no
    // row.
    EXPECT_EQ(all[9].ID, all[0].ID);
    EXPECT_EQ(all[11].ThreadID, all[11].ID);
    s.reset();
    auto got = dump(path);
    // The run with one message at a time comes first and sets the expected dump. Its contacts are
    // also checked against fixed numbers, since equal dumps alone would not show a mistake shared
    // by all three runs.
    if (want.empty()) {
      want = got;
      auto c = rawConn(path);
      // Two inbox messages, the all-mail copy and the old message make 4; the repeated UID adds
      // nothing. The name stays "Ana" against both the empty name dated the 12th and the longer
      // one on the copy.
      EXPECT_EQ(scalar(*c, "SELECT count FROM contacts WHERE email = 'ana@example.org'"), 4);
      EXPECT_EQ(text(*c, "SELECT name FROM contacts WHERE email = 'ana@example.org'"), "Ana");
      EXPECT_EQ(scalar(*c, "SELECT last_seen FROM contacts WHERE email = 'ana@example.org'"),
                day(2026, 3, 12).Unix());
      // The address keeps the spelling first seen, its empty name is filled by the second message,
      // and three spellings count as one contact.
      EXPECT_EQ(text(*c, "SELECT email || ' ' || name || ' ' || count FROM contacts WHERE email = 'x@example.org'"),
                "x@example.org Xavi 3");
      // Once in copy on one message, then as both sender and copy of another: a contact named
      // twice in one message is counted twice.
      EXPECT_EQ(scalar(*c, "SELECT count FROM contacts WHERE email = 'team@example.org'"), 3);
      EXPECT_EQ(scalar(*c, "SELECT count(*) FROM contacts"), 5);
    } else {
      EXPECT_EQ(got, want) << "batches of " << cut;
    }
  }
}

TEST(Schema, BodiesMoveToTheNextCopyAndGoWithTheLast) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}});
  int64_t a = addOne(*s, message(acct, f["INBOX"].ID, 1, "<m@x>"));
  int64_t b = addOne(*s, message(acct, f["Trash"].ID, 1, "<m@x>"));
  int64_t c3 = addOne(*s, message(acct, f["All"].ID, 1, "<m@x>"));
  auto c = rawConn(path);
  std::string A = std::to_string(a), B = std::to_string(b), C = std::to_string(c3);
  // Body, attachment, search text and reindex mark are put under the first copy alone. In bodies
  // and attachments message_id is a row id, while in embeddings it is the Message-ID header, so a
  // vector belongs to all the copies and has no row to be moved to.
  ASSERT_TRUE(c->script("INSERT INTO bodies(message_id, text) VALUES(" + A + ", 'cuerpo');"
                        "INSERT INTO attachments VALUES(" + A + ", '2', 'informe.pdf', 'application/pdf', 10);"
                        "UPDATE messages_fts SET body = 'palabrasunicas', attachments = 'informe.pdf' WHERE rowid = " +
                        A + ";"
                        "INSERT INTO fts_reindex VALUES(" + A + ");"
                        "INSERT INTO embeddings(account_id, message_id, from_email, date, space, vec) VALUES(" +
                        std::to_string(acct) + ", '<m@x>', 'ana@example.org', " +
                        std::to_string(day(2026, 3, 1).Unix()) + ", 'sp', x'00');"));
  ASSERT_TRUE(s->DeleteMessages({a}));
  // The heir is chosen by id alone, even though that copy lies in the trash and another is in the
  // all-mail folder.
  EXPECT_EQ(scalar(*c, "SELECT message_id FROM bodies"), b);  // the lowest other id
  EXPECT_EQ(scalar(*c, "SELECT message_id FROM attachments"), b);
  EXPECT_EQ(scalar(*c, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'palabrasunicas'"), b);
  EXPECT_EQ(scalar(*c, "SELECT message_id FROM fts_reindex"), b);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM embeddings"), 1);
  // Deleting by UID has to hand the body on just as deleting by row id does.
  ASSERT_TRUE(s->DeleteUIDs(f["Trash"].ID, {1}));
  EXPECT_EQ(scalar(*c, "SELECT message_id FROM bodies"), c3);
  ASSERT_TRUE(s->DeleteMessages({c3}));
  for (const char* q : {"SELECT count(*) FROM bodies", "SELECT count(*) FROM attachments",
                        "SELECT count(*) FROM messages_fts", "SELECT count(*) FROM embeddings"}) {
    EXPECT_EQ(scalar(*c, q), 0) << q;
  }
  (void)C;

  // Without a Message-ID nothing is handed on and vectors stay.
  int64_t x = addOne(*s, message(acct, f["INBOX"].ID, 5, ""));
  addOne(*s, message(acct, f["All"].ID, 5, ""));
  ASSERT_TRUE(c->script("INSERT INTO bodies(message_id) VALUES(" + std::to_string(x) + ");"
                        "INSERT INTO embeddings(account_id, message_id, from_email, date, space, vec) VALUES(" +
                        std::to_string(acct) + ", '', 'ana@example.org', " + std::to_string(day(2026, 3, 1).Unix()) +
                        ", 'sp', x'00');"));
  ASSERT_TRUE(s->DeleteMessages({x}));
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM bodies"), 0);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM embeddings"), 1);
}

TEST(Schema, ReferenceRowsAreWrittenOncePerReference) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  int64_t acct = addAccount(*s);
  int64_t inbox = setFolders(*s, acct, {{"INBOX", "inbox"}})["INBOX"].ID;
  addOne(*s, message(acct, inbox, 1, "<a@x>"));
  auto c = rawConn(path);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM message_refs"), 0);
  auto m = message(acct, inbox, 2, "<b@x>");
  m.References = {"<p@x>", "<P@X>", "<q@x>"};
  int64_t id = addOne(*s, m);
  // <P@X> is <p@x> without regard to case.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM message_refs WHERE message_row = " + std::to_string(id) +
                           " AND account_id = " + std::to_string(acct)),
            2);
  // Storing the summary again (a flag change from the server) adds none.
  addOne(*s, m);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM message_refs"), 2);
}

TEST(Schema, ConstraintsOnIdentitiesAndTags) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  int64_t acct = addAccount(*s);
  auto c = rawConn(path);
  std::string A = std::to_string(acct);
  ASSERT_TRUE(c->script("INSERT INTO identities(account_id, email) VALUES(" + A + ", 'x@example.com')"));
  auto dup = c->script("INSERT INTO identities(account_id, email) VALUES(" + A + ", 'X@Example.com')");
  ASSERT_FALSE(dup);
  // Checked before the next line dereferences it; the result is null if the error carries no
  // database code.
  ASSERT_NE(base::As<sql::Code>(dup.error()), nullptr);
  EXPECT_EQ(base::As<sql::Code>(dup.error())->primary, SQLITE_CONSTRAINT);
  // The address is new, so the refusal comes from the value of source.
  EXPECT_FALSE(c->script("INSERT INTO identities(account_id, email, source) VALUES(" + A + ", 'y@example.com', 'x')"));
  ASSERT_TRUE(c->script("INSERT INTO tags(name, color) VALUES('Work', '#fff')"));
  // Tag names are unique by exact spelling, unlike the addresses above: "work" may stand beside
  // "Work", and a second "Work" is refused whatever its color.
  EXPECT_TRUE(c->script("INSERT INTO tags(name, color) VALUES('work', '#000')"));
  EXPECT_FALSE(c->script("INSERT INTO tags(name, color) VALUES('Work', '#000')"));
}

// Runs each TEST_P above once per kind of store. The plain tests are outside this, as they open a
// file by its path and read it through a second connection.
INSTANTIATE_TEST_SUITE_P(Kinds, Messages, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
