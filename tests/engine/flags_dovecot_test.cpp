// The replay of local flag changes against a private Dovecot, with refusals
// injected by the relay where Dovecot would never give them.
#include <gtest/gtest.h>

#include "engine/actions_fixture.h"

namespace ostrel::engine {
namespace {

using testing::OnServer;

// Waits until the replay that follows a mark has sent n UID STORE commands
// and the session is idle again.
std::vector<std::string> replayed(OnServer& o, size_t mark, size_t n) {
  // Take the mark before waking the replay, or its first commands may be missed. The result holds
  // each UID STORE since the mark, possibly more than n, so callers compare the whole list or look
  // at back(). With fewer than n commands this spins forever.
  until([&] { return o.relay->since(mark, "UID STORE").size() >= n; });
  o.idle();
  return o.relay->since(mark, "UID STORE");
}

TEST(DovecotFlags, OneCommandPerFlagAndValueInOrder) {
  OnServer o;
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 1, "F");  // flagged, to be unflagged
  o.seed("INBOX", 3);
  o.start();
  auto ids = o.idsIn("INBOX");
  ASSERT_EQ(ids.size(), 4u);
  // Written without waking the worker, so that one replay sends them all.
  ASSERT_TRUE(o.f->st->SetFlag({ids[3]}, "seen", true));
  // The changes are written for UIDs 4, 2, 1 and 3, so the ascending commands expected below
  // cannot come from the order of writing. Each message has its own pair of flag and value, hence
  // four commands.
  ASSERT_TRUE(o.f->st->SetFlag({ids[1]}, "flagged", true));
  ASSERT_TRUE(o.f->st->SetFlag({ids[0]}, "flagged", false));
  ASSERT_TRUE(o.f->st->SetFlag({ids[2]}, "forwarded", true));
  size_t mark = o.relay->mark();
  o.f->e->wakeFlagReplay();
  auto got = replayed(o, mark, 4);
  EXPECT_EQ(got, (std::vector<std::string>{"UID STORE 1 -FLAGS.SILENT (\\Flagged)",
                                           "UID STORE 2 +FLAGS.SILENT (\\Flagged)",
                                           "UID STORE 3 +FLAGS.SILENT ($Forwarded)",
                                           "UID STORE 4 +FLAGS.SILENT (\\Seen)"}));
  // Once the server has accepted the commands, no row may remain, or the next replay would send
  // them again.
  auto pending = o.f->st->PendingFlags(o.id);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  auto c = o.client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Select("INBOX")->Wait());
  imap::FetchOptions fo;
  // Asks the server through a separate client, since the commands seen by the relay do not prove
  // what Dovecot stored.
  fo.UID = fo.Flags = true;
  auto [msgs, err] = c->Fetch(testing::allUIDs(), &fo)->Collect();
  ASSERT_FALSE(err);
  std::map<uint32_t, std::vector<std::string>> flags;
  for (const auto& m : msgs) flags[m.UID] = m.Flags;
  EXPECT_EQ(flags[1], std::vector<std::string>{});
  EXPECT_EQ(flags[2], std::vector<std::string>{"\\Flagged"});
  EXPECT_EQ(flags[3], std::vector<std::string>{"$Forwarded"});
  EXPECT_EQ(flags[4], std::vector<std::string>{"\\Seen"});
  (void)c->Logout()->Wait();
}

TEST(DovecotFlags, TheUndoOfThreeMarksOfWhichOneWasSet) {
  OnServer o;
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 1, "S");
  o.seed("INBOX", 2);
  o.start();
  auto msgs = o.stored("INBOX");
  ASSERT_EQ(msgs.size(), 3u);
  std::vector<int64_t> ids;
  std::vector<uint32_t> wasUnread;
  // Notes which messages were unread before the change. The UIDs are read from the store, so the
  // test does not depend on which one the seeded read message received.
  for (const auto& m : msgs) {
    ids.push_back(m.ID);
    if (!m.Seen) wasUnread.push_back(m.UID);
  }
  ASSERT_EQ(wasUnread.size(), 2u);
  size_t mark = o.relay->mark();
  auto undo = o.f->e->SetFlagWithUndo(ids, "seen", true);
  ASSERT_TRUE(undo && *undo);
  // The message that was read already is part of the command too, which keeps the set one range.
  // The undo must be narrower: if UID 1 was the read one, it covers just 2 and 3.
  EXPECT_EQ(replayed(o, mark, 1).back(), "UID STORE 1:3 +FLAGS.SILENT (\\Seen)");
  (*undo)();
  // The mark is still the one from before the first change, so n is 2: the marking and its undo.
  auto got = replayed(o, mark, 2);
  EXPECT_EQ(got.back(), base::Sprintf("UID STORE %s -FLAGS.SILENT (\\Seen)", testing::uidSetText(wasUnread)));
  std::map<uint32_t, bool> seen;
  o.onServer("INBOX", &seen);
  for (const auto& m : msgs) EXPECT_EQ(seen[m.UID], m.Seen) << m.UID;
}

