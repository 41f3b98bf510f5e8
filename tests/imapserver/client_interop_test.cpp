// Our own IMAP client against our server over the in-memory store: the core
// (greeting, capabilities, LOGIN, AUTHENTICATE, ENABLE, STARTTLS, NOOP,
// LOGOUT), then SELECT, FETCH, SEARCH, STORE, COPY, MOVE, EXPUNGE, APPEND and
// IDLE.
#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include "harness.h"
#include "imap/client.h"
#include "net/sasl.h"
#include "net/testcert.h"

namespace ostrel::imapserver::testing {
namespace {

// Returns null when the connection fails, so callers check the pointer first. It does not wait for
// the greeting.
std::unique_ptr<imap::Client> dial(uint16_t port, imap::Options o = {}) {
  auto c = net::Dial(base::Context::Background(), "127.0.0.1", port);
  if (!c) return nullptr;
  return imap::Client::New(std::move(*c), std::move(o));
}

// Two parts, an encoded subject and a display name outside ASCII: what the
// server's envelope and body-structure writers give the client to read.
const std::string kAlternative =
    "From: =?utf-8?q?Jos=C3=A9?= <jose@example.es>\r\n"
    "To: ann@example.org\r\n"
    "Subject: =?utf-8?q?Caf=C3=A9?= pronto\r\n"
    "Date: Tue, 05 Mar 2024 10:30:00 +0100\r\n"
    "Message-ID: <alt@example.es>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "hola\r\n"
    "--b\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>hola</p>\r\n"
    "--b--\r\n";

// The subject also goes into the Message-ID and the body, so it should be a single ASCII word. A
// text search for it can match the body as well as the header.
std::string plainMessage(const std::string& subject) {
  return "From: bob@example.com\r\nTo: ann@example.org\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject + "@example.com>\r\n\r\nbody of " + subject + "\r\n";
}

// A client signed in as ann, with INBOX selected.
std::unique_ptr<imap::Client> selected(TestServer& s, imap::Options o = {}) {
  auto c = dial(s.Port(), std::move(o));
  // The ASSERT macros return without a value and cannot be used in a function that returns a
  // pointer, so a failed dial is recorded here and handled by the explicit return. A failed
  // sign-in or SELECT is recorded too, but the client is still returned.
  EXPECT_TRUE(c);
  if (!c) return nullptr;
  EXPECT_TRUE(c->Login("ann", "secret")->Wait());
  auto sel = c->Select("INBOX")->Wait();
  EXPECT_TRUE(sel) << sel.error().Text();
  return c;
}

// Gives an empty list when the search fails or its result cannot be listed. A failed search is
// also recorded as a test failure, so an empty list with no failure means no match or an
// unlistable set.
std::vector<imap::UID> uidSearch(imap::Client& c, const imap::SearchCriteria& criteria) {
  auto r = c.UIDSearch(criteria)->Wait();
  EXPECT_TRUE(r) << r.error().Text();
  if (!r) return {};
  auto uids = r->AllUIDs();
  return uids ? *uids : std::vector<imap::UID>{};
}

TEST(ClientInterop, SelectFetchSearch) {
  TestServer s;
  // Delivery order fixes the UIDs the test relies on: 1, 2 and 3, which makes UIDNext 4.
  s.Deliver("INBOX", kAlternative);
  s.Deliver("INBOX", plainMessage("second"), {"\\Seen"});
  s.Deliver("INBOX", plainMessage("third"));
  auto c = dial(s.Port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Login("ann", "secret")->Wait());
  auto sel = c->Select("INBOX")->Wait();
  ASSERT_TRUE(sel) << sel.error().Text();
  EXPECT_EQ(sel->NumMessages, 3u);
  EXPECT_EQ(sel->UIDNext, 4u);
  EXPECT_NE(sel->UIDValidity, 0u);
  EXPECT_EQ(c->Mailbox()->Name, "INBOX");

  imap::FetchOptions o;
  o.UID = o.Flags = o.Envelope = o.RFC822Size = true;
  o.BodyStructure = imap::FetchItemBodyStructure{true};
  imap::FetchItemBodySection whole;
  // Peek reads the body without setting \\Seen. Without it this fetch would mark message 1 as read
  // and the unseen search below would no longer find it.
  whole.Peek = true;
  imap::FetchItemBodySection subject;
  subject.Peek = true;
  subject.Specifier = "HEADER";
  subject.HeaderFields = {"Subject"};
  imap::FetchItemBodySection text;
  text.Peek = true;
  // Part numbers count from 1, so {2} is the HTML alternative.
  text.Part = {2};
  o.BodySection = {whole, subject, text};
  // Collect waits for the whole response and gives the messages together with an optional error,
  // so an empty err means success.
  auto [msgs, err] = c->Fetch(imap::NumSet(imap::UIDSet::Of(1)), &o)->Collect();
  ASSERT_FALSE(err) << err->Text();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& m = msgs[0];
  EXPECT_EQ(m.UID, 1u);
  EXPECT_TRUE(m.Flags.empty());
  EXPECT_EQ(m.RFC822Size, static_cast<int64_t>(kAlternative.size()));
  ASSERT_TRUE(m.Envelope);
  // The envelope's subject is decoded, while the header section fetched below keeps the encoded
  // word exactly as stored.
  EXPECT_EQ(m.Envelope->Subject, "Café pronto");
  ASSERT_EQ(m.Envelope->From.size(), 1u);
  EXPECT_EQ(m.Envelope->From[0].Name, "José");
  EXPECT_EQ(m.Envelope->From[0].Addr(), "jose@example.es");
  EXPECT_EQ(m.Envelope->Sender, m.Envelope->From);  // filled in by the server
  // The angle brackets of the header are not part of the ID.
  EXPECT_EQ(m.Envelope->MessageID, "alt@example.es");
  // The offset is in seconds, so 10:30 at 3600 is 09:30 UTC.
  EXPECT_EQ(m.Envelope->Date.Unix(), base::Time::DateOffset(2024, 3, 5, 10, 30, 0, 0, 3600).Unix());
  ASSERT_TRUE(m.BodyStructure);
  EXPECT_EQ(m.BodyStructure->MediaType(), "multipart/alternative");
  const auto* mp = m.BodyStructure->Multi();
  ASSERT_TRUE(mp);
  ASSERT_EQ(mp->Children.size(), 2u);
  EXPECT_EQ(mp->Children[1].MediaType(), "text/html");
  EXPECT_EQ(mp->Children[0].Single()->Params.at("charset"), "utf-8");
  // Sections are looked up with the same item that requested them, which is why whole, subject and
  // text are kept as variables.
  EXPECT_EQ(m.FindBodySection(whole), kAlternative);
  // A header section ends with the blank line, hence the second CRLF.
  EXPECT_EQ(m.FindBodySection(subject), "Subject: =?utf-8?q?Caf=C3=A9?= pronto\r\n\r\n");
  // The CRLF before a boundary line belongs to the boundary, so the part's text has none at its
  // end.
  EXPECT_EQ(m.FindBodySection(text), "<p>hola</p>");

  // A sequence range streams every message in order, flags included.
  imap::FetchOptions flags;
  flags.Flags = true;
  auto [all, allErr] = c->Fetch(imap::NumSet(imap::SeqSet::Of(1, 2, 3)), &flags)->Collect();
  ASSERT_FALSE(allErr) << allErr->Text();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].SeqNum, 2u);
  EXPECT_EQ(all[1].Flags, (std::vector<imap::Flag>{"\\Seen"}));

