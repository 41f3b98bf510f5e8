// Unsubscribing and invitation answers end to end: the question first, the
// one-click request to a loopback https server, and the mail that reaches
// the demo servers' SMTP sink.
#include "app/reader/reader_features.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "app/mail_fixture_reader.h"
#include "app/reader/bodies.h"
#include "app/reader/questions.h"
#include "net/http_server.h"
#include "net/testcert.h"
#include "ui/theme.h"

namespace ostrel::app {
namespace {

using testing::ReaderMail;

// Also the ATTENDEE of the invitation below, and the address expected in the mail sent to the
// list.
const mime::Address kMe{"Alex Rivera", "alex@ostrel.example"};

// Fills just the two list headers. An empty second argument means that the sender doesn't offer
// one-click requests.
mime::Parsed listMail(std::string unsubscribe, std::string post = "") {
  mime::Parsed p;
  p.ListUnsubscribe = std::move(unsubscribe);
  p.ListUnsubscribePost = std::move(post);
  return p;
}

// With the one-click header, matched without regard to case or outer spaces, an https address is
// posted to. Without it a mailto comes first and an https page second. Plain http, two recipients
// in a mailto, a user and password in the address, a missing host and an address without angle
// brackets are refused. An unreadable entry is skipped, and the next one is still used.
TEST(UnsubscribeRoute, Table) {
  struct Case {
    std::string header, post;
    std::optional<UnsubscribeRoute> want;
  } cases[] = {
      {"<mailto:baja@lista.example?subject=baja%20ya>, <https://lista.example/u?id=1>", " list-unsubscribe=one-click ",
       UnsubscribeRoute{"post", "https://lista.example/u?id=1"}},
      {"<mailto:baja@lista.example?subject=baja>, <https://lista.example/u?id=1>", "",
       UnsubscribeRoute{"mail", "mailto:baja@lista.example?subject=baja"}},
      {"<https://lista.example/u>", "", UnsubscribeRoute{"web", "https://lista.example/u"}},
      {"<http://lista.example/u>, <mailto:a@lista.example,b@lista.example>", "List-Unsubscribe=One-Click",
       std::nullopt},
      {"<https://user:pw@lista.example/u>", "List-Unsubscribe=One-Click", std::nullopt},
      {"<https:///sin-host>", "", std::nullopt},
      {"<no es una url%%>, < https://lista.example/b >", "", UnsubscribeRoute{"web", "https://lista.example/b"}},
      {"baja@lista.example", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(unsubscribeRoute(listMail(c.header, c.post)), c.want) << c.header;
}

// A one-click endpoint on loopback https that answers with the queued statuses.
struct ListServer {
  // Issued for the host name in the test's addresses, so the client can check the certificate by
  // name although the server is on loopback.
  ostrel::testing::TestCerts certs = ostrel::testing::MakeTestCerts("DNS:lista.example");
  std::unique_ptr<net::HTTPServer> srv;
  // Guards seen, which the request handler fills while the test reads its size.
  std::mutex mu;
  std::vector<net::HTTPServerRequest> seen;
  // Atomic because the test changes it between requests while the handler reads it on its own.
  std::atomic<int> status{200};
  ListServer() {
    net::HTTPServerOptions so;
    so.certPEM = certs.CertPEM;
    so.keyPEM = certs.KeyPEM;
    // The handler captures this, so the object has to stay where it was built for as long as the
    // server runs.
    auto s = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest& r) {
          std::lock_guard l(mu);
          seen.push_back(r);
          net::HTTPServerResponse res;
          res.status = status.load();
          // The redirect points to the same host, which the client can reach, so following it
          // would show up as an extra request in count().
          if (res.status == 302) res.headers = {{"Location", "https://lista.example/otra"}};
          return res;
        },
        so);
    EXPECT_TRUE(s);
    srv = std::move(*s);
  }
  size_t count() {
    std::lock_guard l(mu);
    return seen.size();
  }
};

// Searches the whole raw message and not just the recipients, so an attachment name such as
// "respuesta.ics" works as well as an address.
std::vector<std::string> sentTo(demo::Server& srv, const std::string& needle) {
  std::vector<std::string> out;
  for (const std::string& raw : srv.Sent())
    if (raw.find(needle) != std::string::npos) out.push_back(raw);
  return out;
}

TEST(Unsubscribe, AsksFirstThenPostsOnceAndReportsTheAnswer) {
  ListServer list;
  ReaderMail r({});
  App& app = *r.app;
  // Starts from the application's own options and adds the test certificate authority and a host
  // mapping, so the redirect check below exercises the real settings. The mapping sends
  // lista.example, port 443, to the port the server was given.
  net::HTTPOptions http = unsubscribeOptions();
  http.testCAPEM = list.certs.CAPEM;
  http.testHosts = {{"lista.example", 443, static_cast<uint16_t>(list.srv->Port())}};
  // Built by hand because the HTTP options are passed to the constructor. It shares the
  // application's reader and questions, so its question appears in the mounted view.
  ReaderFeatures a(app, app.reader, *app.questions, http);
  store::Message m = r.message("Q3 roadmap review");
  mime::Parsed p = listMail("<mailto:baja@lista.example>, <https://lista.example/baja?u=7>",
                            "List-Unsubscribe=One-Click");

  // A plain http address gives no route, so the notice comes at once and no question is asked.
  a.unsubscribe(listMail("<http://lista.example/u>"), m);
  r.f.h.Flush();
  EXPECT_EQ(r.f.toasts, std::vector<std::string>{"No hay una dirección de baja compatible."});
  EXPECT_FALSE(r.f.h.Exists("question"));

  // Cancelled: nothing is sent, nothing said.
  a.unsubscribe(p, m);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("question/Cancelar"); }));
  EXPECT_EQ(r.f.h.Text("question/title"), "Darse de baja");
  EXPECT_EQ(r.f.h.Text("question/message"),
            "¿Quieres solicitar la baja de esta lista?\n\nhttps://lista.example/baja?u=7");
  testing::screenshots(r.f.h, "unsubscribe");
  r.f.h.Click("question/Cancelar");
  r.f.h.Flush();
  EXPECT_EQ(list.count(), 0u);
  // The one notice is still that of the refused address, so cancelling added none.
  EXPECT_EQ(r.f.toasts.size(), 1u);

  a.unsubscribe(p, m);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("question/Darse de baja"); }));
  r.f.h.Click("question/Darse de baja");
  ASSERT_TRUE(r.f.until([&] { return r.f.toasts.size() == 2; }));
  EXPECT_EQ(r.f.toasts[1], "Solicitud de baja enviada.");
  // An assertion, since the lines below index the first request. The query isn't part of path:
  // "/baja?u=7" is seen as "/baja".
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.seen[0].method, "POST");
  EXPECT_EQ(list.seen[0].path, "/baja");
  EXPECT_EQ(list.seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(list.seen[0].body, "List-Unsubscribe=One-Click");

  // A redirect is an answer, and a failure; it is not followed.
  list.status = 302;
  a.unsubscribe(p, m);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("question/Darse de baja"); }));
  r.f.h.Click("question/Darse de baja");
  ASSERT_TRUE(r.f.until([&] { return r.f.toasts.size() == 3; }));
  EXPECT_EQ(r.f.toasts[2], "Darse de baja: el servidor respondió 302 Found");
  // One request from before and one now; a followed redirect would have made it three.
  EXPECT_EQ(list.count(), 2u);
}

