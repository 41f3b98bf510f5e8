// Summaries and skipped folders on a connection whose server the test plays
// line by line: an odd message is asked apart, only repeated unreadable
// replies step the fetch mode down, refusals do not, a trickling reply ends
// the connection, and previews go out 16 at a time.
#include <gtest/gtest.h>

#include <future>

#include "base/format.h"
#include "engine/conn.h"
#include "engine/fixture.h"
#include "engine/mail.h"
#include "imap/script_server.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using imap::scripted::Script;

Options withCache(const ostrel::testing::TempDir& d) {
  Options o;
  o.CacheDir = d.path().string();
  return o;
}

struct ScriptedConn {
  ostrel::testing::TempDir cache{"ostrel-scripted-cache"};
  Fixture f{withCache(cache)};
  int64_t acc = 0;
  store::Folder inbox;
  std::unique_ptr<Script> server;
  std::unique_ptr<Conn> c;

  ScriptedConn() {
    acc = f.addAccount("ana@example.com");
    inbox = testing::storeFolder(*f.st, acc, "INBOX", "inbox", 7);
  }
  ~ScriptedConn() { drop(); }
  // A fresh connection, with INBOX selected under UIDVALIDITY 7.
  void connect() {
    drop();
    net::Conn* raw = nullptr;
    auto p = imap::scripted::startScripted("* OK [CAPABILITY IMAP4rev1] ready\r\n", {}, nullptr, &raw);
    EXPECT_TRUE(p.client->WaitGreeting());
    server = std::move(p.server);
    c = std::make_unique<Conn>(*f.e, nullptr, f.stored(acc), LoggedIn{std::move(p.client), raw}, base::Time{});
    c->selected = "INBOX";
    c->validity = 7;
  }
  void drop() {
    // The server goes first, so that LOGOUT fails at once.
    if (server) (void)server->conn->Close();
    c.reset();
    server.reset();
  }
  std::future<base::Result<std::vector<store::Message>>> fetch(std::vector<uint32_t> uids) {
    return std::async(std::launch::async, [this, uids] { return c->fetchSummaries(uids, 0, inbox); });
  }
  std::string tagOf(const std::string& line) { return line.substr(0, line.find(' ')); }
};

// Sends the FETCH reply and returns the fetch's result.
base::Result<std::vector<store::Message>> answer(ScriptedConn& s, std::vector<uint32_t> uids,
                                                 const std::vector<std::pair<std::string, std::string>>& script) {
  auto r = s.fetch(std::move(uids));
  for (const auto& [want, reply] : script) {
    std::string line = s.server->Line();
    EXPECT_NE(line.find(want), std::string::npos) << line;
    if (want.find("BODYSTRUCTURE") == std::string::npos) {
      EXPECT_EQ(line.find("BODYSTRUCTURE"), std::string::npos) << line;
    }
    s.server->Send(reply + s.tagOf(line) + " OK done\r\n");
  }
  return r.get();
}

TEST(ScriptedSummaries, AnOddMessageIsAskedApartAndOnlyRepeatedFailuresStepDown) {
  ScriptedConn s;
  const std::string bad = "BODYSTRUCTURE (\"text\" \"plain\" garbage)";
  const std::string mode = base::Sprintf("fetchMode.%d", s.acc);
  auto unreadable = [](const base::Result<std::vector<store::Message>>& got, const char* prefix) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text().rfind(prefix, 0), 0u) << got.error().Text();
    EXPECT_NE(got.error().Text().find("imapwire: "), std::string::npos);
  };

  // One message of three cannot be read: the pass fails, nothing steps down.
  s.connect();
  auto got = answer(s, {5, 6, 7},
                    {{"UID FETCH 5:7 (UID BODYSTRUCTURE ENVELOPE",
                      "* 1 FETCH (UID 5 FLAGS ())\r\n* 2 FETCH (UID 6 FLAGS () " + bad + ")\r\n"}});
  unreadable(got, "fetch messages: ");
  EXPECT_TRUE(s.c->client().Closed().WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(s.f.st->Setting(mode, ""), "");

  // The next pass asks the first that did not come alone; it fails again,
  // so it is the cause.
  s.connect();
  got = answer(s, {5, 6, 7}, {{"UID FETCH 6 (UID BODYSTRUCTURE", "* 2 FETCH (UID 6 FLAGS () " + bad + ")\r\n"}});
  unreadable(got, "fetch messages: ");
  EXPECT_EQ(s.f.st->Setting(mode, ""), "");
  EXPECT_TRUE(s.f.logged("INBOX: message with UID 6 skipped from the full fetch: "));

  // From then on it comes with header fields only, the others in full.
  s.connect();
  got = answer(s, {5, 6, 7},
               {{"UID FETCH 6 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS", "* 2 FETCH (UID 6 FLAGS ())\r\n"},
                {"UID FETCH 5,7 (UID BODYSTRUCTURE ENVELOPE",
                 "* 1 FETCH (UID 5 FLAGS ())\r\n* 3 FETCH (UID 7 FLAGS ())\r\n"}});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), 3u);
  EXPECT_EQ(s.f.e->fetchMode(s.acc), 0);

  // A server that sends no readable body structure at all fails pass after
  // pass: the third in a row steps the account down for a day.
  s.connect();
  got = answer(s, {8, 9, 10}, {{"UID FETCH 8:10 (UID BODYSTRUCTURE", "* 4 FETCH (UID 8 FLAGS () " + bad + ")\r\n"}});
  unreadable(got, "fetch messages: ");
  s.connect();
  got = answer(s, {8, 9, 10}, {{"UID FETCH 8 (UID BODYSTRUCTURE", "* 4 FETCH (UID 8 FLAGS () " + bad + ")\r\n"}});
  unreadable(got, "fetch messages: ");
  s.connect();
  got = answer(s, {8, 9, 10},
               {{"UID FETCH 8 (UID FLAGS INTERNALDATE", "* 4 FETCH (UID 8 FLAGS ())\r\n"},
                {"UID FETCH 9:10 (UID BODYSTRUCTURE", "* 5 FETCH (UID 9 FLAGS () " + bad + ")\r\n"}});
  unreadable(got, "fetch messages, to be asked another way: ");
  const int64_t now = s.f.wall.Now().Unix();
  EXPECT_EQ(s.f.st->Setting(mode, ""), base::Sprintf("1:%d", now + 86400));

  // Mode 1 asks without BODYSTRUCTURE: no attachment mark, no preview.
  s.connect();
  got = answer(s, {9}, {{"UID FETCH 9 (UID ENVELOPE", "* 5 FETCH (UID 9 FLAGS (\\Seen) RFC822.SIZE 42)\r\n"}});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_TRUE((*got)[0].Seen);
  EXPECT_EQ((*got)[0].Size, 42);
  EXPECT_EQ((*got)[0].UIDValidity, 7u);
  EXPECT_TRUE((*got)[0].Snippet.empty());

  // A refusal never changes the mode.
  auto r = s.fetch({9});
  std::string line = s.server->Line();
  s.server->Send(s.tagOf(line) + " NO [SERVERBUG] not now\r\n");
  got = r.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "fetch messages: imap: NO [SERVERBUG] not now");
  EXPECT_EQ(s.f.e->fetchMode(s.acc), 1);

  // A day later the full form is tried again.
  s.f.wall.Advance(24h);
  got = answer(s, {9}, {{"UID FETCH 9 (UID BODYSTRUCTURE", ""}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

// A server that sends a byte now and then keeps each read alive but not
// the command: the connection ends with a clear error, as a failed one.
TEST(ScriptedSummaries, ATricklingReplyEndsTheConnection) {
  ScriptedConn s;
  s.connect();
  auto r = s.fetch({5});
  std::string line = s.server->Line();
  s.server->Send("* 1 FETCH (UID 5 BODY[HEADER.FIELDS (References)] {1000}\r\n");
  std::future_status st = std::future_status::timeout;
  for (int i = 0; i < 60 && st != std::future_status::ready; ++i) {
    s.server->Send("x");
    s.f.clock.Advance(std::chrono::minutes(1));
    st = r.wait_for(100ms);
  }
  ASSERT_EQ(st, std::future_status::ready);
  auto got = r.get();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("the server has not ended its reply in "), std::string::npos)
      << got.error().Text();
  EXPECT_TRUE(isConnErr(got.error()));
  EXPECT_TRUE(s.c->client().Closed().WaitFor(std::chrono::seconds(10)));
  // Cut after five minutes and at most an eighth more.
  auto secs = std::stoi(got.error().Text().substr(got.error().Text().find("reply in ") + 9));
  EXPECT_GE(secs, 300);
  EXPECT_LE(secs, 420);
}

TEST(ScriptedSummaries, PreviewsArePipelinedWithTheirSectionSizes) {
  ScriptedConn s;
  s.connect();
  auto r = s.fetch({5, 6, 7});
  std::string line = s.server->Line();
  const std::string html = "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 20 1 NIL NIL NIL NIL)";
  const std::string plain = "(\"text\" \"plain\" (\"charset\" \"iso-8859-1\") NIL NIL \"quoted-printable\" 20 1 NIL NIL NIL NIL)";
  const std::string pdf = "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 20 NIL NIL NIL NIL)";
  s.server->Send("* 1 FETCH (UID 5 FLAGS () BODYSTRUCTURE " + html + ")\r\n" +
                 "* 2 FETCH (UID 6 FLAGS () BODYSTRUCTURE (" + plain + pdf + " \"mixed\" NIL NIL NIL NIL))\r\n" +
                 "* 3 FETCH (UID 7 FLAGS () BODYSTRUCTURE " + pdf + ")\r\n" + s.tagOf(line) + " OK done\r\n");
  // Both preview commands arrive before either is answered; none for the PDF.
  std::string a = s.server->Line(), b = s.server->Line();
  EXPECT_EQ(a.substr(a.find(' ') + 1), "UID FETCH 5 (UID BODY.PEEK[1]<0.16384>)");
  EXPECT_EQ(b.substr(b.find(' ') + 1), "UID FETCH 6 (UID BODY.PEEK[1]<0.2048>)");
  EXPECT_TRUE(s.server->Silent(100ms));
  const std::string page = "<p>Hola <b>mundo</b></p>";
  s.server->Send(base::Sprintf("* 1 FETCH (UID 5 BODY[1]<0> {%d}\r\n%s)\r\n", page.size(), page) + s.tagOf(a) +
                 " OK done\r\n");
  s.server->Send("* 2 FETCH (UID 6 BODY[1]<0> \"caf=E9 con le=C\")\r\n" + s.tagOf(b) + " OK done\r\n");
  auto got = r.get();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Snippet, "Hola mundo");
  EXPECT_FALSE((*got)[0].HasAttachments);
  EXPECT_EQ((*got)[1].Snippet, "caf\u00e9 con le");
  EXPECT_TRUE((*got)[1].HasAttachments);
  EXPECT_TRUE((*got)[2].Snippet.empty());
  EXPECT_TRUE((*got)[2].HasAttachments);
}

TEST(ScriptedSummaries, SkippedFoldersAreClearedOnce) {
  ScriptedConn s;
  s.connect();
  auto important = testing::storeFolder(*s.f.st, s.acc, "Important", "important", 9);
  auto m = testing::storeMessage(*s.f.st, important, 1, "i@x");
  s.f.e->cacheRaw(testing::rawMail("i@x"), m);
  ASSERT_TRUE(s.f.e->isCached(m));
  auto folders = s.f.st->Folders(s.acc);
  ASSERT_TRUE(folders);
  size_t before = s.f.eventCount();
  s.c->clearSkipped(*folders);
  EXPECT_EQ(*s.f.st->CountUIDs(important.ID), 0);
  EXPECT_EQ(s.f.st->Folder(important.ID)->UIDValidity, 0u);
  EXPECT_FALSE(s.f.e->isCached(m));
  EXPECT_EQ(*s.f.st->CountUIDs(s.inbox.ID), 0);  // untouched, it was empty
  EXPECT_EQ(s.f.eventCount(), before + 1);
  s.c->clearSkipped(*s.f.st->Folders(s.acc));
  EXPECT_EQ(s.f.eventCount(), before + 1);
}

}  // namespace
}  // namespace ostrel::engine
