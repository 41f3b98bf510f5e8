// Several FETCHes in flight on one connection, their replies interleaved
// by the server: each message reaches the command that asked for it, and a
// consumer draining them in the order sent never waits on a later one.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "base/format.h"
#include "dovecot_server.h"
#include "imap/client.h"
#include "script_server.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;
using scripted::start;

FetchItemBodySection wholeBody() {
  FetchItemBodySection s;
  s.Peek = true;
  return s;
}

FetchOptions bodies() {
  FetchOptions o;
  o.BodySection = {wholeBody()};
  return o;
}

// The body the scripted server sends for a UID; big ones are streamed to
// the oldest command, read whole for a later one.
std::string bodyOf(UID uid, const std::set<UID>& big) {
  std::string b = "body of " + std::to_string(uid);
  if (big.count(uid)) b += std::string(300000, static_cast<char>('a' + uid % 26));
  return b;
}

std::string fetchResponse(UID uid, const std::string& body) {
  return base::Sprintf("* %d FETCH (UID %d BODY[] {%d}\r\n", uid, uid, static_cast<int64_t>(body.size())) + body +
         ")\r\n";
}

struct Got {
  std::vector<UID> uids;
  std::vector<std::string> bodies;
  std::optional<base::Error> err;
};

Got collect(FetchCommand& f) {
  Got g;
  auto [msgs, err] = f.Collect();
  for (const auto& m : msgs) {
    g.uids.push_back(m.UID);
    auto b = m.FindBodySection(wholeBody());
    g.bodies.push_back(b ? std::string(*b) : "(none)");
  }
  g.err = std::move(err);
  return g;
}

std::vector<UID> range(UID from, UID to) {
  std::vector<UID> out;
  for (UID u = from; u <= to; ++u) out.push_back(u);
  return out;
}

// Waits for the consumer. A reader stuck on another command's consumer
// cannot be woken from outside (not even by Close), so a hang ends the
// test program with a failure instead of never.
template <class T>
T within(std::future<T>& f, const char* what) {
  if (f.wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s: the consumer hangs\n", what);
    std::abort();
  }
  return f.get();
}

// Many messages each, so that the later command's queue would fill while the
// older one is read; a big message in each, so that one streams and one is
// held whole. Either command may be answered first.
TEST(FetchInFlight, InterleavedRepliesReachTheirOwnCommands) {
  const std::set<UID> big = {10, 160};
  for (bool laterDoneFirst : {false, true}) {
    SCOPED_TRACE(laterDoneFirst ? "the later command answered first" : "the older command answered first");
    auto [c, s] = start();
    auto o = bodies();
    auto a = c->Fetch(NumSet(UIDSet(ParseSet("1:150").first)), &o);
    auto b = c->Fetch(NumSet(UIDSet(ParseSet("151:300").first)), &o);
    EXPECT_EQ(s->Line(), "T1 UID FETCH 1:150 (UID BODY.PEEK[])");
    EXPECT_EQ(s->Line(), "T2 UID FETCH 151:300 (UID BODY.PEEK[])");
    auto sent = std::async(std::launch::async, [&, &s = s] {
      std::string out;
      for (UID i = 1; i <= 150; ++i) {
        out += fetchResponse(i, bodyOf(i, big));
        out += fetchResponse(150 + i, bodyOf(150 + i, big));
      }
      out += laterDoneFirst ? "T2 OK b\r\nT1 OK a\r\n" : "T1 OK a\r\nT2 OK b\r\n";
      s->Send(out);
    });
    auto got = std::async(std::launch::async, [&, &a = a, &b = b] {
      Got ga = collect(*a);
      return std::pair{ga, collect(*b)};
    });
    auto [ga, gb] = within(got, "draining in order");
    sent.get();
    EXPECT_FALSE(ga.err);
    EXPECT_FALSE(gb.err);
    EXPECT_EQ(ga.uids, range(1, 150));
    EXPECT_EQ(gb.uids, range(151, 300));
    for (size_t i = 0; i < ga.bodies.size() && i < gb.bodies.size(); ++i) {
      EXPECT_EQ(ga.bodies[i], bodyOf(ga.uids[i], big));
      EXPECT_EQ(gb.bodies[i], bodyOf(gb.uids[i], big));
    }
    auto noop = c->Noop();
    EXPECT_EQ(s->Line(), "T3 NOOP");
    s->Send("T3 OK\r\n");
    EXPECT_TRUE(noop->Wait());
  }
}

// A command refused half-way beside one that succeeds: the refused one
// keeps what came before its NO and reports the NO; the other gets all its
// messages; the connection goes on.
TEST(FetchInFlight, ARefusalBesideASuccess) {
  for (int refused : {0, 1}) {
    SCOPED_TRACE(refused == 0 ? "the older refused" : "the later refused");
    auto [c, s] = start();
    auto o = bodies();
    std::shared_ptr<FetchCommand> f[2] = {c->Fetch(NumSet(UIDSet::Of(1, 2, 3)), &o),
                                          c->Fetch(NumSet(UIDSet::Of(4, 5, 6)), &o)};
    EXPECT_EQ(s->Line(), "T1 UID FETCH 1:3 (UID BODY.PEEK[])");
    EXPECT_EQ(s->Line(), "T2 UID FETCH 4:6 (UID BODY.PEEK[])");
    std::string out = fetchResponse(1, "one") + fetchResponse(4, "four") + fetchResponse(2, "two") +
                      fetchResponse(5, "five");
    out += base::Sprintf("T%d NO [SERVERBUG] broken\r\n", refused + 1);
    out += refused == 0 ? fetchResponse(6, "six") : fetchResponse(3, "three");
    out += base::Sprintf("T%d OK done\r\n", 2 - refused);
    s->Send(out);
    Got g[2] = {collect(*f[0]), collect(*f[1])};
    const std::vector<UID> all[2] = {{1, 2, 3}, {4, 5, 6}};
    const std::vector<UID> part[2] = {{1, 2}, {4, 5}};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      if (i == refused) {
        EXPECT_EQ(g[i].uids, part[i]);
        ASSERT_TRUE(g[i].err);
        auto* e = base::As<Error>(*g[i].err);
        ASSERT_TRUE(e) << g[i].err->Text();
        EXPECT_EQ(e->Text, "broken");
      } else {
        EXPECT_EQ(g[i].uids, all[i]);
        EXPECT_FALSE(g[i].err);
      }
    }
    EXPECT_EQ(g[0].bodies.front(), "one");
    EXPECT_EQ(g[1].bodies.front(), "four");
    auto noop = c->Noop();
    EXPECT_EQ(s->Line(), "T3 NOOP");
    s->Send("T3 OK\r\n");
    EXPECT_TRUE(noop->Wait());
  }
}

// The connection closed while two are in flight, the later one's messages
// queued and the older one half read: both end with the failure, nothing
// hangs, and what each got is its own.
TEST(FetchInFlight, ClosedWithTwoInFlight) {
  for (bool closeSocket : {false, true}) {
    SCOPED_TRACE(closeSocket ? "the socket shut" : "Close");
    net::Conn* conn = nullptr;
    auto p = scripted::startScripted("* OK [CAPABILITY IMAP4rev1] ready\r\n", {}, nullptr, &conn);
    auto& c = p.client;
    auto& s = p.server;
    ASSERT_TRUE(c->WaitGreeting());
    auto o = bodies();
    auto a = c->Fetch(NumSet(UIDSet(ParseSet("1:200").first)), &o);
    auto b = c->Fetch(NumSet(UIDSet(ParseSet("201:400").first)), &o);
    EXPECT_EQ(s->Line(), "T1 UID FETCH 1:200 (UID BODY.PEEK[])");
    EXPECT_EQ(s->Line(), "T2 UID FETCH 201:400 (UID BODY.PEEK[])");
    std::string out;
    for (UID i = 201; i <= 400; ++i) out += fetchResponse(i, "b");
    for (UID i = 1; i <= 100; ++i) out += fetchResponse(i, "a");
    s->Send(out);
    auto first = std::async(std::launch::async, [&, &a = a] {
      std::vector<UID> uids;
      for (int i = 0; i < 100; ++i) {
        auto m = a->Next();
        if (!m) break;
        uids.push_back(m->Collect().first.UID);
      }
      return uids;
    });
    EXPECT_EQ(within(first, "the older command's first half"), range(1, 100));
    if (closeSocket) {
      (void)conn->Close();
    } else {
      (void)c->Close();
    }
    auto got = std::async(std::launch::async, [&] { return std::pair{collect(*a), collect(*b)}; });
    auto [ga, gb] = within(got, "after the close");
    EXPECT_TRUE(ga.uids.empty());
    EXPECT_TRUE(ga.err);
    EXPECT_TRUE(gb.err);
    for (UID u : gb.uids) EXPECT_TRUE(u >= 201 && u <= 400) << u;
    EXPECT_TRUE(c->Closed().WaitFor(10s));
  }
}

// Dovecot answers pipelined FETCHes in parallel: two of the same mailbox's
// bodies, one with a message too big to hold, drained in order.
TEST(FetchInFlight, DovecotInterleavedBodies) {
  std::string err;
  auto dovecot = testing::Dovecot::Start("", &err);
  ASSERT_TRUE(dovecot) << "Dovecot could not start: " << err;
  auto conn = dovecot->Dial(dovecot->Port());
  ASSERT_TRUE(conn);
  auto c = Client::New(std::move(conn));
  ASSERT_TRUE(c->Login("ana", "secret")->Wait());
  auto message = [](int i) {
    std::string body = "Body of message " + std::to_string(i) + "\r\n";
    if (i == 90 || i == 130) body += std::string(400000, 'x') + "\r\n";
    return base::Sprintf("From: ana@example.org\r\nSubject: m%d\r\nMessage-ID: <m%d@example.org>\r\n\r\n", i, i) +
           body;
  };
  constexpr int kMessages = 160;
  for (int i = 1; i <= kMessages; ++i) {
    std::string m = message(i);
    auto ap = c->Append("INBOX", static_cast<int64_t>(m.size()));
    ASSERT_TRUE(ap->Write(m));
    ASSERT_TRUE(ap->Close());
    ASSERT_TRUE(ap->Wait());
  }
  ASSERT_TRUE(c->Select("INBOX")->Wait());
  auto o = bodies();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::shared_ptr<FetchCommand> f[3] = {c->Fetch(NumSet(UIDSet(ParseSet("1:60").first)), &o),
                                          c->Fetch(NumSet(UIDSet(ParseSet("61:120").first)), &o),
                                          c->Fetch(NumSet(UIDSet(ParseSet("121:160").first)), &o)};
    auto got = std::async(std::launch::async, [&] {
      std::vector<Got> g;
      for (auto& x : f) g.push_back(collect(*x));
      return g;
    });
    auto g = within(got, "draining in order");
    const std::pair<UID, UID> ranges[3] = {{1, 60}, {61, 120}, {121, 160}};
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(g[i].err) << g[i].err->Text();
      EXPECT_EQ(g[i].uids, range(ranges[i].first, ranges[i].second));
      for (size_t k = 0; k < g[i].uids.size(); ++k) {
        EXPECT_EQ(g[i].bodies[k], message(static_cast<int>(g[i].uids[k])));
      }
    }
  }
  EXPECT_TRUE(c->Logout()->Wait());
}

}  // namespace
}  // namespace ostrel::imap
