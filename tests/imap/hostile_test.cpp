// The client against a server that sends what no sound server would: each
// case must end in a clear error (or a skipped entry) with bounded memory
// and bounded waits.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "script_server.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;
using scripted::start;
using scripted::text;

// Most tests pair a client with a scripted server, let the client write a command, check the line
// the server reads and send a crafted reply. They then look at two things: what the waiting call
// returns, and whether the connection ended or still works. Fatal replies are checked with a
// bounded wait on Closed(); survivable ones by Closed() staying unset or by another NOOP going
// through. Each loop pass or single-run test builds its own pair, so nothing carries over from one
// case to the next.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Hostile, BrokenResponsesEndTheConnectionWithAClearError) {
  struct Case {
    const char* name;
    std::string data;  // sent while a NOOP waits
    const char* want;
  };
  // Each want is matched as a substring, so context around it may vary. The first literal,
  // 9223372036854775808, is exactly 2^63, one more than a signed 64-bit size can hold; the second,
  // twenty nines, is past 2^64 as well, so it would overflow even an unsigned count. The attached
  // messages nest because each one's body is the next, adding a level every time.
  const Case cases[] = {
      {"body structure nested thousands deep", "* 1 FETCH (BODYSTRUCTURE " + repeat("(", 5000) + ")\r\n",
       "imapwire: body structure nested deeper than 256 levels"},
      {"attached messages nested past the bound",
       "* 1 FETCH (BODYSTRUCTURE " +
           repeat("(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 10 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ",
                  kMaxNesting + 5) +
           ")\r\n",
       "imapwire: body structure nested deeper than 256 levels"},
      {"FETCH of message 0", "* 0 FETCH (FLAGS ())\r\n", "imapwire: sequence number 0 in FETCH"},
      {"EXPUNGE of message 0", "* 0 EXPUNGE\r\n", "imapwire: sequence number 0 in EXPUNGE"},
      {"literal past 2^63 in a section", "* 1 FETCH (BODY[] {9223372036854775808}\r\nabc",
       "imapwire: literal size past 2^63-1 bytes refused"},
      {"literal past 2^63 in a skipped response", "* XUNKNOWN {99999999999999999999}\r\nabc",
       "imapwire: literal size past 2^63-1 bytes refused"},
      {"line without an end", "* OK " + std::string(kMaxResponseLine + 10, 'a'), "imapwire: line too long"},
      {"quoted string with CR LF", "* LIST () \"/\" \"a\r\nb\"\r\n", "imapwire: CR or LF in a quoted string"},
      {"quoted string with LF", "* 1 FETCH (BODY[] \"a\nb\")\r\n", "imapwire: CR or LF in a quoted string"},
  };
  for (const auto& tc : cases) {
    auto [c, s] = start();
    auto noop = c->Noop();
    EXPECT_EQ(s->Line(), "T1 NOOP");
    s->Send(tc.data);
    // T1 is never answered, so Wait can return here only because the broken data ended the
    // connection.
    auto st = noop->Wait();
    ASSERT_FALSE(st) << tc.name;
    EXPECT_NE(st.error().Text().find(tc.want), std::string::npos) << tc.name << ": " << st.error().Text();
    // One short text, not the context repeated per level.
    EXPECT_LT(st.error().Text().size(), 200u) << tc.name << ": " << st.error().Text();
    EXPECT_TRUE(c->Closed().WaitFor(5s)) << tc.name;
  }
}

TEST(Hostile, ExpungeBeyondTheCountEndsTheConnectionAndKeepsTheCount) {
  for (bool own : {false, true}) {
    std::atomic<int> expunged{0};
    std::atomic<uint32_t> counted{0};
    Options o;
    o.UnilateralDataHandler.Expunge = [&](uint32_t) { ++expunged; };
    auto [c, s] = start("IMAP4rev1", std::move(o));
    auto sel = c->Select("INBOX");
    EXPECT_EQ(s->Line(), "T1 SELECT INBOX");
    s->Send("* 3 EXISTS\r\nT1 OK [READ-WRITE] done\r\n");
    ASSERT_TRUE(sel->Wait());
    std::shared_ptr<const SelectedMailbox> before = c->Mailbox();
    // Unasked, or in reply to the client's own EXPUNGE.
    std::shared_ptr<CommandBase> cmd;
    // The two commands finish through different calls, Close for EXPUNGE and Wait for NOOP; the
    // lambdas hold their command by value, and the checks below stay common to both.
    std::function<base::Status()> wait;
    if (own) {
      auto e = c->Expunge();
      cmd = e;
      wait = [e] { return e->Close(); };
    } else {
      auto n = c->Noop();
      cmd = n;
      wait = [n] { return n->Wait(); };
    }
    EXPECT_EQ(s->Line(), own ? "T2 EXPUNGE" : "T2 NOOP");
    // With 3 messages, 4 is out of range but the following 1 is valid. A reader that went on would
    // call the handler once, lower the count to 2 and then let T2 succeed, and the checks below
    // would catch each of these.
    s->Send("* 4 EXPUNGE\r\n* 1 EXPUNGE\r\nT2 OK\r\n");
    auto st = wait();
    ASSERT_FALSE(st) << own;
    EXPECT_NE(st.error().Text().find("imapwire: EXPUNGE 4 beyond the mailbox's 3 messages"), std::string::npos)
        << st.error().Text();
    EXPECT_TRUE(c->Closed().WaitFor(5s));
    // Nothing after the bad number was followed: no expunge told, no count lowered.
    EXPECT_EQ(expunged.load(), 0) << own;
    auto after = c->Mailbox();
    // If no mailbox is reported after the connection has ended, the snapshot taken before the
    // replies is checked instead; it would show a count lowered in place.
    counted = after ? after->NumMessages : before->NumMessages;
    EXPECT_EQ(counted.load(), 3u) << own;
  }
}

