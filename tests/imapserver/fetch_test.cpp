// FETCH parsing and answers, and the extraction of sections, envelopes and
// body structures from raw messages.
#include <gmock/gmock.h>

#include <functional>

#include "harness.h"
#include "imapserver/extract.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The header with its empty line is 145 bytes and the body 13, 158 in all. These numbers recur in
// the expected answers, so a change here must be carried through to them. The Subject holds raw
// UTF-8 on purpose. It must stay an array, because the cases use sizeof, less one for the closing
// NUL.
const char kSimple[] =
    "From: Ann Example <ann@example.com>\r\n"
    "To: bob@example.org\r\n"
    "Subject: Caf\xc3\xa9\r\n"
    "Date: Tue, 05 Mar 2024 10:30:00 +0100\r\n"
    "Message-Id: <m1@example.com>\r\n"
    "\r\n"
    "Hello there\r\n";

// Part 1 is a text and part 2 a whole message, whose own alternatives are parts 2.1 and 2.2. The
// line break before a boundary belongs to the boundary, so "first part" counts 10 bytes, not 12.
const char kNested[] =
    "From: ann@example.com\r\n"
    "Subject: nested\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "first part\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: multipart/alternative; boundary=in\r\n"
    "\r\n"
    "--in\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "alt one\r\n"
    "--in\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>alt two</p>\r\n"
    "--in--\r\n"
    "\r\n"
    "--outer--\r\n";

// An empty part list means the message itself. Field lists and partial ranges are left unset, and
// the cases that need them fill them in afterwards.
imap::FetchItemBodySection sec(std::vector<int> part, std::string spec = "") {
  imap::FetchItemBodySection s;
  s.Part = std::move(part);
  s.Specifier = std::move(spec);
  return s;
}

TEST(Extract, BodySections) {
  struct Case {
    const char* msg;
    imap::FetchItemBodySection s;
    std::string want;
  };
  auto fields = sec({}, "HEADER");
  // Names match in any case, and the fields come back in message order: From precedes Subject
  // although it is asked for second.
  fields.HeaderFields = {"SUBJECT", "from"};
  auto none = sec({}, "HEADER");
  // When no field matches, the closing empty line is still returned.
  none.HeaderFields = {"X-Nothing"};
  auto notFields = sec({}, "HEADER");
  // From is the one field not named here, so it alone remains.
  notFields.HeaderFieldsNot = {"subject", "date", "message-id", "to"};
  auto partial = sec({});
  // Offset first, then size: ten bytes from the start are "From: Ann ", with the space.
  partial.Partial = imap::SectionPartial{0, 10};
  auto past = sec({});
  // The offset is 158, just behind the last byte. That yields an empty string and no error.
  past.Partial = imap::SectionPartial{static_cast<int64_t>(sizeof kSimple - 1), 10};
  // In a message that is not multipart, part 1 is the body and its MIME header is the message's
  // own header, so that row expects 158 - 13 = 145 bytes. A part that does not exist gives an
  // empty string.
  for (const Case& k : std::vector<Case>{
           {kSimple, sec({1}), "Hello there\r\n"},
           {kSimple, sec({1}, "MIME"), std::string(kSimple, sizeof kSimple - 1 - 13)},
           {kSimple, sec({2}), ""},
           {kSimple, fields, "From: Ann Example <ann@example.com>\r\nSubject: Caf\xc3\xa9\r\n\r\n"},
           {kSimple, none, "\r\n"},
           {kSimple, notFields, "From: Ann Example <ann@example.com>\r\n\r\n"},
           {kSimple, partial, "From: Ann "},
           {kSimple, past, ""},
           {kNested, sec({1}), "first part"},
           {kNested, sec({2}, "HEADER"), "Subject: inner\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n"},
           {kNested, sec({2, 1}), "alt one"},
           {kNested, sec({2, 2}, "MIME"), "Content-Type: text/html\r\n\r\n"},
           {kNested, sec({3}), ""},
           // Part 1 of a single part is only the part itself.
           {kSimple, sec({1, 1}), ""},
           {kNested, sec({1, 1}), ""},
       }) {
    EXPECT_EQ(ExtractBodySection(k.msg, k.s), k.want) << k.msg << " " << k.s.Specifier;
  }
  // A message part without a specifier is the complete inner message, header included; TEXT is
  // what follows its first empty line, hence the 4 bytes added for CR LF CR LF.
  std::string inner = ExtractBodySection(kNested, sec({2}));
  EXPECT_EQ(inner.substr(0, 15), "Subject: inner\r");
  EXPECT_EQ(ExtractBodySection(kNested, sec({2}, "TEXT")), inner.substr(inner.find("\r\n\r\n") + 4));
}

