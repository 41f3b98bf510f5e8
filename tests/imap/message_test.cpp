// The message family: STORE data and codes, the lines of STORE, COPY,
// EXPUNGE and APPEND, the MOVE fallback, and the results they gather.
#include <future>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "imap/message.h"
#include "script_server.h"
#include "wire.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;

using scripted::start;
using scripted::text;
using testing::Wire;
using testing::ClientWritten;

// Checks the commands that change messages, first by running the STORE writer and the readers of
// the COPYUID and APPENDUID codes on plain text, then by playing the server to a connected client.
// Where a client call can't return before the server has answered, it runs on a second thread
// while the test thread reads lines and replies. The capabilities in the greeting decide which
// path is taken: MOVE or its fallback, and how an APPEND literal is sent. The last test follows
// the UIDs and expunged numbers from the server's answers into the results.
TEST(Message, StoreAndCodes) {
  StoreFlags add{StoreFlagsOp::Add, true, {"\\Seen"}};
  // An ASSERT inside the lambda leaves just the lambda, so the comparison of the written text
  // still runs.
  EXPECT_EQ(ClientWritten([&](Encoder& e) { ASSERT_TRUE(WriteStoreArgs(e, add, nullptr)); }), "+FLAGS.SILENT (\\Seen)");
  StoreFlags set{StoreFlagsOp::Set, false, {"\\Answered", "$Forwarded"}};
  StoreOptions since{12345};
  EXPECT_EQ(ClientWritten([&](Encoder& e) { ASSERT_TRUE(WriteStoreArgs(e, set, &since)); }),
            "(UNCHANGEDSINCE 12345) FLAGS (\\Answered $Forwarded)");
  // The cast makes a value outside the enum's named ones, to reach the writer's error path.
  StoreFlags bad{static_cast<StoreFlagsOp>(7), false, {}};
  base::StringWriter sw;
  base::BufferedWriter bw(&sw);
  Encoder enc(&bw, ConnSide::Client);
  auto st = WriteStoreArgs(enc, bad, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "imapclient: unknown store flags op: 7");
  // The op is checked before the first byte is written, so a refused STORE leaves no half command
  // in the buffer.
  EXPECT_EQ(bw.Buffered(), 0u);

  // The reader starts after the code's name and its space; the "]" that ends the code is still in
  // the input.
  Wire copy("7 1:3 10:12]");
  auto c = ReadRespCodeCopyUID(copy.dec);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->UIDValidity, 7u);
  EXPECT_EQ(c->SourceUIDs.String(), "1:3");
  EXPECT_EQ(c->DestUIDs.String(), "10:12");
  Wire star("7 1:* 10:12]");
  c = ReadRespCodeCopyUID(star.dec);
  ASSERT_TRUE(c);
  // "1:*" names no definite UIDs, so the code is dropped as a whole: the read succeeds, but even
  // the validity 7 is not kept.
  EXPECT_EQ(c->UIDValidity, 0u);
  EXPECT_TRUE(c->SourceUIDs.Empty());
  Wire app("38505 3955]");
  auto a = ReadRespCodeAppendUID(app.dec);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->UIDValidity, 38505u);
  EXPECT_EQ(a->UID, 3955u);
}

TEST(Message, Lines) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  scripted::Tags t{s.get()};
  // The type of the set chooses the command: a UIDSet gives "UID STORE", a SeqSet plain "STORE".
  // The five numbers are written as the one range 5:9.
  auto st = c->Store(NumSet(UIDSet::Of(5, 6, 7, 8, 9)), StoreFlags{StoreFlagsOp::Add, true, {"\\Seen"}});
  t.Expect(st, "UID STORE 5:9 +FLAGS.SILENT (\\Seen)");
  StoreOptions since{12345};
  // Set with no flags still writes the empty list, which in IMAP clears the message's flags.
  auto st2 = c->Store(NumSet(SeqSet::Of(1)), StoreFlags{StoreFlagsOp::Set, false, {}}, &since);
  t.Expect(st2, "STORE 1 (UNCHANGEDSINCE 12345) FLAGS ()");
  // Refused before it is sent, so it uses no tag: t is not advanced here, and the COPY below is
  // T3.
  auto badOp = c->Store(NumSet(SeqSet::Of(1)), StoreFlags{static_cast<StoreFlagsOp>(3), false, {}});
  EXPECT_EQ(text(badOp->Close()), "imapclient: unknown store flags op: 3");

  auto cp = c->Copy(NumSet(UIDSet::Of(1, 2)), "Archive");
  t.Expect(cp, "UID COPY 1:2 \"Archive\"");
  t.Expect(c->Expunge(), "EXPUNGE");
  t.Expect(c->UIDExpunge(UIDSet::Of(3, 4)), "UID EXPUNGE 3:4");
}

TEST(Message, MoveFallback) {
  {
    // MOVE on the server: one command.
    auto [c, s] = start("IMAP4rev1 MOVE UIDPLUS");
    auto mv = c->Move(NumSet(UIDSet::Of(4)), "Trash");
    EXPECT_EQ(s->Line(), "T1 UID MOVE 4 \"Trash\"");
    s->Send("T1 OK done\r\n");
    EXPECT_TRUE(mv->Wait());
  }
  {
    // Without MOVE: COPY, STORE of \Deleted, UID EXPUNGE of the same set,
    // each written only once the one before it succeeded.
    auto [c, s] = start("IMAP4rev1 UIDPLUS");
    auto mv = c->Move(NumSet(UIDSet::Of(5, 6)), "Trash");
    // Wait() returns after the last of the three steps, so it runs on its own thread while this
    // one answers them.
    auto done = std::async(std::launch::async, [&] { return mv->Wait(); });
    EXPECT_EQ(s->Line(), "T1 UID COPY 5:6 \"Trash\"");
    // The pause shows that STORE is held back until COPY has its answer, not sent right behind it.
    EXPECT_TRUE(s->Silent(50ms));
    s->Send("T1 OK done\r\n");
    EXPECT_EQ(s->Line(), "T2 UID STORE 5:6 +FLAGS.SILENT (\\Deleted)");
    s->Send("T2 OK done\r\n");
    EXPECT_EQ(s->Line(), "T3 UID EXPUNGE 5:6");
    s->Send("T3 OK done\r\n");
    EXPECT_TRUE(done.get());
  }
  {
    auto [c, s] = start("IMAP4rev1 UIDPLUS");
    auto mv = c->Move(NumSet(UIDSet::Of(5)), "Trash");
    EXPECT_EQ(s->Line(), "T1 UID COPY 5 \"Trash\"");
    s->Send("T1 NO [TRYCREATE] no such mailbox\r\n");
    EXPECT_FALSE(mv->Wait());
    EXPECT_TRUE(s->Silent(50ms));  // nothing flagged, nothing expunged
  }
  {
    // Without UIDPLUS (or by sequence numbers) the fallback would need a
    // plain EXPUNGE, which removes other clients' deleted mail: refused.
    auto [c, s] = start("IMAP4rev1");
    auto mv = c->Move(NumSet(UIDSet::Of(5)), "Trash");
    // No answer is scripted: the client fails the move by itself.
    EXPECT_FALSE(mv->Wait());
    auto seq = c->Move(NumSet(SeqSet::Of(1)), "Trash");
    EXPECT_FALSE(seq->Wait());
    EXPECT_TRUE(s->Silent(50ms));
  }
}

TEST(Message, Append) {
  auto [c, s] = start("IMAP4rev1 LITERAL+");
  // 4096 bytes go without waiting; 4097 wait for "+".
  std::string small(4096, 'a');
  // The size is announced in the command line, so it must be known before the first Write().
  auto a = c->Append("INBOX", static_cast<int64_t>(small.size()));
  ASSERT_TRUE(a->Write(small));
  ASSERT_TRUE(a->Close());
  // The "+" inside the braces marks a literal that doesn't wait, so the bytes follow at once.
  EXPECT_EQ(s->Line(), "T1 APPEND INBOX {4096+}");
  EXPECT_EQ(s->Bytes(4096), small);
  // The literal is followed by the CRLF that ends the command, which reads as an empty line.
  EXPECT_EQ(s->Line(), "");
  s->Send("T1 OK done\r\n");
  ASSERT_TRUE(a->Wait());

  AppendOptions opts;
  opts.Flags = {"\\Seen", "$Forwarded"};
  // The last argument is the zone offset in seconds: 3600 is written as +0100. The day 5 is padded
  // with a space to two places.
  opts.Time = base::Time::DateOffset(2025, 3, 5, 9, 7, 3, 0, 3600);
  std::string big(4097, 'b');
  // This literal is over the 4096 limit, so the writer blocks until the "+ go" that this thread
  // sends.
  auto writer = std::async(std::launch::async, [&] {
    auto b = c->Append("Sent", static_cast<int64_t>(big.size()), &opts);
    auto st = b->Write(big);
    auto cl = b->Close();
    return std::make_tuple(b, st, cl);
  });
  EXPECT_EQ(s->Line(), "T2 APPEND \"Sent\" (\\Seen $Forwarded) \" 5-Mar-2025 09:07:03 +0100\" {4097}");
  s->Send("+ go\r\n");
  EXPECT_EQ(s->Bytes(4097), big);
  EXPECT_EQ(s->Line(), "");
  s->Send("T2 OK done\r\n");
  auto [b, st, cl] = writer.get();
  EXPECT_TRUE(st);
  EXPECT_TRUE(cl);
  EXPECT_TRUE(b->Wait());

  // A refused literal fails the writes with the server's answer.
  auto refused = std::async(std::launch::async, [&] {
    auto r = c->Append("Big", 10000);
    auto wr = r->Write(std::string(10000, 'x'));
    (void)r->Close();
    return std::make_pair(r, wr);
  });
  EXPECT_EQ(s->Line(), "T3 APPEND \"Big\" {10000}");
  // The NO comes where the client waits for "+", so it must end the wait as well as the command.
  s->Send("T3 NO [TOOBIG] too big\r\n");
  auto [r, wst] = refused.get();
  EXPECT_FALSE(wst);
  EXPECT_FALSE(r->Wait());

  // A second Wait() gives the same failure again, here opened to read its code.
  auto refusal = base::As<Error>(r->Wait().error());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->Code, "TOOBIG");
}

TEST(Message, AppendShortLiteralClosesConnection) {
  auto [c, s] = start("IMAP4rev1 LITERAL+");
  auto a = c->Append("INBOX", 10);
  ASSERT_TRUE(a->Write("12345"));
  // 10 bytes were announced and 5 written, so Close() reports 5 remaining.
  auto st = a->Close();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "wrote too few bytes in literal (5 remaining)");
  // The server would read the next command as the missing bytes.
  c->Closed().Wait();
  // Once the connection is down, the pending append and a new command both fail instead of waiting
  // for an answer.
  EXPECT_FALSE(a->Wait());
  EXPECT_FALSE(c->Noop()->Wait());
}

TEST(Message, CopyMoveAppendExpunge) {
  // Outlives the client declared below, whose handler refers to it.
  std::vector<uint32_t> expunged;
  Options opts;
  opts.UnilateralDataHandler.Expunge = [&](uint32_t n) { expunged.push_back(n); };
  auto [c, s] = start("IMAP4rev1 MOVE UIDPLUS LITERAL+", std::move(opts));
  auto cp = c->Copy(NumSet(UIDSet::Of(1, 2, 3)), "B");
  EXPECT_EQ(s->Line(), "T1 UID COPY 1:3 \"B\"");
  s->Send("T1 OK [COPYUID 7 1:3 10:12] done\r\n");
  auto cd = cp->Wait();
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->UIDValidity, 7u);
  EXPECT_EQ(cd->DestUIDs.String(), "10:12");

  auto mv = c->Move(NumSet(UIDSet::Of(4, 5)), "B");
  EXPECT_EQ(s->Line(), "T2 UID MOVE 4:5 \"B\"");
  // For MOVE the COPYUID code comes in an untagged OK, ahead of the tagged one; for the COPY above
  // it was in the tagged line. Both end in the command's result.
  s->Send("* OK [COPYUID 7 4:5 13:14] moved\r\n* 2 EXPUNGE\r\n* 2 EXPUNGE\r\nT2 OK done\r\n");
  auto md = mv->Wait();
  ASSERT_TRUE(md);
  EXPECT_EQ(md->DestUIDs.String(), "13:14");
  // Numbers close up after each removal: once message 2 is gone, the next one becomes 2, so the
  // repeat names a second message and must not be dropped.
  EXPECT_EQ(expunged, (std::vector<uint32_t>{2, 2}));

  auto ex = c->Expunge();
  EXPECT_EQ(s->Line(), "T3 EXPUNGE");
  s->Send("* 3 EXPUNGE\r\n* 1 EXPUNGE\r\nT3 OK\r\n");
  auto [nums, xerr] = ex->Collect();
  EXPECT_FALSE(xerr);
  // For EXPUNGE the numbers are gathered by the command itself, in the order the server sent them.
  EXPECT_EQ(nums, (std::vector<uint32_t>{3, 1}));

  auto ap = c->Append("B", 2);
  ASSERT_TRUE(ap->Write("hi"));
  ASSERT_TRUE(ap->Close());
  EXPECT_EQ(s->Line(), "T4 APPEND \"B\" {2+}");
  // The two literal bytes and the CRLF that ends the command read as one line.
  EXPECT_EQ(s->Line(), "hi");
  s->Send("T4 OK [APPENDUID 38505 3955] done\r\n");
  auto ad = ap->Wait();
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->UIDValidity, 38505u);
  EXPECT_EQ(ad->UID, 3955u);
}

}  // namespace
}  // namespace ostrel::imap