  imap::SearchCriteria unseen;
  unseen.NotFlag = {"\\Seen"};
  // Message 2 was delivered with \\Seen, which leaves 1 and 3.
  EXPECT_EQ(uidSearch(*c, unseen), (std::vector<imap::UID>{1, 3}));
  imap::SearchCriteria bySubject;
  bySubject.Header = {{"Subject", "third"}};
  EXPECT_EQ(uidSearch(*c, bySubject), (std::vector<imap::UID>{3}));
  imap::SearchCriteria byBody;
  byBody.Body = {"hola"};
  // The word occurs in both parts of message 1, which is still reported once.
  EXPECT_EQ(uidSearch(*c, byBody), (std::vector<imap::UID>{1}));
  // Nothing has been expunged, so sequence numbers and UIDs coincide here.
  auto seq = c->Search(unseen)->Wait();
  ASSERT_TRUE(seq);
  auto nums = seq->AllSeqNums();
  ASSERT_TRUE(nums);
  EXPECT_EQ(*nums, (std::vector<uint32_t>{1, 3}));
}

TEST(ClientInterop, StoreCopyMoveExpunge) {
  TestServer s;
  // The messages get UIDs 1 to 4 in this order, and the steps below refer to them by those
  // numbers.
  for (const char* name : {"one", "two", "three", "four"}) s.Deliver("INBOX", plainMessage(name));
  auto c = selected(s);
  ASSERT_TRUE(c);

  // STORE answers with the new flags unless silent.
  auto [stored, storeErr] =
      c->Store(imap::NumSet(imap::UIDSet::Of(1, 2)), imap::StoreFlags{imap::StoreFlagsOp::Add, false, {"\\Flagged"}})
          ->Collect();
  ASSERT_FALSE(storeErr) << storeErr->Text();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Flags, (std::vector<imap::Flag>{"\\Flagged"}));
  // Set replaces the whole flag list, so message 2 loses \\Flagged and the search below finds just
  // message 1. The store is silent, so there is nothing to collect and Close suffices.
  EXPECT_TRUE(c->Store(imap::NumSet(imap::UIDSet::Of(2)), imap::StoreFlags{imap::StoreFlagsOp::Set, true, {"$Junk"}})
                  ->Close());
  imap::SearchCriteria flagged;
  flagged.Flag = {"\\Flagged"};
  EXPECT_EQ(uidSearch(*c, flagged), (std::vector<imap::UID>{1}));

  auto copied = c->Copy(imap::NumSet(imap::UIDSet::Of(1)), "Archive")->Wait();
  ASSERT_TRUE(copied) << copied.error().Text();
  // UIDs belong to a mailbox: the copy is the first message in Archive and gets UID 1 there. The
  // move gives UID 2 the new UID 1 in Trash for the same reason.
  EXPECT_EQ(copied->SourceUIDs, imap::UIDSet::Of(1));
  EXPECT_EQ(copied->DestUIDs, imap::UIDSet::Of(1));
  auto moved = c->Move(imap::NumSet(imap::UIDSet::Of(2)), "Trash")->Wait();
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->DestUIDs, imap::UIDSet::Of(1));
  EXPECT_EQ(uidSearch(*c, {}), (std::vector<imap::UID>{1, 3, 4}));  // the moved one left INBOX

  // EXPUNGE streams the sequence numbers it removed.
  ASSERT_TRUE(c->Store(imap::NumSet(imap::UIDSet::Of(3, 4)),
                       imap::StoreFlags{imap::StoreFlagsOp::Add, true, {"\\Deleted"}})
                  ->Close());
  auto [gone, expErr] = c->Expunge()->Collect();
  ASSERT_FALSE(expErr) << expErr->Text();
  // The count is checked rather than the numbers, because each removal shifts those after it. UIDs
  // 3 and 4 are messages 2 and 3 here, reported as 2, 2 or as 3, 2 depending on the order.
  EXPECT_EQ(gone.size(), 2u);
  EXPECT_EQ(uidSearch(*c, {}), (std::vector<imap::UID>{1}));

  // What was copied and moved is in the other mailboxes, flags kept.
  for (auto [name, subject, flag] : {std::tuple{"Archive", "one", "\\Flagged"}, {"Trash", "two", "$Junk"}}) {
    SCOPED_TRACE(name);
    // This selects another mailbox on the same connection, so sequence number 1 now refers to that
    // mailbox's sole message.
    auto sel = c->Select(name)->Wait();
    ASSERT_TRUE(sel) << sel.error().Text();
    EXPECT_EQ(sel->NumMessages, 1u);
    imap::FetchOptions o;
    o.Envelope = o.Flags = true;
    auto [msgs, err] = c->Fetch(imap::NumSet(imap::SeqSet::Of(1)), &o)->Collect();
    ASSERT_FALSE(err) << err->Text();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].Envelope->Subject, subject);
    // Archive's copy was made while \\Flagged was set, and Trash received the message after $Junk
    // had replaced its flags.
    EXPECT_EQ(msgs[0].Flags, (std::vector<imap::Flag>{flag}));
  }
}