// The header block runs to the first empty line whatever it holds, so that
// HEADER and TEXT always put together give back the stored bytes.
TEST(Extract, HeaderRunsToTheEmptyLine) {
  // The first line is no field, since a field name cannot hold spaces, yet the header must go on
  // past it.
  const std::string mbox = "From ann@example.com Tue Mar  5 10:30:00 2024\r\nSubject: after\r\n\r\nbody\r\n";
  // Here the odd line stands between fields. The Content-Type after it must still count, or the
  // message would not be seen as multipart.
  const std::string stray =
      "Subject: stray\r\nnot a field\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n\r\none\r\n--b--\r\n";
  for (const std::string& m : std::vector<std::string>{
           mbox, stray, "Subject: lf only\n\nbody\n", "Subject: no body\r\n", "\r\nno header\r\n",
           std::string(kNested)}) {
    auto header = ExtractBodySection(m, sec({}, "HEADER"));
    EXPECT_EQ(ExtractBodySection(m, sec({})), m);
    // The message without a body has no empty line to split at, so it is held only to the check on
    // the whole message above.
    if (m.find("no body") == std::string::npos) { EXPECT_EQ(header + ExtractBodySection(m, sec({}, "TEXT")), m) << m; }
  }
  EXPECT_EQ(ExtractBodySection(mbox, sec({}, "TEXT")), "body\r\n");
  EXPECT_EQ(ExtractEnvelope(ReadEntity(mbox)).Subject, "after");
  auto fields = sec({}, "HEADER");
  // Leaving out fields by name takes away Subject alone; the line that is no field has no name to
  // match and stays.
  fields.HeaderFieldsNot = {"Subject"};
  EXPECT_EQ(ExtractBodySection(stray, fields),
            "not a field\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n");
  auto bs = ExtractBodyStructure(stray);
  ASSERT_TRUE(bs.Multi() != nullptr);
  EXPECT_EQ(bs.Multi()->Subtype, "mixed");
}

TEST(Extract, BinarySections) {
  // Part 1 tests both conversions, transfer encoding and character set. Part 2 names an encoding
  // that the server does not know.
  const char* b64 =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n"
      "Content-Type: text/plain; charset=ISO-8859-1\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "Q2Fm6Q==\r\n"
      "--b\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: x-uuencode\r\n\r\n"
      "begin\r\n"
      "--b--\r\n";
  imap::FetchItemBinarySection one;
  one.Part = {1};
  // Eight base64 characters with two pads hold four bytes; the result has five, because the last
  // letter takes two bytes once ISO-8859-1 has become UTF-8.
  EXPECT_EQ(ExtractBinarySection(b64, one), "Caf\xc3\xa9");
  imap::FetchItemBinarySection two;
  two.Part = {2};
  // Content that cannot be decoded comes back empty, not as its encoded bytes.
  EXPECT_EQ(ExtractBinarySection(b64, two), "");
}

