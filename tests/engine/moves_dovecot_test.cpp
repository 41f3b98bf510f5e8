// Moves, deletes and undo against a private Dovecot, the commands counted
// on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "engine/actions_fixture.h"
#include "engine/undo.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using testing::OnServer;

// Dovecot announces the `imap_capability` list in place of its own, so leaving MOVE out makes the
// client fall back on COPY, STORE and UID EXPUNGE. `kNeither` drops UIDPLUS as well, and with it
// UID EXPUNGE.
const std::string kNoMove = "protocol imap {\n  imap_capability = IMAP4rev1 LITERAL+ SASL-IR IDLE UIDPLUS\n}\n";
const std::string kNeither = "protocol imap {\n  imap_capability = IMAP4rev1 LITERAL+ SASL-IR IDLE\n}\n";

// Gives the server a mailbox marked `\All`, so that archiving without an Archive folder has
// somewhere to land.
const std::string kAllMail =
    "namespace inbox {\n  inbox = yes\n  separator = .\n  mailbox All {\n    special_use = \\All\n  }\n}\n";

size_t count(const std::map<uint32_t, std::string>& m) { return m.size(); }

// Takes its argument by value, so the caller's vector keeps its order. Used where only the set of
// row ids matters.
std::vector<int64_t> sorted(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A job of the test's own holds the account's session until release, so
// the jobs handed over meanwhile wait in the queue; then runs after on it.
struct HeldSession {
  // The thread starts in the body, once both events exist, since its job uses them from the
  // worker's side.
  explicit HeldSession(OnServer& o, std::function<void(Conn&)> after = {}) : w(o.f->worker(o.id)) {
    blocker = std::thread([this, after = std::move(after)] {
      (void)w->doJob([this, &after](Conn& c) {
        // Set from inside the job, so it tells the constructor that the session is really taken
        // and not merely asked for.
        holding.Set();
        hold.Wait();
        // Still part of the blocking job: whatever `after` does on the connection comes before the
        // jobs that queued up behind it.
        if (after) after(c);
        return base::Status();
      });
    });
    // Without this wait the test could queue its move ahead of the blocker, and nothing would be
    // held back.
    holding.Wait();
  }
  // A failed ASSERT leaves the test early; destroying a thread that is still joinable would end
  // the whole process.
  ~HeldSession() { release(); }
  // May be called twice, by the test and then by the destructor; the second call finds nothing to
  // join. On return the job's thread has ended, so what `after` wrote can be read without a lock.
  void release() {
    hold.Set();
    if (blocker.joinable()) blocker.join();
  }
  std::shared_ptr<Worker> w;
  base::Event hold, holding;
  std::thread blocker;
};

// Returns once each move has an outcome, refused ones included, so a caller that cares must look
// at `failed` as well.
void waitMoved(const std::shared_ptr<Undo>& u) {
  // A fatal failure here leaves only this helper; the calling test goes on to its next line.
  ASSERT_TRUE(u);
  for (const auto& mv : u->moves) mv->done.Wait();
}

// Runs each kind of move through the same steps: the store changes at once, the server follows,
// the rows take over the server's UIDs, and the undo brings everything back.
TEST(DovecotMoves, EachActionAndItsUndo) {
  struct Case {
    std::string what;
    std::vector<std::string> folders;  // besides INBOX
    std::string dst;                   // where the two messages land
    std::function<base::Result<std::shared_ptr<Undo>>(OnServer&, const std::vector<int64_t>&)> act;
  };
  // The second case asks for the same role as the first but has only All to offer, so it covers
  // the fallback.
  const std::vector<Case> cases = {
      {"archive", {"Archive", "Work"}, "Archive",
       [](OnServer& o, const std::vector<int64_t>& ids) { return o.f->e->MoveToRole(ids, "archive"); }},
      {"archive to all mail", {"All"}, "All",
       [](OnServer& o, const std::vector<int64_t>& ids) { return o.f->e->MoveToRole(ids, "archive"); }},
      {"junk", {"Junk"}, "Junk",
       [](OnServer& o, const std::vector<int64_t>& ids) { return o.f->e->MoveToRole(ids, "junk"); }},
      {"move to a folder", {"Work", "Trash"}, "Work",
       [](OnServer& o, const std::vector<int64_t>& ids) { return o.f->e->Move(ids, o.folder("Work").ID); }},
      {"delete to the trash", {"Trash"}, "Trash",
       [](OnServer& o, const std::vector<int64_t>& ids) { return o.f->e->Delete(ids); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OnServer o(c.dst == "All" ? kAllMail : "", c.folders);
    ASSERT_TRUE(o.f);
    o.seed("INBOX", 3);
    o.start();
    auto ids = o.idsIn("INBOX");
    ASSERT_EQ(ids.size(), 3u);
    // The third message is the control: after the action INBOX must hold 3 - 2 = 1, and after the
    // undo 3 again.
    std::vector<int64_t> two = {ids[0], ids[1]};
    // The bodies must be stored before the mark is taken, or the first sync's own body fetches
    // would count against the move.
    for (int64_t id : two) ASSERT_TRUE(o.f->st->Message(id)->BodyFetched);
    size_t mark = o.relay->mark();
    auto u = c.act(o, two);
    // The streamed text is evaluated only when the assertion fails, so `error()` is never asked of
    // a successful result.
    ASSERT_TRUE(u) << u.error().Text();
    ASSERT_FALSE(Undo::Empty(*u));
    // Moved in the store at once: the same rows, in the destination.
    EXPECT_EQ(o.idsIn("INBOX").size(), 1u);
    EXPECT_EQ(sorted(o.idsIn(c.dst)), sorted(two));
    waitMoved(*u);
    o.idle();
    EXPECT_EQ(count(o.onServer("INBOX")), 1u);
    auto there = o.onServer(c.dst);
    EXPECT_EQ(count(there), 2u);
    // Under the server's UIDs, with their bodies: nothing is fetched again.
    std::vector<uint32_t> uids, stored;
    for (const auto& [uid, _] : there) uids.push_back(uid);
    for (const auto& m : o.stored(c.dst)) {
      stored.push_back(m.UID);
      EXPECT_TRUE(m.BodyFetched);
      EXPECT_TRUE(o.f->st->Body(m.ID));
    }
    // `uids` comes out of a map and so ascends; the rows must match it one by one, which a UID
    // left provisional would break.
    EXPECT_EQ(stored, uids);
    EXPECT_EQ(sorted(o.idsIn(c.dst)), sorted(two));
    // Checked before the undo runs, so only the way out is held to fetching no bodies.
    for (const auto& cmd : o.relay->since(mark, "UID FETCH")) EXPECT_EQ(cmd.find("BODY"), std::string::npos) << cmd;
    (*u)->Run();
    o.waitUndo();
    o.idle();
    EXPECT_EQ(count(o.onServer("INBOX")), 3u);
    EXPECT_EQ(count(o.onServer(c.dst)), 0u);
    // The undo brings the same rows back.
    EXPECT_EQ(sorted(o.idsIn("INBOX")), sorted(ids));
    // `front()` is reached only on failure, when the list has an entry.
    EXPECT_TRUE(o.f->e->Errors().empty()) << o.f->e->Errors().front().Text;
  }
}

// The Message-ID prefixes "in" and "work" tell the messages apart on the server, where the row ids
// mean nothing.
TEST(DovecotMoves, MessagesOfTwoFoldersGoBackEachToItsOwn) {
  OnServer o("", {"Work", "Archive"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2, "", "in");
  o.seed("Work", 1, "", "work");
  o.start();
  auto ids = o.idsIn("INBOX");
  ids.push_back(o.idsIn("Work")[0]);
  auto u = o.f->e->MoveToRole(ids, "archive");
  ASSERT_TRUE(u) << u.error().Text();
  // One move per source folder: three messages from two folders make two moves.
  ASSERT_EQ((*u)->moves.size(), 2u);
  waitMoved(*u);
  EXPECT_EQ(count(o.onServer("Archive")), 3u);
  (*u)->Run();
  // Each of the two moves is undone on its own, so the wait is for two.
  o.waitUndo(2);
  o.idle();
  auto inbox = o.onServer("INBOX");
  auto work = o.onServer("Work");
  ASSERT_EQ(count(inbox), 2u);
  // Must be fatal: the first entry of `work` is read below.
  ASSERT_EQ(count(work), 1u);
  for (const auto& [uid, id] : inbox) EXPECT_TRUE(id.starts_with("in-")) << id;
  EXPECT_TRUE(work.begin()->second.starts_with("work-"));
  EXPECT_EQ(count(o.onServer("Archive")), 0u);
}

TEST(DovecotMoves, DeletesForGood) {
  // No trash: for good, no handle.
  {
    // Lives in a block of its own, so this server and its engine are gone before the next ones
    // start.
    OnServer o;
    ASSERT_TRUE(o.f);
    o.seed("INBOX", 2);
    o.start();
    auto ids = o.idsIn("INBOX");
    size_t mark = o.relay->mark();
    auto u = o.f->e->Delete({ids[0]});
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_TRUE(Undo::Empty(*u));
    EXPECT_EQ(o.idsIn("INBOX").size(), 1u);
    // An empty handle has no move to wait on, so the command on the wire is the only sign that the
    // delete went out.
    o.relay->waitFor(mark, "UID EXPUNGE");
    o.idle();
    EXPECT_EQ(count(o.onServer("INBOX")), 1u);
  }
  // A mix: the trash part moves (undoably), what is in the trash goes.
  OnServer o("", {"Trash"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2);
  o.seed("Trash", 2);
  o.start();
  auto inbox = o.idsIn("INBOX");
  auto trash = o.idsIn("Trash");
  size_t mark = o.relay->mark();
  auto u = o.f->e->Delete({inbox[0], trash[0]});
  ASSERT_TRUE(u) << u.error().Text();
  ASSERT_FALSE(Undo::Empty(*u));
  // Only the INBOX message is in the handle; the one already in the trash cannot be undone.
  ASSERT_EQ((*u)->moves.size(), 1u);
  waitMoved(*u);
  // `waitMoved` covers the move alone, and the expunge of the other message may come later.
  o.relay->waitFor(mark, "UID EXPUNGE");
  o.idle();
  auto server = o.onServer("Trash");
  // 2 seeded + 1 moved in - 1 expunged = 2.
  EXPECT_EQ(count(server), 2u);  // one moved in, one removed
  EXPECT_EQ(count(o.onServer("INBOX")), 1u);
  // A bare EXPUNGE would remove every message flagged `\Deleted` in the folder, also those that
  // another client marked.
  for (const auto& cmd : o.relay->session(mark)) EXPECT_NE(cmd, "EXPUNGE");
}

TEST(DovecotMoves, WithoutMoveCopiesStoresAndExpungesOneSet) {
  OnServer o(kNoMove, {"Work"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 4);
  o.start();
  auto ids = o.idsIn("INBOX");
  size_t mark = o.relay->mark();
  // The two in the middle, UIDs 2 and 3, so the set has to be written as the range 2:3 and both
  // neighbours must survive.
  auto u = o.f->e->Move({ids[1], ids[2]}, o.folder("Work").ID);
  ASSERT_TRUE(u) << u.error().Text();
  waitMoved(*u);
  std::vector<std::string> uid;
  // Fetches and searches belong to the syncs around the move and may come at any point, so they
  // are left out.
  for (const auto& c : o.relay->since(mark, "UID ")) {
    if (!c.starts_with("UID FETCH") && !c.starts_with("UID SEARCH")) uid.push_back(c);
  }
  ASSERT_EQ(uid.size(), 3u) << ::testing::PrintToString(uid);
  // The order protects the mail: the originals are marked and expunged only after the copy, and
  // all three commands name the same set.
  EXPECT_EQ(uid[0], "UID COPY 2:3 \"Work\"");
  EXPECT_EQ(uid[1], "UID STORE 2:3 +FLAGS.SILENT (\\Deleted)");
  EXPECT_EQ(uid[2], "UID EXPUNGE 2:3");
  EXPECT_EQ(count(o.onServer("Work")), 2u);
  (*u)->Run();
  o.waitUndo();
  EXPECT_EQ(count(o.onServer("INBOX")), 4u);
  EXPECT_TRUE(o.f->e->Errors().empty());
}

TEST(DovecotMoves, WithoutMoveOrUIDPlusNothingMovesAndTheSyncRestores) {
  OnServer o(kNeither, {"Work", "Trash"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2);
  o.seed("Trash", 1);
  o.start();
  auto ids = o.idsIn("INBOX");
  // Read before the move, since the full sync it asks for may be over by the time the test looks.
  int syncs = o.fullSyncs;
  auto u = o.f->e->Move(ids, o.folder("Work").ID);
  ASSERT_TRUE(u) << u.error().Text();
  waitMoved(*u);
  EXPECT_TRUE((*u)->moves[0]->failed);
  // The refused move put the same rows back.
  EXPECT_EQ(o.idsIn("INBOX"), ids);
  EXPECT_TRUE(o.idsIn("Work").empty());
  auto errs = o.f->e->Errors();
  // One error for the move as a whole, though it held two messages.
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Text, "mover: " + errNoUIDPlus.Text());
  EXPECT_EQ(errs[0].AccountID, o.id);
  // The full sync the move asked for finds them as they are.
  until([&] { return o.fullSyncs > syncs; });
  o.idle();
  EXPECT_EQ(o.idsIn("INBOX"), ids);
  // The undo of a failed move does nothing and says nothing.
  (*u)->Run();
  // Emptying the trash needs UIDPLUS too.
  auto empty = o.f->e->EmptyFolder(o.folder("Trash").ID);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), errNoUIDPlus.Text());
  // Without this wait the count below could be zero just because the undo had not run yet.
  o.f->e->Stop();  // waits for the undo task
  EXPECT_EQ(o.undoEvents(), 0u);
  EXPECT_EQ(count(o.onServer("INBOX")), 2u);
}

// The flags are set through the store and not the engine, so they stay pending until something
// sends them.
TEST(DovecotMoves, PendingFlagsTravelWithTheMove) {
  OnServer o("", {"Archive"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 3);
  o.start();
  auto ids = o.idsIn("INBOX");
  // Read but not replayed yet: only the move can tell the server.
  ASSERT_TRUE(o.f->st->SetFlag({ids[0]}, "seen", true));
  // A change of a message that stays waits for the replay.
  ASSERT_TRUE(o.f->st->SetFlag({ids[2]}, "flagged", true));
  size_t mark = o.relay->mark();
  auto u = o.f->e->MoveToRole({ids[0], ids[1]}, "archive");
  ASSERT_TRUE(u) << u.error().Text();
  waitMoved(*u);
  auto stores = o.relay->since(mark, "UID STORE");
  ASSERT_FALSE(stores.empty());
  // Only the first command is pinned down: UID 1 alone, as the second message has no change. The
  // replay of the flag on UID 3 may follow as a later STORE.
  EXPECT_EQ(stores[0], "UID STORE 1 +FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(o.relay->since(mark, "UID MOVE").size(), 1u);
  std::map<uint32_t, bool> seen;
  auto server = o.onServer("Archive", &seen);
  ASSERT_EQ(server.size(), 2u);
  int read = 0;
  // Adds one for each message read on the server; of the two moved only the first was marked.
  for (const auto& [uid, s] : seen) read += s;
  EXPECT_EQ(read, 1);
}

TEST(DovecotMoves, ArchivingWithoutAnArchiveCreatesOne) {
  OnServer o;
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 3);
  o.start();
  auto ids = o.idsIn("INBOX");
  auto u = o.f->e->MoveToRole(ids, "archive");
  ASSERT_TRUE(u) << u.error().Text();
  waitMoved(*u);
  EXPECT_EQ(count(o.onServer("Archive")), 3u);
  EXPECT_EQ(o.idsIn("Archive").size(), 3u);
}

// 4500 messages split into 2000 + 2000 + 500, so the last command shows that a partial batch is
// sent too.
TEST(DovecotMoves, ThousandsGoInCommandsOfTwoThousand) {
  OnServer o;
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 4500);
  o.start();
  auto ids = o.idsIn("INBOX");
  ASSERT_EQ(ids.size(), 4500u);

  // Marked read: three UID STORE commands.
  size_t mark = o.relay->mark();
  ASSERT_TRUE(o.f->e->SetFlag(ids, "seen", true));
  // Three is the count to wait for; the full comparison after `idle` would also catch a fourth
  // command.
  until([&] { return o.relay->since(mark, "UID STORE").size() == 3; });
  o.idle();
  auto stores = o.relay->since(mark, "UID STORE");
  EXPECT_EQ(stores, (std::vector<std::string>{"UID STORE 1:2000 +FLAGS.SILENT (\\Seen)",
                                              "UID STORE 2001:4000 +FLAGS.SILENT (\\Seen)",
                                              "UID STORE 4001:4500 +FLAGS.SILENT (\\Seen)"}));
  // Empty once the server has confirmed each batch; a flag left here would be sent again.
  auto pending = o.f->st->PendingFlags(o.id);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());

  // Deleted for good: three STORE and EXPUNGE pairs.
  mark = o.relay->mark();
  auto u = o.f->e->Delete(ids);
  ASSERT_TRUE(u) << u.error().Text();
  // With no trash folder the delete is for good and gives no move to wait on, so the third expunge
  // marks the end.
  until([&] { return o.relay->since(mark, "UID EXPUNGE").size() == 3; });
  o.idle();
  std::vector<std::string> want;
  // Each batch is flagged and expunged before the next is flagged, so the wanted list alternates
  // between the two commands.
  for (const char* set : {"1:2000", "2001:4000", "4001:4500"}) {
    want.push_back(std::string("UID STORE ") + set + " +FLAGS.SILENT (\\Deleted)");
    want.push_back(std::string("UID EXPUNGE ") + set);
  }
  std::vector<std::string> got;
  for (const auto& c : o.relay->since(mark, "UID ")) {
    if (c.starts_with("UID STORE") || c.starts_with("UID EXPUNGE")) got.push_back(c);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(count(o.onServer("INBOX")), 0u);
}

TEST(DovecotMoves, AChangedSourceSendsNothingButStatusAndSelect) {
  OnServer o("", {"Work", "Archive"});
  ASSERT_TRUE(o.f);
  o.seed("Work", 2);
  o.start();
  auto ids = o.idsIn("Work");
  // The folder keeps its name but now holds other messages, so the UIDs behind `ids` no longer
  // stand for the mail the user picked. Moving by them could take the wrong messages.
  o.recreate("Work");
  o.seed("Work", 2);
  int syncs = o.fullSyncs;
  size_t mark = o.relay->mark();
  auto u = o.f->e->MoveToRole(ids, "archive");
  ASSERT_TRUE(u) << u.error().Text();
  waitMoved(*u);
  auto cmds = o.relay->session(mark);
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_TRUE(cmds[0].starts_with("STATUS \"Archive\" (UIDNEXT UIDVALIDITY)")) << cmds[0];
  EXPECT_TRUE(cmds[1].starts_with("SELECT \"Work\"")) << cmds[1];
  // Up to the LIST no command may address messages by UID. From there on the full sync has its own
  // reasons to, so the loop stops.
  for (size_t i = 2; i < cmds.size(); ++i) {
    EXPECT_FALSE(cmds[i].starts_with("UID ")) << cmds[i];
    if (cmds[i].starts_with("LIST")) break;  // the full sync
  }
  auto errs = o.f->e->Errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Text, "mover: " + errMessageGone.Text());
  until([&] { return o.fullSyncs > syncs; });
  // The two new messages were left alone.
  EXPECT_EQ(count(o.onServer("Work")), 2u);
  EXPECT_EQ(count(o.onServer("Archive")), 0u);
}

TEST(DovecotMoves, AnUndoWaitsForItsQueuedMove) {
  OnServer o("", {"Work"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2);
  o.start();
  auto ids = o.idsIn("INBOX");
  // A job holds the session, so the move waits in the queue.
  HeldSession held(o);
  auto u = o.f->e->Move(ids, o.folder("Work").ID);
  ASSERT_TRUE(u) << u.error().Text();
  (*u)->Run();
  // Shows that `Run` returned with the move still queued. Had it waited on this thread, the
  // release below would never be reached.
  EXPECT_FALSE((*u)->moves[0]->done.IsSet());
  held.release();
  o.waitUndo();
  o.idle();
  EXPECT_EQ(count(o.onServer("INBOX")), 2u);
  EXPECT_EQ(count(o.onServer("Work")), 0u);
  EXPECT_TRUE(o.f->e->Errors().empty());
}

TEST(DovecotMoves, AMessageStillMovingStaysOutOfTheNextMove) {
  OnServer o("", {"Work", "Archive"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2);
  o.start();
  auto ids = o.idsIn("INBOX");
  HeldSession held(o);
  auto first = o.f->e->Move(ids, o.folder("Work").ID);
  ASSERT_TRUE(first) << first.error().Text();
  // Not on the server yet: its UIDs there are unknown, so it cannot go on.
  auto second = o.f->e->MoveToRole(ids, "archive");
  ASSERT_TRUE(second) << second.error().Text();
  // Both rows already sit in Work under provisional UIDs, so the second request finds nothing it
  // can move and the handle is empty.
  EXPECT_TRUE(Undo::Empty(*second));
  held.release();
  waitMoved(*first);
  o.idle();
  EXPECT_EQ(sorted(o.idsIn("Work")), sorted(ids));
  EXPECT_EQ(count(o.onServer("Work")), 2u);
  // Once answered it moves as any other.
  auto third = o.f->e->MoveToRole(ids, "archive");
  ASSERT_TRUE(third) << third.error().Text();
  waitMoved(*third);
  o.idle();
  EXPECT_EQ(sorted(o.idsIn("Archive")), sorted(ids));
  EXPECT_EQ(count(o.onServer("Archive")), 2u);
  EXPECT_TRUE(o.f->e->Errors().empty());
}

// When the sync runs, the server's Work is still empty while the store has two rows there. They
// must not be taken for messages deleted on the server, because their move is still queued.
TEST(DovecotMoves, ASyncBeforeTheServerAnswersKeepsTheRowsMoving) {
  OnServer o("", {"Work"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2);
  o.start();
  auto ids = o.idsIn("INBOX");
  for (int64_t id : ids) ASSERT_TRUE(o.f->st->Message(id)->BodyFetched);
  int64_t work = o.folder("Work").ID;
  // The destination is synchronised between the local move and its job.
  base::Status synced;
  // The lambda uses `synced` and `work` by reference from the worker's side; both are declared
  // before `held` and so outlive it.
  HeldSession held(o, [&](Conn& c) { synced = c.syncFolderID(work); });
  auto u = o.f->e->Move(ids, work);
  ASSERT_TRUE(u) << u.error().Text();
  size_t mark = o.relay->mark();
  held.release();
  // Readable here because `release` has joined the thread that waited for the job.
  ASSERT_TRUE(synced) << synced.error().Text();
  waitMoved(*u);
  o.idle();
  // The same rows, under the server's UIDs, bodies kept.
  EXPECT_EQ(sorted(o.idsIn("Work")), sorted(ids));
  EXPECT_EQ(count(o.onServer("Work")), 2u);
  for (const auto& m : o.stored("Work")) EXPECT_FALSE(store::HasProvisionalUID(m)) << m.UID;
  for (const auto& cmd : o.relay->since(mark, "UID FETCH")) EXPECT_EQ(cmd.find("BODY"), std::string::npos) << cmd;
  EXPECT_TRUE(o.f->e->Errors().empty());
}

// The counterpart of the test above: here no queued move stands behind the provisional row, so the
// sync has to drop it.
TEST(DovecotMoves, AMoveLeftUnansweredGoesWithTheNextSync) {
  OnServer o("", {"Work"});
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 1);
  o.start();
  auto ids = o.idsIn("INBOX");
  int64_t work = o.folder("Work").ID;
  // What a kill after the local move leaves: the row filed in Work under a
  // provisional UID, the message still in INBOX on the server.
  ASSERT_TRUE(o.f->st->MoveMessages(ids, work, 0, {}));
  auto w = o.f->worker(o.id);
  base::Status a, b;
  // `doJob` returns after the job has run, so the captured locals are ready to read. The two
  // results are kept apart to show which folder failed.
  ASSERT_TRUE(w->doJob([&](Conn& c) {
    a = c.syncFolderID(work);
    b = c.syncFolderID(o.folder("INBOX").ID);
    return base::Status();
  }));
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_TRUE(o.idsIn("Work").empty());
  // Only the number is checked: the message is back in INBOX, be it under the same row id or a new
  // one.
  EXPECT_EQ(o.idsIn("INBOX").size(), 1u);
}

TEST(DovecotMoves, APassingRefusalIsTriedOnceMore) {
  // Declared before `o` and so destroyed after it, since the relay may still call the lambda that
  // counts here while `o` is going away.
  std::atomic<int> moves{0};
  OnServer o("", {"Work"});
  ASSERT_TRUE(o.f);
  o.relay->inject = [&](const std::string& tag, const std::string& line) -> std::optional<std::string> {
    // The counter goes up for each UID MOVE, but only the first gets the made-up refusal. The
    // reply repeats the command's tag, by which the client matches it. INUSE is the response code
    // for a passing condition.
    if (line.starts_with("UID MOVE") && moves++ == 0) return tag + " NO [INUSE] Mailbox is locked\r\n";
    return std::nullopt;
  };
  o.seed("INBOX", 2);
  o.start();
  auto ids = o.idsIn("INBOX");
  size_t mark = o.relay->mark();
  auto u = o.f->e->Move(ids, o.folder("Work").ID);
  ASSERT_TRUE(u) << u.error().Text();
  // The clock must not be pushed before the first attempt, as time that passes earlier would not
  // count towards the pause.
  until([&] { return moves == 1; });
  // The pause runs on the engine's clock.
  until([&] {
    // The test cannot see when the pause begins, so it moves the clock a second at each look until
    // the second attempt arrives.
    o.f->clock.Advance(1s);
    return moves == 2;
  });
  waitMoved(*u);
  EXPECT_FALSE((*u)->moves[0]->failed);
  EXPECT_EQ(o.relay->since(mark, "UID MOVE").size(), 2u);
  EXPECT_EQ(count(o.onServer("Work")), 2u);
}

TEST(DovecotMoves, WithoutCopyUIDTheUndoTakesBackOnlyTheMovedCopy) {
  OnServer o("", {"Work"});
  ASSERT_TRUE(o.f);
  // The same message in the destination already, filed earlier.
  o.seed("INBOX", 1, "", "same");
  {
    auto src = o.dirOf("INBOX") + "/cur";
    for (const auto& e : std::filesystem::directory_iterator(src)) {
      // The target name is fixed, so INBOX may hold only one message at this point; "other" is
      // seeded afterwards for that reason. The ending `:2,` is Maildir's mark for a message
      // without flags.
      std::filesystem::copy_file(e.path(), o.dirOf("Work") + "/cur/" + "0.old.test:2,");
    }
    o.chownAll();
  }
  o.seed("INBOX", 1, "", "other");
  // The rewrite owns its pattern: the relay still runs while the test's
  // locals go.
  o.relay->rewrite = [copyUID = std::regex(R"( ?\[COPYUID [^\]]*\])")](const std::string& line) {
    // For example, `* OK [COPYUID 7 1:2 2:3] Moved` becomes `* OK Moved`: the move succeeds, but
    // the client never learns the new UIDs.
    return std::regex_replace(line, copyUID, "");
  };
  o.start();
  auto ids = o.idsIn("INBOX");
  ASSERT_EQ(ids.size(), 2u);
  auto u = o.f->e->Move(ids, o.folder("Work").ID);
  ASSERT_TRUE(u) << u.error().Text();
  waitMoved(*u);
  // Proves that the rewrite took effect; with known UIDs the undo would not have to find the
  // messages some other way.
  ASSERT_TRUE((*u)->moves[0]->arrived.empty());
  // The earlier copy and the two just moved.
  EXPECT_EQ(count(o.onServer("Work")), 3u);
  (*u)->Run();
  o.waitUndo();
  auto back = o.onServer("INBOX");
  auto stays = o.onServer("Work");
  EXPECT_EQ(count(back), 2u);
  ASSERT_EQ(count(stays), 1u);
  // The earlier copy was in Work first and so has the lowest UID. It shares its Message-ID with a
  // moved message, so an undo going by that alone would have taken it too.
  EXPECT_EQ(stays.begin()->first, 1u);  // the earlier copy
  EXPECT_TRUE(o.f->e->Errors().empty());
}

}  // namespace
}  // namespace ostrel::engine