TEST(ClientInterop, AppendAndIdle) {
  TestServer s;
  // mu guards exists, which the handler writes while this test waits for it. The handler holds
  // references to all three variables, so they are declared before the client and outlive it.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<uint32_t> exists;
  imap::Options o;
  o.UnilateralDataHandler.Mailbox = [&](const imap::UnilateralDataMailbox& m) {
    std::lock_guard lk(mu);
    // An update may come without a message count; it then leaves the last known one alone.
    if (m.NumMessages) exists = m.NumMessages;
    cv.notify_all();
  };
  auto idler = selected(s, std::move(o));
  ASSERT_TRUE(idler);
  auto idle = idler->Idle();
  ASSERT_TRUE(idle) << idle.error().Text();

  // Another client appends while the first one idles.
  auto other = dial(s.Port());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Login("ann", "secret")->Wait());
  std::string raw = plainMessage("appended");
  imap::AppendOptions ao;
  ao.Flags = {"\\Seen"};
  ao.Time = base::Time::DateOffset(2024, 6, 1, 8, 0, 0, 0, 7200);
  // The size is announced before the data, so the writes must add up to exactly raw.size(): 10
  // bytes, then the rest.
  auto app = other->Append("INBOX", static_cast<int64_t>(raw.size()), &ao);
  ASSERT_TRUE(app->Write(raw.substr(0, 10)));
  ASSERT_TRUE(app->Write(raw.substr(10)));
  // Close ends the message data; the server's answer is read by Wait after it.
  ASSERT_TRUE(app->Close());
  auto appended = app->Wait();
  ASSERT_TRUE(appended) << appended.error().Text();

  {
    std::unique_lock lk(mu);
    // The predicate covers an update that arrives before the wait begins, and the time limit turns
    // a lost one into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return exists.has_value(); }));
    EXPECT_EQ(*exists, 1u);
  }
  // IDLE has to end before this connection can send the FETCH below.
  ASSERT_TRUE((*idle)->Close());
  EXPECT_TRUE((*idle)->Wait());

  imap::FetchOptions fo;
  fo.UID = fo.Flags = fo.InternalDate = true;
  imap::FetchItemBodySection whole;
  whole.Peek = true;
  fo.BodySection = {whole};
  auto [msgs, err] = idler->Fetch(imap::NumSet(imap::SeqSet::Of(1)), &fo)->Collect();
  ASSERT_FALSE(err) << err->Text();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].FindBodySection(whole), raw);
  EXPECT_EQ(msgs[0].Flags, (std::vector<imap::Flag>{"\\Seen"}));
  // The append time, 08:00 at +0200, is compared as an instant, 06:00 UTC, so the zone the server
  // reports does not matter.
  EXPECT_EQ(msgs[0].InternalDate.Unix(), ao.Time.Unix());
  // The UID announced in the answer to APPEND must be the one the other client sees.
  EXPECT_EQ(appended->UID, msgs[0].UID);
}

TEST(ClientInterop, LoginEnableNoopLogout) {
  TestServer s;
  auto c = dial(s.Port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WaitGreeting());
  auto caps = c->Caps();
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->Has("IMAP4rev2"));
  EXPECT_TRUE(caps->Has("AUTH=PLAIN"));
  // A refused sign-in leaves the connection usable, so the same client tries again below.
  auto bad = c->Login("ann", "wrong")->Wait();
  ASSERT_FALSE(bad);
  // The server's response code is reached through the typed error, so the test does not depend on
  // the message text.
  const auto* ie = base::As<imap::Error>(bad.error());
  ASSERT_TRUE(ie != nullptr);
  EXPECT_EQ(ie->Code, "AUTHENTICATIONFAILED");
  ASSERT_TRUE(c->Login("ann", "secret")->Wait());
  // The capabilities change with sign-in: MOVE is not in the greeting's list, so finding it shows
  // that the client has replaced the earlier set.
  auto after = c->Caps();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Has("MOVE"));
  auto en = c->Enable({"IMAP4rev2"})->Wait();
  ASSERT_TRUE(en);
  EXPECT_TRUE(en->Caps.Has("IMAP4rev2"));
  EXPECT_TRUE(c->Noop()->Wait());
  EXPECT_TRUE(c->Logout()->Wait());
}

