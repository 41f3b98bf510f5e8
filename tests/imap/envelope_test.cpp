/*
 * Checks ReadEnvelope and WriteEnvelope against each other and against fixed texts. Wire supplies
 * a decoder over a string, and Written returns what a callback sends to an Encoder. The ten fields
 * stand in a fixed order: date, subject, from, sender, reply-to, to, cc, bcc, in-reply-to,
 * message-id. The reader is lenient about what a field says but strict about the shape of the
 * list, and the round-trip cases show that a record survives being written and read again.
 */
#include "imap/envelope.h"

#include <gtest/gtest.h>

#include "wire.h"

namespace ostrel::imap {
namespace {

using testing::DecodeWords;
using testing::QWord;
using testing::Wire;
using testing::Written;

TEST(Envelope, Read) {
  Wire w(R"(("Fri, 7 Mar 2025 09:07:03 +0100" "=?utf-8?q?Caf=C3=A9?= =?utf-8?q?_ol=C3=A9?=" )"
         R"((("Ana" NIL "ana" "example.org")) NIL NIL ()"
         R"(("Bob" NIL "bob" "example.com")("Cy" NIL "cy" "example.com")) )"
         R"(((NIL NIL "team" NIL) (NIL NIL "dee" "x.org") (NIL NIL NIL NIL)) NIL )"
         R"("<a@x> <b@y> junk <c@z>" "<id1@host>"))");
  auto env = ReadEnvelope(w.dec, DecodeWords);
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->Date.Year(), 2025);
  // The space between two adjacent encoded words is dropped; the one in the result comes from the
  // underscore that opens the second word.
  EXPECT_EQ(env->Subject, "Café olé");
  ASSERT_EQ(env->From.size(), 1u);
  EXPECT_EQ(env->From[0].Name, "Ana");
  EXPECT_EQ(env->From[0].Addr(), "ana@example.org");
  // NIL leaves the sender empty on reading. Filling it from From is the writer's work.
  EXPECT_TRUE(env->Sender.empty());
  EXPECT_EQ(env->To.size(), 2u);  // no space between the addresses
  ASSERT_EQ(env->Cc.size(), 3u);  // a group with spaces between its members
  // A group opens with an address that has a mailbox ("team") but no host, and closes with one
  // whose four parts are all NIL. Both markers count as entries, hence three for a single member.
  EXPECT_TRUE(env->Cc[0].IsGroupStart());
  EXPECT_TRUE(env->Cc[2].IsGroupEnd());
  // The identifiers up to the first malformed word.
  EXPECT_EQ(env->InReplyTo, (std::vector<std::string>{"a@x", "b@y"}));
  EXPECT_EQ(env->MessageID, "id1@host");
}

TEST(Envelope, LenientValuesAndErrors) {
  // A date that does not parse, a message-id without brackets, NIL everywhere.
  Wire w(R"(("not a date" NIL NIL NIL NIL NIL NIL NIL NIL "id@host"))");
  auto env = ReadEnvelope(w.dec, nullptr);
  ASSERT_TRUE(env) << env.error().Text();
  // Bad content in a well-formed string is no error: the date stays zero and the identifier empty,
  // and reading goes on.
  EXPECT_TRUE(env->Date.IsZero());
  EXPECT_EQ(env->MessageID, "");
  EXPECT_TRUE(env->InReplyTo.empty());

  // Shape errors, in order: an address with three parts instead of four, nine fields instead of
  // ten, an atom in the sixth place where a list or NIL belongs, and a list that is not closed.
  struct Case {
    std::string wire, want;
  } bad[] = {
      {R"((NIL NIL (("a" NIL "b")) NIL NIL NIL NIL NIL NIL NIL))", "in env-from: in address: "},
      {R"((NIL NIL NIL NIL NIL NIL NIL NIL NIL))", "imapwire: "},
      {R"((NIL NIL NIL NIL NIL FOO NIL NIL NIL NIL))", "in env-to: "},
      {R"((NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)", "EOF"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.wire);
    Wire b(c.wire);
    auto e = ReadEnvelope(b.dec, nullptr);
    ASSERT_FALSE(e);
    // Looks for a fragment, since the message is a chain of contexts, such as env-from and then
    // address, ahead of the actual cause.
    EXPECT_NE(e.error().Text().find(c.want), std::string::npos) << e.error().Text();
  }
}

// Read, written, read again: the same record. Canonical texts also come out
// of the writer as they went in.
TEST(Envelope, RoundTrip) {
  // Repeated for from, sender and reply-to in the cases below. The writer fills an empty sender or
  // reply-to from From, so leaving them NIL beside a From would make the second record differ from
  // the first.
  const std::string ana = R"((("Ana" NIL "ana" "example.org")))";
  struct Case {
    const char* name;
    std::string wire;
    // True where the writer must reproduce the input byte for byte. The other cases have to agree
    // as records alone, for instance after a malformed identifier was dropped.
    bool canonical;
  } cases[] = {
      {"every field",
       R"(("Fri, 07 Mar 2025 09:07:03 +0100" "Hola" )" + ana + " " + ana + " " + ana +
           R"( (("Bob" NIL "bob" "example.com")("Cy" NIL "cy" "example.com")) (("Dee" NIL "dee" "x.org")) )"
           R"(((NIL NIL "eve" "y.org")) "<a@x> <b@y>" "<id1@host>"))",
       true},
      {"all NIL", "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)", true},
      {"a group",
       R"((NIL NIL NIL NIL NIL ((NIL NIL "team" NIL)(NIL NIL "dee" "x.org")(NIL NIL NIL NIL)) NIL NIL NIL NIL))", true},
      {"quotes and backslashes", "(NIL \"a \\\"b\\\" \\\\c\" " + ana + " " + ana + " " + ana + " NIL NIL NIL NIL NIL)",
       true},
      {"a literal with a line break",
       "(NIL {9}\r\na \"b\"\r\n\\c " + ana + " " + ana + " " + ana + " NIL NIL NIL NIL NIL)", false},
      {"encoded words",
       R"((NIL "=?utf-8?q?Caf=C3=A9?=" (("=?utf-8?q?Jos=C3=A9?=" NIL "jose" "example.es")) )"
       R"((("=?utf-8?q?Jos=C3=A9?=" NIL "jose" "example.es")) (("=?utf-8?q?Jos=C3=A9?=" NIL "jose" "example.es")) )"
       R"(NIL NIL NIL NIL NIL))",
       true},
      {"lenient forms",
       R"(("junk" "s" (("A" "adl" "a" "b") ("C" NIL "c" "d")) (("A" NIL "a" "b")) (("A" NIL "a" "b")) NIL NIL NIL )"
       R"("<x@y> bad <z@w>" "id"))",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w1(c.wire);
    auto first = ReadEnvelope(w1.dec, DecodeWords);
    ASSERT_TRUE(first) << first.error().Text();
    // QWord undoes what DecodeWords did on reading, so the encoded-word case can come out as it
    // went in.
    std::string text = Written([&](Encoder& enc) { WriteEnvelope(enc, *first, QWord); });
    if (c.canonical) {
      EXPECT_EQ(text, c.wire);
    }
    Wire w2(text);
    auto second = ReadEnvelope(w2.dec, DecodeWords);
    ASSERT_TRUE(second) << second.error().Text() << " in " << text;
    // Compares whole records, so a field lost or altered by the writer shows up even where the
    // texts may differ.
    EXPECT_EQ(*second, *first) << text;
  }
}

TEST(Envelope, WriterFillsSenderAndReplyTo) {
  Envelope e;
  e.From = {{"Ana", "ana", "example.org"}};
  // An empty name goes out as NIL, not as "".
  e.To = {{"", "bob", "example.com"}};
  e.Subject = "Año";
  // From appears three times, for itself, sender and reply-to. The four closing NILs are cc, bcc,
  // in-reply-to and message-id.
  EXPECT_EQ(Written([&](Encoder& enc) { WriteEnvelope(enc, e, QWord); }),
            R"((NIL "=?utf-8?q?A=C3=B1o?=" (("Ana" NIL "ana" "example.org")) (("Ana" NIL "ana" "example.org")) )"
            R"((("Ana" NIL "ana" "example.org")) ((NIL NIL "bob" "example.com")) NIL NIL NIL NIL))");
}

// A server's copies of the fields' own text go out as they are, in place of
// the values read from them.
TEST(Envelope, WriterPassesFieldTextsOn) {
  Envelope e;
  e.DateText = "Tue, 05 Mar 2024 10:30:00 -0000";
  e.Date = base::Time::DateOffset(2024, 3, 5, 10, 30, 0, 0, 0);
  e.MessageIDText = "not an id";
  // Differs from MessageIDText, so the output shows which one the writer took. The text is quoted
  // as it stands, with no angle brackets added.
  e.MessageID = "ignored@example.com";
  // With From empty there is nothing to copy, so sender and reply-to stay NIL. No word encoder is
  // needed here.
  EXPECT_EQ(Written([&](Encoder& enc) { WriteEnvelope(enc, e, nullptr); }),
            R"(("Tue, 05 Mar 2024 10:30:00 -0000" NIL NIL NIL NIL NIL NIL NIL NIL "not an id"))");
}

}  // namespace
}  // namespace ostrel::imap