TEST(Unsubscribe, TheMailRouteSendsToTheList) {
  ReaderMail r({});
  App& a = *r.app;
  store::Message m = r.message("Q3 roadmap review");
  // The subject and body come from the mailto address with their escapes decoded, so
  // "Baja%20de%20la%20lista" must arrive with spaces.
  a.features->unsubscribe(listMail("<mailto:baja@lista.example?subject=Baja%20de%20la%20lista&body=por%20favor>"), m);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("question/Darse de baja"); }));
  r.f.h.Click("question/Darse de baja");
  ASSERT_TRUE(r.f.until([&] { return !sentTo(*r.f.srv, "baja@lista.example").empty(); }));
  std::string raw = sentTo(*r.f.srv, "baja@lista.example")[0];
  EXPECT_NE(raw.find("Subject: Baja de la lista"), std::string::npos) << raw;
  EXPECT_NE(raw.find("por favor"), std::string::npos);
  EXPECT_NE(raw.find("alex@ostrel.example>"), std::string::npos) << raw;
  // The outbox may deliver before the job that queued the mail says so.
  ASSERT_TRUE(r.f.until([&] { return !r.f.toasts.empty(); }));
  EXPECT_EQ(r.f.toasts, std::vector<std::string>{"Solicitud de baja enviada."});
}

