/*
 * Checks how an invitation in a message is matched to the user and turned into what the reader
 * shows. Each test builds iCalendar text, parses it and passes it to Mail::invitations with an
 * account. That call looks for the account's own addresses among the attendees, reads the answer
 * stored for the event's UID and settles which of the two counts. The fixture gives Mail a store
 * in memory and no engine, so the calls tested here have to manage with the store alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/data/mail.h"
#include "base/strings.h"
#include "mime/invitation.h"
#include "store/fixture.h"
#include "store/store.h"

namespace ostrel::data {
namespace {

// Months count from 1: local(2026, 1, 3, 23, 30) is the answer date shown as 03/01/2026.
base::Time local(int y, int mo, int d, int h, int mi) { return base::Time::Date(y, mo, d, h, mi, 0, 0, base::Zone::Local()); }

// The user's account "yo@ejemplo.es" with two identities.
class Invitations : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so tests can rely on the store and the
  // account.
  void SetUp() override {
    auto s = store::Store::Open(":memory:");
    ASSERT_TRUE(s) << s.error().Text();
    mail.Store = std::move(*s);
    account = store::testing::addAccount(*mail.Store, "yo@ejemplo.es");
    // The first identity has capitals and a letter beyond ASCII, so matching it takes more than
    // ASCII lower-casing, while results must still show the spelling saved here.
    for (const char* email : {"Álvaro@Ejemplo.es", "trabajo@ejemplo.es"}) {
      store::Identity i;
      i.AccountID = account;
      i.Email = email;
      auto saved = mail.Store->SaveIdentity(i);
      ASSERT_TRUE(saved) << saved.error().Text();
    }
  }

  Mail mail;
  int64_t account = 0;
};

TEST_F(Invitations, OwnAddresses) {
  // The account's own address comes first, then the identities in the order they were saved.
  EXPECT_EQ(mail.ownEmails(account), (std::vector<std::string>{"yo@ejemplo.es", "Álvaro@Ejemplo.es", "trabajo@ejemplo.es"}));
  OwnAddress own = mail.ownAddresses(account);
  EXPECT_TRUE(own("YO@EJEMPLO.ES"));
  EXPECT_TRUE(own("álvaro@ejemplo.es"));  // beyond ASCII too
  EXPECT_FALSE(own("otro@ejemplo.es"));
  EXPECT_FALSE(own(""));
  // An account that cannot be read has no addresses, and no error.
  EXPECT_TRUE(mail.ownEmails(account + 99).empty());
  // The function returned for an unknown account can still be called, and answers false.
  EXPECT_FALSE(mail.ownAddresses(account + 99)("yo@ejemplo.es"));
}

// times and attendees are whole lines that must end in "\n", since the next property is joined on
// directly. An empty string leaves the property out.
std::string ics(std::string_view uid, int sequence, std::string_view times, std::string_view attendees) {
  std::string out =
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//x//y//ES\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:" + std::string(uid) +
      "\nSEQUENCE:" + std::to_string(sequence) + "\n" + std::string(times) +
      "DTSTAMP:20260101T000000Z\nSUMMARY:Reunión\nLOCATION:Sala 2\nORGANIZER:mailto:jefa@ejemplo.es\n" +
      std::string(attendees) + "END:VEVENT\nEND:VCALENDAR\n";
  // iCalendar lines end in CRLF, so the text is written with plain line ends and converted once at
  // the end.
  return base::ReplaceAll(out, "\n", "\r\n");
}

TEST_F(Invitations, UserPlaceAndAnswer) {
  const base::Time replied = local(2026, 1, 3, 23, 30);
  // An answer to sequence 2. Its UID is filled in for each case, when the event's own is known.
  const store::InvitationReply accepted{"", "", 2, "ACCEPTED", replied};
  const char winter[] = "DTSTART:20260105T083000Z\nDTEND:20260105T093000Z\n";
  struct Case {
    const char* what;
    int sequence;
    const char* times;
    const char* attendees;
    std::optional<store::InvitationReply> sent;
    const char *email, *listed, *time, *answer, *answerDate;
  };
  // For a listed user the stored answer counts while the invitation's sequence is not above the
  // answer's. At 2 against 2 ACCEPTED stands; at 3 the listed status takes over, with no date, and
  // NEEDS-ACTION shows as no answer. For a user who is not listed there is nothing to take over,
  // so the stored answer stands even at sequence 5. An all-day DTEND is the day after the last,
  // and only the start day is shown.
  const Case cases[] = {
      {"capital MAILTO:, another letter case", 1, winter,
       "ATTENDEE;PARTSTAT=accepted:MAILTO:otra@ejemplo.es\nATTENDEE;PARTSTAT=tentative:MAILTO:ÁLVARO@ejemplo.ES\n",
       std::nullopt, "Álvaro@Ejemplo.es", "TENTATIVE", "05/01/2026 09:30 CET – 05/01/2026 10:30 CET", "TENTATIVE", ""},
      {"not listed", 1, winter, "ATTENDEE:mailto:otra@ejemplo.es\n", std::nullopt, "", "",
       "05/01/2026 09:30 CET – 05/01/2026 10:30 CET", "", ""},
      {"not listed, answered", 5, winter, "ATTENDEE:mailto:otra@ejemplo.es\n", accepted, "", "",
       "05/01/2026 09:30 CET – 05/01/2026 10:30 CET", "ACCEPTED", "03/01/2026"},
      {"answer of the same sequence stands", 2, winter, "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:yo@ejemplo.es\n",
       accepted, "yo@ejemplo.es", "NEEDS-ACTION", "05/01/2026 09:30 CET – 05/01/2026 10:30 CET", "ACCEPTED",
       "03/01/2026"},
      {"a newer invitation asks again", 3, winter, "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:yo@ejemplo.es\n", accepted,
       "yo@ejemplo.es", "NEEDS-ACTION", "05/01/2026 09:30 CET – 05/01/2026 10:30 CET", "", ""},
      {"a newer invitation lists a status", 3, winter, "ATTENDEE;PARTSTAT=DECLINED:mailto:yo@ejemplo.es\n", accepted,
       "yo@ejemplo.es", "DECLINED", "05/01/2026 09:30 CET – 05/01/2026 10:30 CET", "DECLINED", ""},
      {"no status listed", 1, winter, "ATTENDEE:mailto:trabajo@ejemplo.es\n", std::nullopt, "trabajo@ejemplo.es",
       "NEEDS-ACTION", "05/01/2026 09:30 CET – 05/01/2026 10:30 CET", "", ""},
      {"summer, no end", 1, "DTSTART;TZID=Europe/Madrid:20260706T180000\n", "", std::nullopt, "", "",
       "06/07/2026 18:00 CEST", "", ""},
      {"all day, its end left out", 1, "DTSTART;VALUE=DATE:20260105\nDTEND;VALUE=DATE:20260108\n", "", std::nullopt,
       "", "", "05/01/2026 · Todo el día", "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // All cases share one store and answers are kept by UID, so a fresh UID stops one case's
    // answer from reaching the next.
    const std::string uid = "ev" + std::to_string(++n) + "@ejemplo.es";
    auto inv = mime::ParseInvitation(ics(uid, c.sequence, c.times, c.attendees));
    ASSERT_TRUE(inv) << c.what << ": " << inv.error().Text();
    if (c.sent) {
      store::InvitationReply r = *c.sent;
      r.UID = uid;
      ASSERT_TRUE(mail.Store->SaveInvitationReply(account, r));
    }
    auto got = mail.invitations(account, {*inv});
    ASSERT_EQ(got.size(), 1u) << c.what;
    const Invitation& i = got[0];
    EXPECT_EQ(i.Email, c.email) << c.what;
    EXPECT_EQ(i.Listed, c.listed) << c.what;
    // Sent reports the stored answer even when a newer invitation has set it aside in View.
    EXPECT_EQ(i.Sent.has_value(), c.sent.has_value()) << c.what;
    EXPECT_EQ(i.View, (model::Invitation{"Reunión", c.time, "Sala 2", "jefa@ejemplo.es", c.answer, c.answerDate}))
        << c.what;
  }
}

TEST_F(Invitations, AnUnreadableAccountOrAnswerDegradesSilently) {
  EXPECT_TRUE(mail.invitations(account, {}).empty());
  auto inv = mime::ParseInvitation(
      ics("solo@ejemplo.es", 1, "DTSTART:20260105T083000Z\n", "ATTENDEE;PARTSTAT=ACCEPTED:mailto:yo@ejemplo.es\n"));
  ASSERT_TRUE(inv);
  // Another account: neither its address nor an answer is known.
  auto got = mail.invitations(account + 99, {*inv, *inv});
  // One result per invitation, in step with the input: the same invitation twice is not merged.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Email, "");
  EXPECT_FALSE(got[1].Sent);
  EXPECT_EQ(got[1].View.Answer, "");
  EXPECT_EQ(got[1].View.Time, "05/01/2026 09:30 CET");
}

}  // namespace
}  // namespace ostrel::data