TEST(ClientInterop, AuthenticatePlain) {
  TestServer s;
  auto c = dial(s.Port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WaitGreeting());
  // The empty first argument is the authorization identity, which means acting as the user who
  // signs in.
  auto sasl = net::NewPlainClient("", "ann", "secret");
  auto st = c->Authenticate(*sasl);
  EXPECT_TRUE(st) << (st ? "" : st.error().Text());
  EXPECT_EQ(c->State(), imap::ConnState::Authenticated);
}

TEST(ClientInterop, StartTLS) {
  auto certs = ostrel::testing::MakeTestCerts();
  net::TLSConfig srvCfg;
  srvCfg.CertPEM = certs.CertPEM;
  srvCfg.KeyPEM = certs.KeyPEM;
  TestServer s(demoCaps(), false, srvCfg);
  auto conn = net::Dial(base::Context::Background(), "127.0.0.1", s.Port());
  ASSERT_TRUE(conn);
  imap::Options o;
  // The configuration is optional, so a value has to be stored before its fields are set through
  // the arrow.
  o.TLSConfig = net::TLSConfig{};
  o.TLSConfig->ServerName = "localhost";
  o.TLSConfig->RootCAsPEM = certs.CAPEM;
  // NewStartTLS takes over the plain connection and returns a client once the upgrade has
  // succeeded, so the password below travels encrypted.
  auto c = imap::Client::NewStartTLS(std::move(*conn), o);
  ASSERT_TRUE(c) << c.error().Text();
  auto login = (*c)->Login("ann", "secret")->Wait();
  EXPECT_TRUE(login) << (login ? "" : login.error().Text());
}

}  // namespace
}  // namespace ostrel::imapserver::testing

namespace ostrel::imapserver::testing {
namespace {

TEST(ClientInterop, ImplicitTLS) {
  auto certs = ostrel::testing::MakeTestCerts();
  // The session factory captures store by reference, so it must outlive the server; being declared
  // first, it is destroyed last.
  memory::Server store;
  store.AddUser(std::make_shared<memory::User>("ann", "secret"));
  Options o;
  o.TLSConfig = net::TLSConfig{};
  o.TLSConfig->CertPEM = certs.CertPEM;
  o.TLSConfig->KeyPEM = certs.KeyPEM;
  o.NewSession = [&](Conn&) -> base::Result<NewSessionResult> {
    NewSessionResult r;
    r.session = store.NewSession();
    return r;
  };
  auto srv = std::move(*Server::New(o));
  auto l = std::move(*net::Listener::Listen());
  // ServeTLS blocks while it accepts connections and therefore needs its own thread.
  std::thread t([&] { (void)srv->ServeTLS(*l); });
  {
    // The inner block destroys the client before the server is closed.
    net::TLSConfig cli;
    cli.ServerName = "localhost";
    cli.RootCAsPEM = certs.CAPEM;
    // The context limits connecting and the TLS handshake to ten seconds.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
    auto conn = net::DialTLS(ctx, "127.0.0.1", l->Port(), cli);
    ASSERT_TRUE(conn) << conn.error().Text();
    auto c = imap::Client::New(std::move(*conn));
    ASSERT_TRUE(c->WaitGreeting());
    // Without InsecureAuth, sign-in is offered only because of TLS.
    EXPECT_TRUE(c->Login("ann", "secret")->Wait());
  }
  (void)srv->Close();
  // Close makes ServeTLS return, which lets the join finish; joining first would wait forever.
  t.join();
}

}  // namespace
}  // namespace ostrel::imapserver::testing