// The UID is the key under which the answer is looked up later, and the ORGANIZER is where the
// reply has to go. PARTSTAT=NEEDS-ACTION marks the invitation as not yet answered.
std::string invitationMail() {
  const std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Northwind//Calendar//ES\r\nMETHOD:REQUEST\r\n"
      "BEGIN:VEVENT\r\nUID:plan-7@northwind.example\r\nSEQUENCE:0\r\nDTSTAMP:20260101T090000Z\r\n"
      "DTSTART:20260108T090000Z\r\nDTEND:20260108T100000Z\r\nSUMMARY:Revisión del plan\r\n"
      "LOCATION:Sala Aurora\r\nORGANIZER;CN=Maya Chen:mailto:maya.chen@northwind.example\r\n"
      "ATTENDEE;CN=Alex Rivera;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:alex@ostrel.example\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  mime::Outgoing o;
  o.From = {"Maya Chen", "maya.chen@northwind.example"};
  o.To = {kMe};
  o.Subject = "Invitación: Revisión del plan";
  o.Text = "Maya Chen te invita a una reunión.";
  o.Attachments.push_back({"invite.ics", "text/calendar; method=REQUEST; charset=UTF-8", ics, ""});
  return testing::demoMail(o);
}

TEST(Invitations, AnswersReachTheOrganiserAndTheLastOneCounts) {
  ReaderMail r({invitationMail()});
  App& a = *r.app;
  store::Message m = r.message("Invitación: Revisión del plan");
  auto b = r.open(m);
  ASSERT_TRUE(b);
  std::string card = std::to_string(m.ID);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists(card + "/invite-0/answers"); }));

  r.f.h.Click(card + "/invite-0/answers/ACCEPTED");
  ASSERT_TRUE(r.f.until([&] { return sentTo(*r.f.srv, "respuesta.ics").size() == 1; }));
  // The reply reaching the server and the card showing it are separate events, so each gets its
  // own wait.
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists(card + "/invite-0/answer"); }));
  EXPECT_EQ(r.f.toasts, std::vector<std::string>{"Respuesta enviada."});
  std::string raw = sentTo(*r.f.srv, "respuesta.ics")[0];
  EXPECT_NE(raw.find("method=REPLY"), std::string::npos) << raw;
  EXPECT_NE(raw.find("To: maya.chen@northwind.example"), std::string::npos) << raw;
  // Parsed before comparing, since the subject holds a non-ASCII letter and may be encoded in the
  // raw mail.
  auto parsed = mime::Parse(raw);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Subject, "Aceptar: Revisión del plan");
  EXPECT_EQ(parsed->Text, "Aceptar");
  EXPECT_NE(r.f.h.Text(card + "/invite-0/answer").find("Has aceptado esta invitación"), std::string::npos);

  testing::screenshots(r.f.h, "invitation");

  r.f.h.Click(card + "/invite-0/answers/DECLINED");
  ASSERT_TRUE(r.f.until([&] { return sentTo(*r.f.srv, "respuesta.ics").size() == 2; }));
  // Waits for the new wording: the answer line already exists from the first reply, so testing for
  // its presence would pass at once.
  ASSERT_TRUE(r.f.until([&] {
    return r.f.h.Text(card + "/invite-0/answer").find("Has rechazado esta invitación") != std::string::npos;
  }));
  // The stored reply is found by account and event UID and holds the later status. The body has
  // one answer, not two, as the second replaced the first, although both mails were sent.
  auto stored = a.Store()->InvitationReply(r.account.ID, "plan-7@northwind.example", "");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, "DECLINED");
  EXPECT_EQ(b->answers.Peek().size(), 1u);
}

}  // namespace
}  // namespace ostrel::app