TEST(Hostile, AHugeCapabilityListIsHeldOnceInLittleMoreThanItsBytes) {
  std::string line = "* OK [CAPABILITY IMAP4rev1";
  // The names run from X0 to X199999, which with IMAP4rev1 makes 200001; X200000 is the first one
  // absent.
  for (int i = 0; i < 200000; ++i) line += " X" + std::to_string(i);
  line += "] ready\r\n";
  // Sent once the client reads: the line is larger than the socket's buffer.
  auto p = scripted::startScripted("");
  p.server->Send(line);
  ASSERT_TRUE(p.client->WaitGreeting());
  auto a = p.client->Caps(), b = p.client->Caps();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->Has("X199999") && a->Has("IMAP4rev1") && !a->Has("X200000"));
  EXPECT_EQ(a->Names().size(), 200001u);
  // The line is about 1.49 million bytes, so the bound is near 4.47 million, or some 22 bytes a
  // name including its text. One separately allocated string per name would hardly fit.
  EXPECT_LE(a->MemoryBytes(), 3 * line.size());
  // Both answers share the client's names.
  EXPECT_EQ(a->Names().front().data(), b->Names().front().data());
  // The set is shared, so adding to a copy must leave the names seen through a unchanged.
  CapSet copy = *a;
  copy.Add("XNEW");
  EXPECT_TRUE(copy.Has("XNEW"));
  EXPECT_FALSE(a->Has("XNEW"));
}

TEST(Hostile, NestingUpToTheBoundIsRead) {
  auto [c, s] = start();
  FetchOptions o;
  o.BodyStructure = FetchItemBodyStructure{};
  auto f = c->Fetch(NumSet(SeqSet::Of(1)), &o);
  EXPECT_EQ(s->Line(), "T1 FETCH 1 (BODY)");
  // With the item list, one level short of the bound.
  std::string bs = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
  // The text part is one level and the loop wraps it in kMaxNesting - 3 multiparts, giving
  // kMaxNesting - 2; the parenthesis of the FETCH item list adds the last, for kMaxNesting - 1.
  for (int i = 0; i < kMaxNesting - 3; ++i) bs = "(" + bs + " \"mixed\")";
  s->Send("* 1 FETCH (BODY " + bs + ")\r\nT1 OK\r\n");
  auto [msgs, err] = f->Collect();
  ASSERT_FALSE(err) << err->Text();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].BodyStructure);
}

TEST(Hostile, OverLimitSectionIsRefusedBeforeItsBytes) {
  // The second size is 2^32, which a 32-bit count would cut to 0 and so let under the limit. The
  // error must quote the size in full.
  for (const char* size : {"104857600", "4294967296"}) {
    auto [c, s] = start();
    FetchOptions o;
    FetchItemBodySection whole;
    whole.Peek = true;
    o.BodySection = {whole};
    auto f = c->Fetch(NumSet(SeqSet::Of(1)), &o);
    EXPECT_EQ(s->Line(), "T1 FETCH 1 (BODY.PEEK[])");
    // Only the announcement: a client that read the section first would wait.
    s->Send(std::string("* 1 FETCH (BODY[] {") + size + "}\r\nabc");
    auto [msgs, err] = f->Collect();
    ASSERT_TRUE(err) << size;
    EXPECT_NE(err->Text().find(std::string("section of ") + size + " bytes is over the"), std::string::npos)
        << err->Text();
    EXPECT_TRUE(c->Closed().WaitFor(5s)) << size;
  }
}

TEST(Hostile, BadListNamesAreSkippedAndTheRestArrives) {
  auto [c, s] = start();
  auto l = c->List("", "*");
  EXPECT_EQ(s->Line(), "T1 LIST \"\" \"*\"");
  using namespace std::string_literals;
  // The s suffix covers the whole joined literal and keeps the NUL inside a\0b; built from a plain
  // char pointer, the string would stop there and the later lines would never be sent.
  s->Send("* LIST () \"/\" Good\r\n"
          "* LIST () \"/\" \"bad&Jjo\"\r\n"  // an open shift: not modified UTF-7
          "* LIST () \"/\" {3}\r\na\0b\r\n"
          "* LIST () \"/\" \"caf&AOk-\"\r\n"
          "T1 OK\r\n"s);
  auto [got, err] = l->Collect();
  ASSERT_FALSE(err) << err->Text();
  std::vector<std::string> names;
  for (const auto& d : got) names.push_back(d.Mailbox);
  EXPECT_EQ(names, (std::vector<std::string>{"Good", "café"}));
  EXPECT_FALSE(c->Closed().IsSet());
}