TEST(Extract, EnvelopeAndStructure) {
  auto env = ExtractEnvelope(ReadEntity(kSimple));
  EXPECT_EQ(env.Subject, "Caf\xc3\xa9");
  ASSERT_EQ(env.From.size(), 1u);
  EXPECT_EQ(env.From[0].Name, "Ann Example");
  EXPECT_EQ(env.From[0].Mailbox, "ann");
  EXPECT_EQ(env.From[0].Host, "example.com");
  // MessageID is the bare identifier; MessageIDText, tested further down, keeps the angle
  // brackets.
  EXPECT_EQ(env.MessageID, "m1@example.com");
  // Extraction does not fill in a missing Sender. In the FETCH answer the From address stands in
  // its place, so that step happens later.
  EXPECT_TRUE(env.Sender.empty());

  // As Dovecot shows them: a local part alone gets a stand-in host, and a
  // repeated address field adds its addresses.
  auto noAt = ExtractEnvelope(
      ReadEntity("From: Ann <ann>\r\nTo: a@x.org\r\nCc: c@z.org\r\nTo: b@y.org, undisclosed\r\nCc: d@w.org\r\n\r\n"));
  EXPECT_EQ(noAt.From, (std::vector<imap::Address>{{"Ann", "ann", "MISSING_DOMAIN"}}));
  // Both To fields end up in one list in the order they appear, although a Cc field stands between
  // them.
  EXPECT_EQ(noAt.To, (std::vector<imap::Address>{{"", "a", "x.org"}, {"", "b", "y.org"}, {"", "undisclosed", "MISSING_DOMAIN"}}));
  EXPECT_EQ(noAt.Cc, (std::vector<imap::Address>{{"", "c", "z.org"}, {"", "d", "w.org"}}));

  // Without a Content-Type the part counts as text/plain, and no charset is made up for it.
  auto bs = ExtractBodyStructure("Subject: x\r\n\r\nline\r\n");
  const auto* plain = bs.Single();
  ASSERT_TRUE(plain != nullptr);
  EXPECT_EQ(plain->Type, "text");
  EXPECT_EQ(plain->Subtype, "plain");
  EXPECT_TRUE(plain->Params.empty());

  auto nested = ExtractBodyStructure(kNested);
  const auto* multi = nested.Multi();
  ASSERT_TRUE(multi != nullptr);
  ASSERT_EQ(multi->Children.size(), 2u);
  // Single and Multi give null for the other kind, so each result is checked before it is used.
  const auto* msg = multi->Children[1].Single();
  ASSERT_TRUE(msg && msg->MessageRFC822);
  EXPECT_EQ(msg->MessageRFC822->BodyStructure->Multi()->Subtype, "alternative");

  auto lang = ExtractBodyStructure("Content-Language: en, de\r\n\r\nx");
  const auto* single = lang.Single();
  ASSERT_TRUE(single != nullptr && single->Extended.has_value());
  // The value is split at the comma and the space after it is dropped.
  EXPECT_THAT(single->Extended->Language, ElementsAre("en", "de"));
}

// Subject, date and Message-ID travel as the fields' own text, for the
// client to decode; groups stay groups.
TEST(Extract, EnvelopePassesTextsThrough) {
  struct Case {
    std::string field;
    // Picks the envelope text that the row is about, so that one loop can test three fields.
    std::function<std::string(const imap::Envelope&)> got;
    std::string want;
  };
  auto subject = [](const imap::Envelope& e) { return e.Subject; };
  auto date = [](const imap::Envelope& e) { return e.DateText; };
  auto id = [](const imap::Envelope& e) { return e.MessageIDText; };
  // Raw bytes, encoded words and dates that cannot be parsed all pass unchanged. Unfolding takes
  // away just the line break: "folded", CR LF, two spaces and "line" become "folded  line" with
  // both spaces.
  for (const Case& k : std::vector<Case>{
           {"Subject: Caf\xe9 cr\xe8me", subject, "Caf\xe9 cr\xe8me"},
           {"Subject: =?utf-8?q?Caf=C3?= =?utf-8?q?=A9?=", subject, "=?utf-8?q?Caf=C3?= =?utf-8?q?=A9?="},
           {"Subject: folded\r\n  line", subject, "folded  line"},
           {"Date: Tue, 05 Mar 2024 10:30:00 -0000", date, "Tue, 05 Mar 2024 10:30:00 -0000"},
           {"Date: the day after tomorrow", date, "the day after tomorrow"},
           {"Message-ID: not an id", id, "not an id"},
           {"Message-ID: <m1@example.com>", id, "<m1@example.com>"},
       }) {
    EXPECT_EQ(k.got(ExtractEnvelope(ReadEntity(k.field + "\r\n\r\n"))), k.want) << k.field;
  }

  auto env = ExtractEnvelope(ReadEntity(
      "To: undisclosed-recipients:;\r\n"
      "Cc: ann@example.com, \"The Team\": b@example.org, Caf\xc3\xa9 <c@example.org>; d@example.net\r\n\r\n"));
  using A = imap::Address;
  // A group opens with an entry that has a name in the mailbox place but no host, and closes with
  // an entirely empty one. An empty group is just these two.
  EXPECT_THAT(env.To, ElementsAre(A{"", "undisclosed-recipients", ""}, A{}));
  // Ann stands before the group and d after it, so the markers must sit at the right places among
  // the six entries. Unlike the Subject, a display name with raw UTF-8 is turned into an encoded
  // word.
  EXPECT_THAT(env.Cc, ElementsAre(A{"", "ann", "example.com"}, A{"", "The Team", ""}, A{"", "b", "example.org"},
                                  A{"=?utf-8?q?Caf=C3=A9?=", "c", "example.org"}, A{}, A{"", "d", "example.net"}));
}