TEST(DovecotFlags, AChangeMadeWhileItsRunIsOnTheWireStaysPending) {
  OnServer o;
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 1);
  o.start();
  auto ids = o.idsIn("INBOX");
  std::atomic<bool> once{false};
  // The user marks the message unread again just as "read" goes out.
  o.relay->inject = [&](const std::string&, const std::string& line) -> std::optional<std::string> {
    // exchange() returns false for the first UID STORE alone, so the second replay goes out
    // without another change being slipped in. Returning nullopt lets the command through as it
    // is.
    if (line.starts_with("UID STORE") && !once.exchange(true)) {
      EXPECT_TRUE(o.f->st->SetFlag(ids, "seen", false));
    }
    return std::nullopt;
  };
  size_t mark = o.relay->mark();
  ASSERT_TRUE(o.f->st->SetFlag(ids, "seen", true));
  // SetFlag on the store does not wake the worker. The change made inside the callback therefore
  // stays pending until the second wake below.
  o.f->e->wakeFlagReplay();
  replayed(o, mark, 1);
  auto pending = o.f->st->PendingFlags(o.id);
  ASSERT_TRUE(pending);
  // Finishing the first run may clear just the value it sent. Removing the row by message and flag
  // alone would lose the newer "unread".
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_FALSE(pending->front().On);
  // The next replay sends the newer value.
  o.f->e->wakeFlagReplay();
  auto got = replayed(o, mark, 2);
  EXPECT_EQ(got.back(), "UID STORE 1 -FLAGS.SILENT (\\Seen)");
}

TEST(DovecotFlags, RefusalsForGoodAndForNow) {
  struct Case {
    std::string what, reply;
    bool kept;  // the pending rows stay for the next replay
  };
  const std::vector<Case> cases = {
      {"no code", " NO Permission denied\r\n", false},
      {"unavailable", " NO [UNAVAILABLE] Try later\r\n", true},
      {"limit", " NO [LIMIT] Too many\r\n", true},
      {"bad", " BAD Nonsense\r\n", false},
  };
  // Each case gets a fresh server, so recorded errors and pending rows do not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OnServer o;
    ASSERT_TRUE(o.f);
    o.seed("INBOX", 2, "S");  // read on the server
    o.start();
    auto ids = o.idsIn("INBOX");
    o.relay->inject = [&](const std::string& tag, const std::string& line) -> std::optional<std::string> {
      // The reply has to begin with the command's own tag for the client to match it to the
      // command.
      if (line.starts_with("UID STORE")) return tag + c.reply;
      return std::nullopt;
    };
    size_t events = o.f->eventCount();
    size_t mark = o.relay->mark();
    ASSERT_TRUE(o.f->e->SetFlag(ids, "seen", false));
    replayed(o, mark, 1);
    auto pending = o.f->st->PendingFlags(o.id);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->size(), c.kept ? 2u : 0u);
    // For a kept change the store goes on showing the user's choice, unread, although the server
    // still has the messages as read.
    auto msgs = o.f->st->Messages(ids);
    ASSERT_TRUE(msgs);
    // A refusal for good puts the server's flags back.
    for (const auto& m : *msgs) EXPECT_EQ(m.Seen, !c.kept) << m.ID;
    auto errs = o.f->e->Errors();
    ASSERT_EQ(errs.size(), 1u);
    // The reply begins with a space, so its first three characters give "imap: NO" or, for the BAD
    // case, "imap: BA".
    EXPECT_TRUE(errs[0].Text.starts_with("marcar: imap:" + c.reply.substr(0, 3))) << errs[0].Text;
    EXPECT_TRUE(o.f->logged("set flag: "));
    if (!c.kept) {
      // The engine's own event after the repair, beside the one of SetFlag.
      std::lock_guard lock(o.f->mu);
      // logged() and eventCount() lock the same non-recursive mutex, so calling either while this
      // lock is held would deadlock.
      size_t forAccount = 0;
      for (size_t i = events; i < o.f->events.size(); ++i) forAccount += o.f->events[i].AccountID == o.id;
      EXPECT_GE(forAccount, 1u);
    }
  }
}

TEST(DovecotFlags, AStaleFolderSendsNothingAndRecordsNothing) {
  OnServer o("", {"Work"});
  ASSERT_TRUE(o.f);
  o.seed("Work", 1);
  o.start();
  auto ids = o.idsIn("Work");
  // The stored UID belongs to the folder that was there before. In the new one the same number may
  // name another message, so sending the flag could mark the wrong mail.
  o.recreate("Work");
  int syncs = o.fullSyncs;
  size_t mark = o.relay->mark();
  ASSERT_TRUE(o.f->st->SetFlag(ids, "seen", true));
  o.f->e->wakeFlagReplay();
  // The stale folder leads to a full sync instead of a STORE. Waiting for it makes sure the replay
  // has run before the empty command list is checked.
  until([&] { return o.fullSyncs > syncs; });
  o.idle();
  EXPECT_TRUE(o.relay->since(mark, "UID STORE").empty());
  EXPECT_TRUE(o.f->e->Errors().empty());
  // The change is dropped with a log line alone; the check above shows that the user gets no
  // error.
  EXPECT_TRUE(o.f->logged("set flag: " + errMessageGone.Text()));
}

}  // namespace
}  // namespace ostrel::engine
