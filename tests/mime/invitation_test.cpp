/*
 * Feeds iCalendar texts to ParseInvitation and checks the fields it fills, the attendee lookup and
 * the reply built from them. Two full samples cover the provider shapes, while calendar() wraps
 * short event bodies for the edge cases of zones, dates, refusals and size. Texts are written with
 * bare newlines and pass through crlf() once, just before parsing. One test calls writeCalendar
 * directly to pin the rules it enforces on its input, and the last goes through Parse to show how
 * a message hands over its invitations.
 */
#include "mime/invitation.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "mime/parse.h"

namespace ostrel::mime {
namespace {

// Replaces each "\n", so a text that already has CRLF must not pass through twice: its "\r\n"
// would become "\r\r\n".
std::string crlf(std::string_view s) { return base::ReplaceAll(s, "\n", "\r\n"); }

// The shape one big provider sends: UTC times, attendees with every parameter.
const char kGoogle[] =
    "BEGIN:VCALENDAR\n"
    "PRODID:-//Google Inc//Google Calendar 70.9054//EN\n"
    "VERSION:2.0\n"
    "CALSCALE:GREGORIAN\n"
    "METHOD:REQUEST\n"
    "BEGIN:VEVENT\n"
    "DTSTART:20240311T090000Z\n"
    "DTEND:20240311T100000Z\n"
    "DTSTAMP:20240301T120000Z\n"
    "ORGANIZER;CN=Ana Pérez:mailto:ana@example.com\n"
    "UID:abc123@google.com\n"
    "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=accepted;RSVP=TRUE\n"
    " ;CN=Ana Pérez;X-NUM-GUESTS=0:mailto:ana@example.com\n"
    "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=\n"
    " TRUE;CN=\"Bo, B.\";X-NUM-GUESTS=0:mailto:Bo@Example.com\n"
    "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=OPT-PARTICIPANT;RSVP=TRUE:mailto:cy@example.com\n"
    "CREATED:20240301T115959Z\n"
    "DESCRIPTION:Orden del día\\, primera parte\\nsegunda línea\n"
    "LOCATION:Sala 3\\; planta 2\n"
    "SEQUENCE:2\n"
    "STATUS:CONFIRMED\n"
    "SUMMARY:Revisión\\, trimestral\n"
    "TRANSP:OPAQUE\n"
    "END:VEVENT\n"
    "END:VCALENDAR\n";

// The other big provider: a Windows zone name and its VTIMEZONE.
const char kOutlook[] =
    "BEGIN:VCALENDAR\n"
    "METHOD:REQUEST\n"
    "PRODID:Microsoft Exchange Server 2010\n"
    "VERSION:2.0\n"
    "BEGIN:VTIMEZONE\n"
    "TZID:W. Europe Standard Time\n"
    "BEGIN:STANDARD\n"
    "DTSTART:16010101T030000\n"
    "TZOFFSETFROM:+0200\n"
    "TZOFFSETTO:+0100\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\n"
    "END:STANDARD\n"
    "BEGIN:DAYLIGHT\n"
    "DTSTART:16010101T020000\n"
    "TZOFFSETFROM:+0100\n"
    "TZOFFSETTO:+0200\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\n"
    "END:DAYLIGHT\n"
    "END:VTIMEZONE\n"
    "BEGIN:VEVENT\n"
    "ORGANIZER;CN=Carla:MAILTO:carla@example.org\n"
    "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=Dani:MAILTO:dani@example.org\n"
    "SUMMARY;LANGUAGE=es-ES:Reunión semanal\n"
    "DTSTART;TZID=W. Europe Standard Time:20240715T100000\n"
    "DTEND;TZID=W. Europe Standard Time:20240715T110000\n"
    "UID:040000008200E00074C5B7101A82E008000000001\n"
    "RECURRENCE-ID;TZID=W. Europe Standard Time:20240715T100000\n"
    "CLASS:PUBLIC\n"
    "PRIORITY:5\n"
    "DTSTAMP:20240701T080000Z\n"
    "TRANSP:OPAQUE\n"
    "STATUS:CONFIRMED\n"
    "SEQUENCE:0\n"
    "LOCATION;LANGUAGE=es-ES:Microsoft Teams\n"
    "END:VEVENT\n"
    "END:VCALENDAR\n";

// method and extra bring their own trailing newline, and an empty method leaves the METHOD line
// out. extra lands before the event, where a VTIMEZONE belongs. Conversion to CRLF happens here on
// the joined text, so the pieces are passed with bare newlines.
std::string calendar(std::string_view method, std::string_view event, std::string_view extra = "") {
  return crlf("BEGIN:VCALENDAR\nPRODID:x\nVERSION:2.0\n" + std::string(method) + std::string(extra) +
              "BEGIN:VEVENT\n" + std::string(event) + "END:VEVENT\nEND:VCALENDAR\n");
}

// Enough to be accepted under METHOD:REQUEST. The refusal cases reuse it so that the method, or
// one added line, is what decides.
const char kEvent[] = "UID:u1\nDTSTAMP:20240101T000000Z\nORGANIZER:mailto:o@example.com\nDTSTART:20240101T100000Z\n";

TEST(Invitation, Google) {
  auto inv = ParseInvitation(crlf(kGoogle));
  ASSERT_TRUE(inv) << inv.error().Text();
  // The sample holds "\\," and "\\;" as iCalendar escapes; the parsed title and location must have
  // them undone.
  EXPECT_EQ(inv->Title, "Revisión, trimestral");
  EXPECT_EQ(inv->Location, "Sala 3; planta 2");
  EXPECT_EQ(inv->Organizer, "ana@example.com");
  // A null zone stands for UTC here, matching the Z suffix of DTSTART. Comparing Unix seconds
  // leaves the zone of the result out of the check.
  EXPECT_EQ(inv->Start.Unix(), base::Time::Date(2024, 3, 11, 9, 0, 0, 0, nullptr).Unix());
  EXPECT_EQ(inv->End.Unix(), base::Time::Date(2024, 3, 11, 10, 0, 0, 0, nullptr).Unix());
  EXPECT_FALSE(inv->AllDay);
  EXPECT_EQ(inv->UID, "abc123@google.com");
  EXPECT_EQ(inv->Recurrence, "");
  EXPECT_EQ(inv->Sequence, 2);

  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(inv->Attendee({"zed@example.com", "bo@example.com"}), (P{"bo@example.com", "NEEDS-ACTION"}));
  // PARTSTAT is written "accepted" in the sample and must come back in upper case.
  EXPECT_EQ(inv->Attendee({"ANA@example.com"}), (P{"ANA@example.com", "ACCEPTED"}));
  EXPECT_EQ(inv->Attendee({"cy@example.com"}), (P{"cy@example.com", "NEEDS-ACTION"}));  // no PARTSTAT
  // An empty address in the list matches nobody, and no match gives a pair of empty strings.
  EXPECT_EQ(inv->Attendee({"", "nobody@example.com"}), (P{"", ""}));
}

TEST(Invitation, ReplyRoundTrips) {
  auto inv = ParseInvitation(crlf(kGoogle));
  ASSERT_TRUE(inv);
  // The same instant seen from one hour east, 09:30 on the clock. DTSTAMP below must still read
  // 083000Z, which fails if the reply prints local time.
  base::Time now = base::Time::Date(2024, 3, 2, 8, 30, 0, 0, nullptr).InOffset(3600);
  auto reply = inv->Reply("bo@example.com", "ACCEPTED", now);
  ASSERT_TRUE(reply) << reply.error().Text();
  // The whole text is compared, so order matters: properties are sorted by name inside each
  // component. The one attendee left is the one answering, with just CN and PARTSTAT, and its
  // address keeps the spelling of the request, not that of the argument. The CN stays quoted
  // because of its comma, and LOCATION, DESCRIPTION and STATUS are not carried over.
  EXPECT_EQ(*reply,
            "BEGIN:VCALENDAR\r\n"
            "METHOD:REPLY\r\n"
            "PRODID:-//Ostrel//ES\r\n"
            "VERSION:2.0\r\n"
            "BEGIN:VEVENT\r\n"
            "ATTENDEE;CN=\"Bo, B.\";PARTSTAT=ACCEPTED:mailto:Bo@Example.com\r\n"
            "DTEND:20240311T100000Z\r\n"
            "DTSTAMP:20240302T083000Z\r\n"
            "DTSTART:20240311T090000Z\r\n"
            "ORGANIZER;CN=Ana Pérez:mailto:ana@example.com\r\n"
            "SEQUENCE:2\r\n"
            "SUMMARY:Revisión\\, trimestral\r\n"
            "UID:abc123@google.com\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");
  // the reply reads back: libical accepts it and the attendee carries the answer
  std::string asRequest = base::ReplaceAll(*reply, "METHOD:REPLY", "METHOD:REQUEST");
  // Methods other than REQUEST are turned away in the Refusals test, hence the swapped METHOD line
  // before reading back.
  auto back = ParseInvitation(asRequest);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->UID, inv->UID);
  EXPECT_EQ(back->Title, inv->Title);
  EXPECT_TRUE(back->Start.Equal(inv->Start));
  EXPECT_EQ(back->Attendee({"bo@example.com"}).second, "ACCEPTED");