// A digest's parts without Content-Type are messages, however deep the
// digest sits.
TEST(Extract, DigestPartsAreMessages) {
  // The part in the digest starts with an empty line, so its own header is empty and its type
  // comes from the digest. The Subject line already belongs to the message inside.
  const char* digest =
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\n"
      "Content-Type: multipart/digest; boundary=d\r\n\r\n"
      "--d\r\n"
      "\r\n"
      "Subject: one\r\n\r\nfirst body\r\n"
      "--d--\r\n"
      "--m--\r\n";
  // The path 1.1 goes through the digest to the message, and 1.1.1 on to that message's body. MIME
  // asks for the part's own header, which is just the empty line, while HEADER asks for that of
  // the message.
  for (const auto& [s, want] : std::vector<std::pair<imap::FetchItemBodySection, std::string>>{
           {sec({1, 1}), "Subject: one\r\n\r\nfirst body"},
           {sec({1, 1}, "HEADER"), "Subject: one\r\n\r\n"},
           {sec({1, 1}, "TEXT"), "first body"},
           {sec({1, 1}, "MIME"), "\r\n"},
           {sec({1, 1, 1}), "first body"},
       }) {
    EXPECT_EQ(ExtractBodySection(digest, s), want) << s.Specifier;
  }
  auto bs = ExtractBodyStructure(digest);
  const auto* mixed = bs.Multi();
  ASSERT_TRUE(mixed != nullptr && !mixed->Children.empty());
  const auto* inDigest = mixed->Children[0].Multi();
  ASSERT_TRUE(inDigest != nullptr && !inDigest->Children.empty());
  const auto* first = inDigest->Children[0].Single();
  ASSERT_TRUE(first != nullptr && first->MessageRFC822);
  // The type is reported although the part does not state it, and the inner message is parsed for
  // its envelope.
  EXPECT_EQ(first->Type + "/" + first->Subtype, "message/rfc822");
  EXPECT_EQ(first->MessageRFC822->Envelope->Subject, "one");
}

// Gives each test a fresh server and a logged-in client with INBOX selected. Message 1 is unread
// and message 2 seen, with UIDs 1 and 2.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Deliver("INBOX", kSimple);
    s.Deliver("INBOX", kNested, {"\\Seen"});
    c.Login();
    c.Cmd("SELECT INBOX");
  }
  TestServer s;
  // Must stay below s: the port is known once the server has been built, and members are destroyed
  // in reverse, so the client goes before the server.
  Client c{s.Port()};
};

