// The command families against a real Dovecot on loopback. A Dovecot that
// cannot start fails the tests.
#include <future>

#include <gtest/gtest.h>

#include "base/format.h"
#include "dovecot_server.h"
#include "imap/client.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;
using testing::Dovecot;

// Runs the IMAP client's mailbox, message and search commands against a Dovecot that the fixture
// starts afresh for each test. The configuration below makes the server create Sent and Trash,
// which the copies and moves rely on. login() dials and signs in, and append() uploads texts that
// message() builds from an index alone, so a fetched body can be checked by building it again. In
// both tests the steps build on each other: the counts and UIDs expected later follow from the
// appends, moves and expunges before them.
const char* kMailboxes = R"(namespace inbox {
  inbox = yes
  separator = /
  mailbox Sent {
    special_use = \Sent
    auto = create
  }
  mailbox Trash {
    special_use = \Trash
    auto = create
  }
}
)";

class DovecotCommands : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so the tests use dovecot_
  // without checking it.
  void SetUp() override {
    std::string err;
    dovecot_ = Dovecot::Start(kMailboxes, &err);
    ASSERT_TRUE(dovecot_) << "Dovecot could not start: " << err;
  }
  // Null means only that the connection failed. A refused login is recorded as a test failure, but
  // the client is still returned. Handlers must already be in opts, which is moved into the
  // client.
  std::unique_ptr<Client> login(Options opts = {}) {
    auto conn = dovecot_->Dial(dovecot_->Port());
    EXPECT_TRUE(conn) << "cannot connect to Dovecot";
    if (!conn) return nullptr;
    auto c = Client::New(std::move(conn), std::move(opts));
    auto st = c->Login("ana", "secret")->Wait();
    EXPECT_TRUE(st) << st.error().Text();
    return c;
  }
  static std::string message(int i) {
    return base::Sprintf(
        "From: Ana <ana@example.org>\r\nTo: Bob <bob@example.com>\r\nSubject: =?utf-8?q?N=C3=BAmero?= %d\r\n"
        "Date: Fri, 7 Mar 2025 09:07:03 +0100\r\nMessage-ID: <m%d@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message %d\r\n",
        i, i, i);
  }
  // IMAP announces a literal's length before its bytes, so the size passed must be exactly what
  // Write sends. Close ends the upload, and only then can Wait get the server's verdict.
  static void append(Client& c, std::string_view mailbox, const std::string& msg, const AppendOptions* opts = nullptr) {
    auto a = c.Append(mailbox, static_cast<int64_t>(msg.size()), opts);
    ASSERT_TRUE(a->Write(msg));
    ASSERT_TRUE(a->Close());
    auto st = a->Wait();
    ASSERT_TRUE(st) << st.error().Text();
  }
  // Destroyed after the clients local to a test body, so their connections end before the server
  // is stopped and its folder removed.
  std::unique_ptr<Dovecot> dovecot_;
};