  // The answer must be given in upper case; unlike the PARTSTAT of a request, it is not folded.
  // Both failures come back as errors, with no reply text.
  EXPECT_EQ(inv->Reply("bo@example.com", "accepted").error().Text(), "respuesta no válida");
  EXPECT_EQ(inv->Reply("nobody@example.com", "DECLINED").error().Text(), "esta cuenta no figura entre los invitados");
}

// DTSTART names a zone that is no IANA name, and the mailto: prefix is in upper case. Both must be
// understood without being rewritten in the reply.
TEST(Invitation, OutlookWindowsZoneAndRecurrence) {
  auto inv = ParseInvitation(crlf(kOutlook));
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(inv->Organizer, "carla@example.org");
  EXPECT_EQ(inv->Title, "Reunión semanal");
  // 10:00 in Berlin summer time is 08:00 UTC
  EXPECT_EQ(inv->Start.Unix(), base::Time::Date(2024, 7, 15, 8, 0, 0, 0, nullptr).Unix());
  // July falls under the DAYLIGHT rule, +0200, so 2 * 3600 seconds. The STANDARD rule would give
  // 3600.
  EXPECT_EQ(inv->Start.Offset(), 7200);
  // Kept as the raw property value, without its TZID and without conversion to UTC.
  EXPECT_EQ(inv->Recurrence, "20240715T100000");
  auto reply = inv->Reply("dani@example.org", "TENTATIVE", base::Time::Unix(0));
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("ATTENDEE;CN=Dani;PARTSTAT=TENTATIVE:MAILTO:dani@example.org\r\n"), std::string::npos);
  // The zone parameter has to go back with the value, since 20240715T100000 alone would not tell
  // which instant of the series is answered.
  EXPECT_NE(reply->find("RECURRENCE-ID;TZID=W. Europe Standard Time:20240715T100000\r\n"), std::string::npos);
  // Searched in the whole reply: these parameters belong to the request and must not be echoed.
  EXPECT_EQ(reply->find("ROLE"), std::string::npos);
  EXPECT_EQ(reply->find("RSVP"), std::string::npos);
}