TEST_F(Fetch, ItemTable) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  // The rows share one connection and one mailbox. Body reads of message 1 use PEEK, because the
  // last row expects it to be without flags still. UID is in each answer, asked for or not. The 60
  // bytes of the field list are 37 for From, 21 for To and 2 for the empty line.
  for (const Case& k : std::vector<Case>{
           {"FETCH 1 (ALL)", {"a BAD [CLIENTBUG] FETCH macros are not allowed in a list"}},
           {"FETCH 1 FAST",
            {"* 1 FETCH (UID 1 FLAGS () INTERNALDATE \" 5-Mar-2024 10:30:00 +0100\" RFC822.SIZE 158)",
             "a OK FETCH completed"}},
           {"FETCH 1 BODY[1.X]", {"a BAD [CLIENTBUG] unknown body section specifier"}},
           {"FETCH 1 BODY[1.]", {"a BAD [CLIENTBUG] Syntax error: expected atom, got \"]\""}},
           {"FETCH 1 BODY[]<5>", {"a BAD [CLIENTBUG] Syntax error: expected '.', got \">\""}},
           {"FETCH 1 BINARY.SIZE[1]<0.10>", {"a BAD [CLIENTBUG] Syntax error: expected CRLF, got \"<\""}},
           {"FETCH 1 FROB", {"a BAD [CLIENTBUG] Unknown FETCH data item"}},
           {"FETCH 1 ()", {"* 1 FETCH (UID 1)", "a OK FETCH completed"}},
           {"fetch 1 body.peek[header.fields (from to)]",
            {"* 1 FETCH (UID 1 BODY[HEADER.FIELDS (\"from\" \"to\")] {60}\r\nFrom: Ann Example "
             "<ann@example.com>\r\nTo: bob@example.org\r\n\r\n)",
             "a OK FETCH completed"}},
           {"FETCH 1 BODY.PEEK[1.MIME]<0.4>", {"* 1 FETCH (UID 1 BODY[1.MIME]<0> {4}\r\nFrom)", "a OK FETCH completed"}},
           {"FETCH 1 (RFC822.HEADER BODY.PEEK[TEXT])",
            {"* 1 FETCH (UID 1 RFC822.HEADER {145}\r\n" + std::string(kSimple, 145) +
                 " BODY[TEXT] {13}\r\nHello there\r\n)",
             "a OK FETCH completed"}},
           {"FETCH 2 BINARY.PEEK[1]<0.5>", {"* 2 FETCH (UID 2 BINARY[1] ~{5}\r\nfirst)", "a OK FETCH completed"}},
           {"FETCH 2 BINARY.SIZE[1]", {"* 2 FETCH (UID 2 BINARY.SIZE[1] 10)", "a OK FETCH completed"}},
           {"FETCH 1 ENVELOPE",
            {"* 1 FETCH (UID 1 ENVELOPE (\"Tue, 05 Mar 2024 10:30:00 +0100\" {5}\r\nCaf\xc3\xa9 "
             "((\"Ann Example\" NIL \"ann\" \"example.com\")) ((\"Ann Example\" NIL \"ann\" \"example.com\")) "
             "((\"Ann Example\" NIL \"ann\" \"example.com\")) ((NIL NIL \"bob\" \"example.org\")) NIL NIL NIL "
             "\"<m1@example.com>\"))",
             "a OK FETCH completed"}},
           {"FETCH 1 (BODY BODYSTRUCTURE)",
            {"* 1 FETCH (UID 1 BODY (\"text\" \"plain\" NIL NIL NIL \"7bit\" 13 1) BODYSTRUCTURE (\"text\" \"plain\" "
             "NIL NIL NIL \"7bit\" 13 1 NIL NIL NIL NIL))",
             "a OK FETCH completed"}},
           {"UID FETCH 1:* FLAGS",
            {"* 1 FETCH (UID 1 FLAGS ())", "* 2 FETCH (UID 2 FLAGS (\\Seen))", "a OK UID FETCH completed"}},
       }) {
    EXPECT_EQ(c.Cmd(k.line), k.want) << k.line;
  }
}

