// The FETCH family through the client: the lines it writes and the
// messages it streams, claimed or not.
#include <future>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "script_server.h"

namespace ostrel::imap {
namespace {

using scripted::start;

TEST(Fetch, Lines) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  scripted::Tags t{s.get()};
  FetchOptions summary;
  summary.Flags = true;
  summary.ChangedSince = 5;
  auto f = c->Fetch(NumSet(UIDSet::Of(1, 2, 3)), &summary);
  t.Expect(f, "UID FETCH 1:3 (UID FLAGS) (CHANGEDSINCE 5)");
  EXPECT_TRUE(f->Close());
  EXPECT_TRUE(f->Close());  // the same result again
  auto plain = c->Fetch(NumSet(SeqSet::Of(4)));
  t.Expect(plain, "FETCH 4 ()");
  auto [msgs, ferr] = plain->Collect();
  EXPECT_TRUE(msgs.empty());
  EXPECT_FALSE(ferr);
}

TEST(Fetch, Stream) {
  auto [c, s] = start();
  FetchOptions o;
  o.Flags = true;
  FetchItemBodySection whole;
  whole.Peek = true;
  o.BodySection = {whole};
  auto f = c->Fetch(NumSet(UIDSet::Of(10, 11)), &o);
  EXPECT_EQ(s->Line(), "T1 UID FETCH 10:11 (UID FLAGS BODY.PEEK[])");
  // The first message's literal comes before its UID: held until the UID
  // is known, so the message still reaches the command.
  s->Send("* 1 FETCH (BODY[] {5}\r\nhello UID 10 FLAGS (\\Seen))\r\n"
          "* 2 FETCH (UID 11 BODY[] {3}\r\nbye)\r\n"
          "* 2 FETCH (UID 11 FLAGS ())\r\n"  // the same message again: not for this command
          "T1 OK done\r\n");
  auto [msgs, err] = f->Collect();
  EXPECT_FALSE(err);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].UID, 10u);
  EXPECT_EQ(msgs[0].FindBodySection(whole), "hello");
  EXPECT_EQ(msgs[0].Flags, (std::vector<Flag>{"\\Seen"}));
  EXPECT_EQ(msgs[1].FindBodySection(whole), "bye");
  EXPECT_TRUE(f->Close());

  // Next drops what the caller left unread.
  auto g = c->Fetch(NumSet(SeqSet::Of(1, 2)), &o);
  EXPECT_EQ(s->Line(), "T2 FETCH 1:2 (FLAGS BODY.PEEK[])");
  s->Send("* 1 FETCH (BODY[] {4}\r\nabcd)\r\n* 2 FETCH (BODY[] {2}\r\nxy)\r\nT2 NO partly\r\n");
  auto m1 = g->Next();
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->SeqNum, 1u);
  auto m2 = g->Next();
  ASSERT_TRUE(m2);
  auto [buf, merr] = m2->Collect();
  EXPECT_FALSE(merr);
  EXPECT_EQ(buf.FindBodySection(whole), "xy");
  EXPECT_FALSE(g->Next());
  EXPECT_FALSE(g->Close());
}

TEST(Fetch, UnsolicitedIsDrained) {
  std::promise<uint32_t> seen;
  Options opts;
  opts.UnilateralDataHandler.Fetch = [&](std::shared_ptr<FetchMessageData> m) { seen.set_value(m->SeqNum); };
  auto [c, s] = start("IMAP4rev1", std::move(opts));
  // The handler reads nothing; the literal and the 40 items are drained
  // after it returns, so the connection goes on.
  std::string items;
  for (int i = 0; i < 40; ++i) items += " FLAGS ()";
  s->Send("* 4 FETCH (BODY[] {3}\r\nabc" + items + ")\r\n");
  EXPECT_EQ(seen.get_future().get(), 4u);
  auto noop = c->Noop();
  EXPECT_EQ(s->Line(), "T1 NOOP");
  s->Send("T1 OK\r\n");
  EXPECT_TRUE(noop->Wait());
}

// Each message cut inside its envelope: the reader hands the messages before
// it over while the cut one is half read, then reads on into it; every one
// arrives whole and in order.
TEST(Fetch, MessagesCutAcrossReadsArriveWhole) {
  auto [c, s] = start();
  FetchOptions o;
  o.Flags = o.Envelope = true;
  auto f = c->Fetch(NumSet(UIDSet(ParseSet("1:20").first)), &o);
  EXPECT_EQ(s->Line(), "T1 UID FETCH 1:20 (UID ENVELOPE FLAGS)");
  auto message = [](int i) {
    return "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) +
           " FLAGS (\\Seen) ENVELOPE (\"Tue, 05 Mar 2024 10:30:00 +0100\" \"subject " + std::to_string(i) +
           "\" ((\"Ana\" NIL \"ana\" \"example.org\")) NIL NIL NIL NIL NIL NIL \"<m" + std::to_string(i) +
           "@example.org>\"))\r\n";
  };
  auto expect = [&](int i) {
    SCOPED_TRACE(i);
    auto m = f->Next();
    ASSERT_TRUE(m);
    auto [buf, err] = m->Collect();
    ASSERT_FALSE(err);
    EXPECT_EQ(buf.UID, static_cast<UID>(i));
    EXPECT_EQ(buf.Flags, (std::vector<Flag>{"\\Seen"}));
    ASSERT_TRUE(buf.Envelope);
    EXPECT_EQ(buf.Envelope->Subject, "subject " + std::to_string(i));
    ASSERT_EQ(buf.Envelope->From.size(), 1u);
    EXPECT_EQ(buf.Envelope->From[0].Addr(), "ana@example.org");
    EXPECT_EQ(buf.Envelope->MessageID, "m" + std::to_string(i) + "@example.org");
  };
  std::string rest;  // of the message before
  for (int i = 1; i <= 20; ++i) {
    std::string m = message(i);
    size_t cut = m.find("\"ana\"");
    s->Send(rest + m.substr(0, cut));
    rest = m.substr(cut);
    // Message i - 1 comes only once the reader waits inside message i.
    if (i > 1) expect(i - 1);
  }
  s->Send(rest + "T1 OK\r\n");
  expect(20);
  EXPECT_FALSE(f->Next());
  EXPECT_TRUE(f->Close());
}

// The reader reads envelopes and body structures raw and the consumer
// finishes them: texts decoded, dates and identifiers parsed, nested
// messages included, whichever way the message travels.
TEST(Fetch, EnvelopesAndStructuresArriveFinished) {
  const std::string env =
      "(\"Tue, 05 Mar 2024 10:30:00 +0100\" \"=?utf-8?q?N=C3=BAmero?=\" "
      "((\"=?utf-8?q?Ana_L=C3=B3pez?=\" NIL \"ana\" \"example.org\")) NIL NIL NIL NIL NIL "
      "\"<a@x.org> <b@y.org>\" \"<m1@example.org>\")";
  const std::string bs =
      "((\"text\" \"plain\" (\"name\" \"=?utf-8?q?f=C3=BA.txt?=\") NIL \"=?utf-8?q?d=C3=AD?=\" \"7bit\" 3 1 "
      "NIL (\"attachment\" (\"filename\" \"=?utf-8?q?f=C3=BA.txt?=\")) NIL NIL)"
      "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 100 " + env +
      " (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) 5) \"mixed\")";
  const std::string items = "ENVELOPE " + env + " BODYSTRUCTURE " + bs;
  auto check = [](const FetchMessageBuffer& m, const char* how) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(m.Envelope);
    const auto& e = *m.Envelope;
    EXPECT_EQ(e.Subject, "Número");
    ASSERT_EQ(e.From.size(), 1u);
    EXPECT_EQ(e.From[0].Name, "Ana López");
    EXPECT_EQ(e.Date.Unix(), 1709631000);
    EXPECT_EQ(e.MessageID, "m1@example.org");
    EXPECT_EQ(e.InReplyTo, (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_TRUE(e.DateText.empty() && e.MessageIDText.empty() && e.InReplyToText.empty());
    ASSERT_TRUE(m.BodyStructure);
    const auto* mp = m.BodyStructure->Multi();
    ASSERT_TRUE(mp);
    ASSERT_EQ(mp->Children.size(), 2u);
    const auto* text = mp->Children[0].Single();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Params.at("name"), "fú.txt");
    EXPECT_EQ(text->Description, "dí");
    EXPECT_EQ(text->Filename(), "fú.txt");
    const auto* attached = mp->Children[1].Single();
    ASSERT_TRUE(attached && attached->MessageRFC822 && attached->MessageRFC822->Envelope);
    EXPECT_EQ(attached->MessageRFC822->Envelope->Subject, "Número");
    EXPECT_EQ(attached->MessageRFC822->Envelope->MessageID, "m1@example.org");
  };
  FetchOptions o;
  o.Envelope = true;
  o.BodyStructure = FetchItemBodyStructure{true};
  {
    auto [c, s] = start();
    auto f = c->Fetch(NumSet(UIDSet::Of(7)), &o);
    EXPECT_EQ(s->Line(), "T1 UID FETCH 7 (UID BODYSTRUCTURE ENVELOPE)");
    s->Send("* 1 FETCH (UID 7 " + items + ")\r\nT1 OK\r\n");
    auto [msgs, err] = f->Collect();
    ASSERT_FALSE(err) << err->Text();
    ASSERT_EQ(msgs.size(), 1u);
    check(msgs[0], "read whole");
  }
  {
    auto [c, s] = start();
    auto f = c->Fetch(NumSet(SeqSet::Of(1)), &o);
    EXPECT_EQ(s->Line(), "T1 FETCH 1 (BODYSTRUCTURE ENVELOPE)");
    // Streamed: behind a section too large to hold, which the reader hands
    // over while it arrives.
    auto sent = std::async(std::launch::async, [&, &s = s] {
      s->Send("* 1 FETCH (BODY[] {300000}\r\n" + std::string(300000, 'x') + " " + items + ")\r\nT1 OK\r\n");
    });
    auto [msgs, err] = f->Collect();
    sent.get();
    ASSERT_FALSE(err) << err->Text();
    ASSERT_EQ(msgs.size(), 1u);
    check(msgs[0], "streamed");
  }
  {
    std::promise<FetchMessageBuffer> got;
    Options opts;
    opts.UnilateralDataHandler.Fetch = [&](std::shared_ptr<FetchMessageData> m) { got.set_value(m->Collect().first); };
    auto [c, s] = start("IMAP4rev1", std::move(opts));
    s->Send("* 3 FETCH (" + items + ")\r\n");
    check(got.get_future().get(), "unclaimed");
  }
}

}  // namespace
}  // namespace ostrel::imap