// Three ways to resolve a TZID: from the calendar's own VTIMEZONE, not at all, and by its IANA
// name with no VTIMEZONE present.
TEST(Invitation, ZoneOnlyInVTimezone) {
  const char* tz =
      "BEGIN:VTIMEZONE\nTZID:Customized Time Zone\nBEGIN:STANDARD\nDTSTART:16010101T000000\n"
      "TZOFFSETFROM:-0300\nTZOFFSETTO:-0300\nEND:STANDARD\nEND:VTIMEZONE\n";
  auto inv = ParseInvitation(calendar(
      "METHOD:REQUEST\n",
      "UID:u\nORGANIZER:mailto:o@example.com\nDTSTART;TZID=Customized Time Zone:20240101T100000\n", tz));
  ASSERT_TRUE(inv) << inv.error().Text();
  // 10:00 at -0300 is 13:00 UTC, an offset found nowhere but in the VTIMEZONE block.
  EXPECT_EQ(inv->Start.Unix(), base::Time::Date(2024, 1, 1, 13, 0, 0, 0, nullptr).Unix());
  // An unknown zone is an error of its own that quotes the name, rather than a silent fall back to
  // UTC or local time.
  auto unknown = ParseInvitation(
      calendar("METHOD:REQUEST\n", "UID:u\nORGANIZER:mailto:o@example.com\nDTSTART;TZID=Nowhere/Land:20240101T100000\n"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "zona horaria desconocida: \"Nowhere/Land\"");
  auto iana = ParseInvitation(calendar(
      "METHOD:REQUEST\n", "UID:u\nORGANIZER:mailto:o@example.com\nDTSTART;TZID=America/New_York:20240101T100000\n"));
  ASSERT_TRUE(iana);
  // January is standard time in New York, five hours behind UTC.
  EXPECT_EQ(iana->Start.Offset(), -5 * 3600);
}

// Values without a zone are read in the local zone of the machine. The expected times are built
// with Zone::Local() too, so the test holds wherever it runs.
TEST(Invitation, AllDayAndFloating) {
  auto day = ParseInvitation(calendar(
      "METHOD:request\n", "UID:u\nORGANIZER:mailto:o@example.com\nDTSTART;VALUE=DATE:20240704\nDTEND;VALUE=DATE:20240705\n"));
  ASSERT_TRUE(day) << day.error().Text();
  EXPECT_TRUE(day->AllDay);
  base::Time midnight = base::Time::Date(2024, 7, 4, 0, 0, 0, 0, base::Zone::Local());
  EXPECT_TRUE(day->Start.Equal(midnight));
  // Neither Z nor TZID makes the time floating. The event also lacks DTEND and SEQUENCE, which
  // must give a zero End and sequence 0, not a refusal.
  auto floating = ParseInvitation(calendar("METHOD:REQUEST\n", "UID:u\nORGANIZER:mailto:o@example.com\nDTSTART:20240101T100000\n"));
  ASSERT_TRUE(floating);
  EXPECT_TRUE(floating->Start.Equal(base::Time::Date(2024, 1, 1, 10, 0, 0, 0, base::Zone::Local())));
  EXPECT_TRUE(floating->End.IsZero());
  EXPECT_EQ(floating->Sequence, 0);
}

// The errors fall in three groups: a method that is not a request, a calendar that reads well but
// has no usable event, and text that cannot be read as a calendar. A bad DTSTART costs the event,
// while a line without a colon costs the whole calendar.
TEST(Invitation, Refusals) {
  struct Case {
    const char* name;
    std::string data;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {"publish", calendar("METHOD:PUBLISH\n", kEvent), "no es una invitación"},
      {"cancel", calendar("METHOD:CANCEL\n", kEvent), "no es una invitación"},
      {"no method", calendar("", kEvent), "no es una invitación"},
      {"no uid", calendar("METHOD:REQUEST\n", "ORGANIZER:mailto:o@example.com\nDTSTART:20240101T100000Z\n"),
       "invitación sin evento válido"},
      {"no organizer", calendar("METHOD:REQUEST\n", "UID:u\nDTSTART:20240101T100000Z\n"), "invitación sin evento válido"},
      {"two organizers in one value",
       calendar("METHOD:REQUEST\n", "UID:u\nORGANIZER:mailto:a@example.com, b@example.com\nDTSTART:20240101T100000Z\n"),
       "invitación sin evento válido"},
      {"not a calendar", "hello world", "calendario ilegible"},
      {"unterminated", crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:u\n"), "calendario ilegible"},
      {"garbage line", calendar("METHOD:REQUEST\n", std::string(kEvent) + "garbage line\n"), "calendario ilegible"},
      {"bad dtstart drops the event", calendar("METHOD:REQUEST\n", "UID:u\nORGANIZER:mailto:o@x.com\nDTSTART:nope\n"),
       "invitación sin evento válido"},
      {"lower-case method accepted", calendar("METHOD:request\n", kEvent), nullptr},
  };
  for (const auto& c : cases) {
    auto inv = ParseInvitation(c.data);
    if (!c.err) {
      EXPECT_TRUE(inv) << c.name << ": " << inv.error().Text();
      // Accepted cases stop here, as the checks below read error().
      continue;
    }
    ASSERT_FALSE(inv) << c.name;
    // Compares just the opening of the message, as long as the expected text, so detail may follow
    // it.
    EXPECT_EQ(inv.error().Text().substr(0, std::string_view(c.err).size()), c.err) << c.name;
  }
}

// The first event has two addresses in one ORGANIZER value and is passed over without failing the
// calendar. The VTIMEZONE ahead of it must not be taken for an event either.
TEST(Invitation, SkipsEventsUntilOneQualifies) {
  std::string two = crlf(
      "BEGIN:VCALENDAR\nPRODID:x\nVERSION:2.0\nMETHOD:REQUEST\n"
      "BEGIN:VTIMEZONE\nTZID:Europe/Madrid\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\n"
      "TZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VEVENT\nUID:first\nORGANIZER:mailto:a@example.com, b@example.com\nDTSTART:20240101T100000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:second\nORGANIZER:mailto:c@example.com\nDTSTART:20240101T100000Z\nEND:VEVENT\n"
      "END:VCALENDAR\n");
  auto inv = ParseInvitation(two);
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(inv->UID, "second");
}

TEST(Invitation, SizeLimit) {
  std::string base = calendar("METHOD:REQUEST\n", kEvent);
  std::string pad = "X-PAD:";
  // Cuts off the closing line, 15 bytes with its CRLF, so that the padding can go inside the
  // calendar and keep it well formed.
  std::string exact = base.substr(0, base.size() - std::string("END:VCALENDAR\r\n").size());
  // What remains for the filler after the closing line, the "X-PAD:" prefix and the two bytes of
  // the CRLF ending the padding line.
  size_t room = 262144 - exact.size() - std::string("END:VCALENDAR\r\n").size() - pad.size() - 2;
  exact += pad + std::string(room, 'a') + "\r\nEND:VCALENDAR\r\n";
  ASSERT_EQ(exact.size(), 262144u);
  EXPECT_TRUE(ParseInvitation(exact));
  // One blank more makes 262145 bytes, so the limit itself is still accepted and the next byte is
  // not.
  std::string over = exact + " ";
  EXPECT_EQ(ParseInvitation(over).error().Text(), "calendario demasiado grande");
}

// Starts from the smallest accepted pair of lists and breaks one rule at a time: PRODID missing,
// DTSTAMP missing, DTEND together with DURATION, and a line break inside a value.
TEST(Invitation, WriterChecks) {
  std::vector<CalendarProperty> cal = {{"PRODID", {}, "p"}, {"VERSION", {}, "2.0"}};
  std::vector<CalendarProperty> ev = {{"UID", {}, "u"}, {"DTSTAMP", {}, "20240101T000000Z"}};
  EXPECT_TRUE(writeCalendar(cal, ev));
  EXPECT_FALSE(writeCalendar({{"VERSION", {}, "2.0"}}, ev));
  EXPECT_FALSE(writeCalendar(cal, {{"UID", {}, "u"}}));
  auto both = ev;
  both.push_back({"DTEND", {}, "20240101T010000Z"});
  both.push_back({"DURATION", {}, "PT1H"});
  EXPECT_FALSE(writeCalendar(cal, both));
  // If the CRLF went out as it stands, the rest of the value would become an ATTENDEE line of its
  // own.
  auto forged = ev;
  forged.push_back({"SUMMARY", {}, "x\r\nATTENDEE:mailto:evil@example.com"});
  EXPECT_FALSE(writeCalendar(cal, forged));
}

TEST(Invitation, InParsedMessage) {
  std::string ics = calendar("METHOD:REQUEST\n", kEvent);
  // ics is already CRLF from calendar(), so crlf() wraps just the text around it.
  auto p = Parse(crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhola\n--b\n"
                      "Content-Type: text/calendar; method=REQUEST\n\n") +
                 ics + "\r\n--b--\r\n");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Invitations.size(), 1u);
  EXPECT_EQ(p->Invitations[0].UID, "u1");
  // The calendar is read as an invitation and still listed as a part; the plain text went to the
  // body.
  ASSERT_EQ(p->Parts.size(), 1u);
  EXPECT_EQ(p->Parts[0].ContentType, "text/calendar");
}

}  // namespace
}  // namespace ostrel::mime