// A message whose header holds a line that is no field is served as
// stored, and found by its fields all the same.
TEST(FetchStored, StrayHeaderLines) {
  TestServer s;
  const std::string raw = "From ann@example.com Tue Mar  5 10:30:00 2024\r\nSubject: kept\r\nX-Tag: blue\r\n\r\nbody\r\n";
  s.Deliver("INBOX", raw);
  Client c(s.Port());
  c.Login();
  c.Cmd("SELECT INBOX");
  // The size and the literal must both equal the stored length; a header that was parsed and
  // written anew could differ.
  std::string n = std::to_string(raw.size());
  EXPECT_THAT(c.Cmd("FETCH 1 (RFC822.SIZE BODY.PEEK[])"),
              ElementsAre("* 1 FETCH (UID 1 RFC822.SIZE " + n + " BODY[] {" + n + "}\r\n" + raw + ")",
                          "a OK FETCH completed"));
  // RFC822 marks the message as seen, which BODY.PEEK[] above did not, so a second line reports
  // the new flag.
  EXPECT_THAT(c.Cmd("FETCH 1 RFC822"), ElementsAre("* 1 FETCH (UID 1 RFC822 {" + n + "}\r\n" + raw + ")",
                                                   "* 1 FETCH (UID 1 FLAGS (\\Seen))", "a OK FETCH completed"));
  // Both keys must match, and both fields stand behind the line that is no field.
  EXPECT_THAT(c.Cmd("SEARCH HEADER X-Tag blue SUBJECT kept"), ElementsAre("* SEARCH 1", "a OK SEARCH completed"));
}

TEST(FetchStored, EnvelopeAsWritten) {
  TestServer s;
  s.Deliver("INBOX",
            "Date: someday\r\nSubject: =?utf-8?q?Caf=C3?= =?utf-8?q?=A9?=\r\nFrom: ann@example.com\r\n"
            "To: undisclosed-recipients:;\r\nMessage-ID: no-brackets@example.com\r\n\r\nx\r\n");
  Client c(s.Port());
  c.Login();
  c.Cmd("SELECT INBOX");
  // Plain ASCII texts go out quoted, where the raw UTF-8 Subject of kSimple needs a literal. The
  // empty group becomes its two marker entries, the second all NIL.
  EXPECT_THAT(c.Cmd("FETCH 1 ENVELOPE"),
              ElementsAre("* 1 FETCH (UID 1 ENVELOPE (\"someday\" \"=?utf-8?q?Caf=C3?= =?utf-8?q?=A9?=\" "
                          "((NIL NIL \"ann\" \"example.com\")) ((NIL NIL \"ann\" \"example.com\")) "
                          "((NIL NIL \"ann\" \"example.com\")) ((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL NIL "
                          "NIL)) NIL NIL NIL \"no-brackets@example.com\"))",
                          "a OK FETCH completed"));
}

TEST_F(Fetch, BodyMarksSeenPeekDoesNot) {
  c.Cmd("FETCH 1 BODY.PEEK[]");
  c.Cmd("FETCH 1 BINARY[1]");
  EXPECT_THAT(c.Cmd("FETCH 1 FLAGS"), ElementsAre("* 1 FETCH (UID 1 FLAGS ())", "a OK FETCH completed"));
  // The seen flag comes back once more through the poll after the command.
  EXPECT_THAT(c.Cmd("FETCH 1 BODY[1]"),
              ElementsAre("* 1 FETCH (UID 1 BODY[1] {13}\r\nHello there\r\n)", "* 1 FETCH (UID 1 FLAGS (\\Seen))",
                          "a OK FETCH completed"));
}

TEST_F(Fetch, NestedStructure) {
  auto lines = c.Cmd("FETCH 2 BODYSTRUCTURE");
  // Ten bytes and zero lines: the text has no line break of its own, since the one before the
  // boundary is not counted. The body of kSimple, which ends in CR LF, has 13 bytes and one line.
  EXPECT_THAT(lines[0], HasSubstr("(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 10 0 NIL NIL NIL NIL)"));
  EXPECT_THAT(lines[0], HasSubstr("\"alternative\" (\"boundary\" \"in\") NIL NIL NIL)"));
  // The last two parentheses close the structure and then the FETCH answer, so nothing follows the
  // outer multipart.
  EXPECT_THAT(lines[0], HasSubstr("\"mixed\" (\"boundary\" \"outer\") NIL NIL NIL))"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing
