// Sending through the demo's SMTP sink (PLAIN, no TLS) and filing the copy in
// the demo's Sent mailbox, as demo mode does.
#include <gtest/gtest.h>

#include "demo/demo.h"
#include "engine/fixture.h"

namespace ostrel::engine {
namespace {

// Queues one raw message, kicks the outbox of a running engine and waits for the entry to vanish
// before comparing what the demo server holds with what was queued.
TEST(DemoSend, TheSinkTakesTheMessageAndSentGetsOneCopy) {
  auto demo = demo::Server::Start("demo@ostrel.test", "demo-pw", false);
  ASSERT_TRUE(demo) << demo.error().Text();
  Options o;
  std::string password = (*demo)->Password;
  o.Credentials = [password](const store::Account&) -> base::Result<Credentials> {
    return Credentials{password, "", {}};
  };
  Fixture f(o);
  auto id = f.st->SaveAccount((*demo)->Account("Demo", "Demo"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(f.e->Start());
  f.waitState(*id, StateIdle);

  store::OutboxItem item;
  item.AccountID = *id;
  item.Subject = "Prueba";
  // The body line starts with a dot, which SMTP doubles in transit and the receiver strips again:
  // a slip on either side breaks the byte comparison below.
  item.Raw = "From: demo@ostrel.test\r\nTo: bea@example.com\r\nSubject: Prueba\r\n"
             "Message-ID: <demo-send@ostrel.test>\r\n\r\n.punto al principio\r\n";
  item.Recipients = {"bea@example.com"};
  item.SendAt = f.wall.Now();
  auto entry = f.st->QueueOutgoing(item);
  ASSERT_TRUE(entry);
  f.e->KickOutbox();
  // Only ErrNotFound ends the wait; any other read error keeps it polling.
  until([&] {
    auto r = f.st->OutboxItem(*entry);
    return !r && base::Is(r.error(), store::ErrNotFound);
  });
  auto sent = (*demo)->Sent();
  // Must stop the test on a mismatch, since sent[0] is read next.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], item.Raw);
  EXPECT_EQ(*(*demo)->Count("Sent"), 1u);
  EXPECT_TRUE(f.e->Errors().empty());
}

}  // namespace
}  // namespace ostrel::engine