// What works on the tagged replies alone: mailbox management, APPEND with
// flags and date, STORE, COPY, the MOVE fallback's steps, EXPUNGE and IDLE
// seeing a message appended on a second connection.
TEST_F(DovecotCommands, ManageAppendStoreIdle) {
  auto c = login();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Create("Proyectos/Año")->Wait());
  EXPECT_TRUE(c->Rename("Proyectos/Año", "Proyectos/2025")->Wait());
  EXPECT_TRUE(c->Subscribe("Proyectos/2025")->Wait());
  EXPECT_TRUE(c->Unsubscribe("Proyectos/2025")->Wait());
  EXPECT_TRUE(c->Delete("Proyectos/2025")->Wait());
  auto gone = c->Delete("Proyectos/2025")->Wait();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::As<Error>(gone.error()));

  AppendOptions opts;
  opts.Flags = {FlagSeen, "$Forwarded"};
  opts.Time = base::Time::DateOffset(2025, 3, 5, 9, 7, 3, 0, 3600);
  for (int i = 1; i <= 3; ++i) append(*c, "INBOX", message(i), &opts);

  // Both variables are captured by reference and declared before the watching client, so they
  // outlive it. The handler sets them while the test blocks in WaitFor.
  std::atomic<uint32_t> exists{0};
  base::Event grew;
  Options watch;
  watch.UnilateralDataHandler.Mailbox = [&](const UnilateralDataMailbox& m) {
    // An update may carry no count. Three messages are there before the watcher selects INBOX, so
    // only a count of 4 shows that the later append was noticed.
    if (m.NumMessages) {
      exists = *m.NumMessages;
      if (*m.NumMessages == 4) grew.Set();
    }
  };
  auto w = login(std::move(watch));
  ASSERT_TRUE(w);
  SelectOptions ro{true, false};
  ASSERT_TRUE(w->Select("INBOX", &ro)->Wait());
  auto idle = w->Idle();
  ASSERT_TRUE(idle) << idle.error().Text();
  append(*c, "INBOX", message(4));
  EXPECT_TRUE(grew.WaitFor(10s)) << "EXISTS seen: " << exists.load();
  // Close ends the IDLE and Wait takes its final result; the NOOP then shows that the connection
  // accepts ordinary commands again.
  ASSERT_TRUE((*idle)->Close());
  EXPECT_TRUE((*idle)->Wait());
  EXPECT_TRUE(w->Noop()->Wait());

  ASSERT_TRUE(c->Select("INBOX")->Wait());
  // UIDs 1 and 2 are the first two appends, as a new mailbox numbers its messages from 1.
  EXPECT_TRUE(c->Store(NumSet(UIDSet::Of(1, 2)), StoreFlags{StoreFlagsOp::Add, true, {FlagFlagged}})->Close());
  EXPECT_TRUE(c->Copy(NumSet(UIDSet::Of(1)), "Sent")->Wait());
  // Dovecot has MOVE; the move is one command either way and must succeed.
  EXPECT_TRUE(c->Move(NumSet(UIDSet::Of(2)), "Trash")->Wait());
  // UID EXPUNGE removes only messages that are both in the set and marked \Deleted, so the flag
  // has to be stored first.
  EXPECT_TRUE(c->Store(NumSet(UIDSet::Of(3)), StoreFlags{StoreFlagsOp::Add, true, {FlagDeleted}})->Close());
  EXPECT_TRUE(c->UIDExpunge(UIDSet::Of(3))->Close());
  StatusOptions so;
  so.UIDValidity = true;
  auto st = c->Status("INBOX", &so)->Wait();
  EXPECT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(c->Logout()->Wait());
}

// The results gathered from untagged data against a real server.
TEST_F(DovecotCommands, SelectFetchSearchStoreCopyMoveExpungeListCondstore) {
  auto c = login();
  ASSERT_TRUE(c);
  constexpr int kCount = 300;
  for (int i = 1; i <= kCount; ++i) append(*c, "INBOX", message(i));

  SelectOptions cond{false, true};
  auto sel = c->Select("INBOX", &cond)->Wait();
  ASSERT_TRUE(sel) << sel.error().Text();
  EXPECT_EQ(sel->NumMessages, static_cast<uint32_t>(kCount));
  EXPECT_NE(sel->UIDValidity, 0u);
  EXPECT_NE(sel->HighestModSeq, 0u);
  EXPECT_EQ(c->State(), ConnState::Selected);

  FetchOptions summary;
  summary.UID = summary.Flags = summary.Envelope = summary.RFC822Size = summary.ModSeq = true;
  summary.BodyStructure = FetchItemBodyStructure{true};
  FetchItemBodySection whole;
  // Without Peek, fetching the bodies would mark all 300 messages \Seen, and the unseen count
  // checked further down would be 0 instead of 299.
  whole.Peek = true;
  summary.BodySection = {whole};
  auto [msgs, err] = c->Fetch(NumSet(UIDSet(ParseSet("1:*").first)), &summary)->Collect();
  ASSERT_FALSE(err) << err->Text();
  ASSERT_EQ(msgs.size(), static_cast<size_t>(kCount));
  // Results come in mailbox order, which is append order, so msgs[0] is message 1. The parsed
  // envelope gives the id without the angle brackets that the header has.
  for (int i = 0; i < kCount; ++i) {
    const auto& m = msgs[static_cast<size_t>(i)];
    ASSERT_TRUE(m.Envelope);
    EXPECT_EQ(m.Envelope->Subject, base::Sprintf("Número %d", i + 1));
    EXPECT_EQ(m.Envelope->MessageID, base::Sprintf("m%d@example.org", i + 1));
    EXPECT_EQ(m.FindBodySection(whole), message(i + 1));
    EXPECT_EQ(m.RFC822Size, static_cast<int64_t>(message(i + 1).size()));
    ASSERT_TRUE(m.BodyStructure);
    EXPECT_EQ(m.BodyStructure->MediaType(), "text/plain");
    EXPECT_NE(m.ModSeq, 0u);
  }

  // HEADER search matches substrings, but "<m7@" occurs in neither m17 nor m70, so only message 7,
  // at msgs[6], is found.
  SearchCriteria byID;
  byID.Header = {{"Message-ID", "<m7@example.org>"}};
  auto found = c->UIDSearch(byID)->Wait();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->All->String(), std::to_string(msgs[6].UID));

  // Passing false here goes with Collect, which needs the updated flags back; the stores that pass
  // true are just closed.
  auto stored = c->Store(NumSet(UIDSet::Of(msgs[0].UID)), StoreFlags{StoreFlagsOp::Add, false, {FlagSeen}});
  auto [changed, serr] = stored->Collect();
  ASSERT_FALSE(serr);
  ASSERT_EQ(changed.size(), 1u);
  const auto& fl = changed[0].Flags;
  EXPECT_NE(std::find(fl.begin(), fl.end(), FlagSeen), fl.end());
  EXPECT_GT(changed[0].ModSeq, msgs[0].ModSeq);
  SearchCriteria unseen;
  unseen.NotFlag = {FlagSeen};
  SearchOptions count;
  count.ReturnCount = true;
  auto n = c->UIDSearch(unseen, &count)->Wait();
  ASSERT_TRUE(n);
  // One message was just marked \Seen, leaving 300 - 1 = 299.
  EXPECT_EQ(n->Count, static_cast<uint32_t>(kCount - 1));

  auto copied = c->Copy(NumSet(UIDSet::Of(msgs[1].UID)), "Sent")->Wait();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->SourceUIDs.String(), std::to_string(msgs[1].UID));
  auto moved = c->Move(NumSet(UIDSet::Of(msgs[2].UID)), "Trash")->Wait();
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->DestUIDs.Empty());
  // The copy leaves INBOX at 300 and the move takes one out, so the client's own count must have
  // dropped to 299 without a new SELECT.
  EXPECT_EQ(c->Mailbox()->NumMessages, static_cast<uint32_t>(kCount - 1));

  ASSERT_TRUE(c->Store(NumSet(UIDSet::Of(msgs[3].UID)), StoreFlags{StoreFlagsOp::Add, true, {FlagDeleted}})->Close());
  // EXPUNGE takes no set and removes whatever is marked \Deleted, here msgs[3] alone. It reports
  // sequence numbers, not UIDs.
  auto [gone, xerr] = c->Expunge()->Collect();
  ASSERT_FALSE(xerr);
  EXPECT_EQ(gone, (std::vector<uint32_t>{3}));  // the fourth message, one below after the move

  ListOptions lo;
  lo.ReturnSpecialUse = true;
  auto [boxes, lerr] = c->List("", "*", &lo)->Collect();
  ASSERT_FALSE(lerr);
  std::map<std::string, std::vector<MailboxAttr>> attrs;
  for (const auto& b : boxes) attrs[b.Mailbox] = b.Attrs;
  ASSERT_TRUE(attrs.count("Sent"));
  EXPECT_NE(std::find(attrs["Sent"].begin(), attrs["Sent"].end(), "\\Sent"), attrs["Sent"].end());
  EXPECT_TRUE(attrs.count("INBOX"));

  // A name with an accent comes back as it was typed, and takes a move.
  const std::string accented = "Facturas Espa\xc3\xb1" "a";
  ASSERT_TRUE(c->Create(accented)->Wait());
  // INBOX is still selected, and UIDs do not shift when messages leave, so the value fetched
  // earlier still names message 5.
  ASSERT_TRUE(c->Move(NumSet(UIDSet::Of(msgs[4].UID)), accented)->Wait());
  auto [named, nerr] = c->List("", "Facturas*")->Collect();
  ASSERT_FALSE(nerr);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].Mailbox, accented);
  StatusOptions so;
  so.NumMessages = true;
  auto st = c->Status(accented, &so)->Wait();
  ASSERT_TRUE(st) << st.error().Text();
  // The mailbox was created empty, so the single message is the one just moved.
  EXPECT_EQ(st->NumMessages, 1u);
  EXPECT_TRUE(c->Logout()->Wait());
}

}  // namespace
}  // namespace ostrel::imap