TEST(Hostile, AppendUIDWithASet) {
  auto [c, s] = start("IMAP4rev1 UIDPLUS");
  // The append runs on its own thread because the server announces no LITERAL+: the client has to
  // wait for the "+ go" that this thread sends only after reading the {1} line.
  auto writer = std::async(std::launch::async, [&]() -> base::Result<AppendData> {
    auto a = c->Append("INBOX", 1);
    if (auto st = a->Write("x"); !st) return base::Fail(st.error());
    if (auto st = a->Close(); !st) return base::Fail(st.error());
    return a->Wait();
  });
  EXPECT_EQ(s->Line(), "T1 APPEND INBOX {1}");
  s->Send("+ go\r\n");
  EXPECT_EQ(s->Line(), "x");
  s->Send("T1 OK [APPENDUID 7 3:5,9] done\r\n");
  auto r = writer.get();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->UIDValidity, 7u);
  // The reply names the set 3:5,9 for a single message: UID takes its first number, 3, while UIDs
  // keeps the whole set.
  EXPECT_EQ(r->UID, 3u);
  EXPECT_EQ(r->UIDs.String(), "3:5,9");
  EXPECT_FALSE(c->Closed().IsSet());
}

TEST(Hostile, PasswordWaitsForTheCapabilities) {
  for (bool disabled : {true, false}) {
    // This greeting carries no capability list, so the client asks for one itself, and that
    // request takes tag T1.
    auto [c, s] = scripted::startScripted("* OK ready\r\n");
    EXPECT_EQ(s->Line(), "T1 CAPABILITY");
    auto login = std::async(std::launch::async, [&] { return c->Login("ana", "pw")->Wait(); });
    // Nothing leaves before the answer to CAPABILITY.
    EXPECT_TRUE(s->Silent(100ms));
    s->Send(disabled ? "* CAPABILITY IMAP4rev1 LOGINDISABLED\r\nT1 OK\r\n" : "* CAPABILITY IMAP4rev1\r\nT1 OK\r\n");
    if (disabled) {
      // The refusal comes from the client itself: the silence that follows shows that neither the
      // LOGIN line nor the password was written.
      EXPECT_EQ(text(login.get()), "imapclient: server has disabled LOGIN (LOGINDISABLED)");
      EXPECT_TRUE(s->Silent(100ms));
    } else {
      EXPECT_EQ(s->Line(), "T2 LOGIN \"ana\" \"pw\"");
      s->Send("T2 OK [CAPABILITY IMAP4rev1] in\r\n");
      EXPECT_TRUE(login.get());
    }
  }
}

TEST(Hostile, UnsolicitedFetchesGoToOneThreadInOrder) {
  constexpr int kMessages = 40000;
  std::atomic<int> next{1};
  std::atomic<int> outOfOrder{0};
  std::atomic<size_t> threads{0};
  std::thread::id first;
  std::promise<void> all;
  Options opts;
  opts.UnilateralDataHandler.Fetch = [&](std::shared_ptr<FetchMessageData> m) {
    if (m->SeqNum == 1) {
      first = std::this_thread::get_id();
    } else if (std::this_thread::get_id() != first) {
      // This counts messages handled on a thread other than the one that took message 1, not
      // distinct threads, so 0 means a single thread served them all.
      ++threads;
    }
    auto [buf, err] = m->Collect();
    if (static_cast<int>(m->SeqNum) != next || err || buf.Flags.size() != 1) ++outOfOrder;
    // The old value is compared before the increment, so the promise is set once, on the handler's
    // 40000th call, whatever order the messages came in.
    if (next++ == kMessages) all.set_value();
  };
  auto [c, s] = start("IMAP4rev1 IDLE", std::move(opts));
  std::string burst;
  for (int i = 1; i <= kMessages; ++i) burst += "* " + std::to_string(i) + " FETCH (FLAGS (\\Seen))\r\n";
  // The burst is over a megabyte, so Send may block until the client has read part of it; a
  // separate thread lets this one wait for the handler meanwhile.
  auto sender = std::async(std::launch::async, [&] { s->Send(burst); });
  all.get_future().get();
  sender.get();
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(threads, 0u);
  auto noop = c->Noop();
  EXPECT_EQ(s->Line(), "T1 NOOP");
  s->Send("T1 OK\r\n");
  EXPECT_TRUE(noop->Wait());
}

}  // namespace
}  // namespace ostrel::imap
