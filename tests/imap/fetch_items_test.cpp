/*
 * Checks how FETCH data items are read and how a request for them is written. ReadFetchItem reads
 * one item into a variant; ReadFetchMessage reads a whole parenthesised list into one message,
 * whose Find methods then match a requested section to its answer. WriteFetchItems goes the other
 * way, from options to the item list of the command. The optional word decoder passed to the
 * readers is applied to envelope text, and null leaves it out.
 */
#include "imap/fetch_items.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "imap/words.h"
#include "wire.h"

using namespace std::string_literals;

namespace ostrel::imap {
namespace {

// Falls back to the raw text when decoding fails, so a malformed encoded word does not fail the
// whole item.
std::string decodeWords(std::string_view s) {
  auto r = DecodeWordsUTF8(s);
  return r ? *r : std::string(s);
}

using testing::Wire;


TEST(FetchItems, SimpleItems) {
  // A one-digit day is padded with a space inside the quotes, which the date reader has to accept.
  // The zone +0100 becomes an offset of 3600 seconds.
  Wire w(R"((UID 42 FLAGS (\Seen $Junk) RFC822.SIZE 1234 MODSEQ (99) INTERNALDATE " 7-Mar-2025 09:07:03 +0100"))"
         "\r\n");
  // The sequence number is handed in by the caller, since it stands before the list and is not
  // part of this text.
  auto m = ReadFetchMessage(w.dec, 3, nullptr);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->SeqNum, 3u);
  EXPECT_EQ(m->UID, 42u);
  EXPECT_EQ(m->Flags, (std::vector<Flag>{"\\Seen", "$Junk"}));
  EXPECT_EQ(m->RFC822Size, 1234);
  EXPECT_EQ(m->ModSeq, 99u);
  EXPECT_EQ(m->InternalDate.Day(), 7);
  EXPECT_EQ(m->InternalDate.Offset(), 3600);
}

// Which structure form an item carries; the records themselves are read as
// in the body-structure tests.
TEST(FetchItems, StructureForms) {
  struct Case {
    std::string wire;
    bool extended;
  } cases[] = {
      {R"(BODY ("text" "plain" NIL NIL NIL "7bit" 1 1))", false},
      {R"(BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 1 1 NIL NIL NIL NIL))", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Wire w(c.wire);
    auto item = ReadFetchItem(w.dec, nullptr);
    ASSERT_TRUE(item) << item.error().Text();
    // The outer result tells whether reading failed, the inner one whether it gave an item. Both
    // must hold before **item is used.
    ASSERT_TRUE(*item);
    const auto& b = std::get<FetchItemDataBodyStructure>(**item);
    // The item's name decides the flag: BODY is the short form and BODYSTRUCTURE the extended one.
    EXPECT_EQ(b.IsExtended, c.extended);
    EXPECT_EQ(b.BodyStructure.MediaType(), "text/plain");
  }
}

TEST(FetchItems, EnvelopeItem) {
  Wire w(R"(ENVELOPE (NIL "=?utf-8?q?Caf=C3=A9?=" NIL NIL NIL NIL NIL NIL NIL "<id1@host>"))");
  // The decoder given here is passed on to the envelope, which is how the subject comes out
  // decoded.
  auto item = ReadFetchItem(w.dec, decodeWords);
  ASSERT_TRUE(item) << item.error().Text();
  ASSERT_TRUE(*item);
  const auto& env = std::get<FetchItemDataEnvelope>(**item).Envelope;
  EXPECT_EQ(env.Subject, "Café");
  EXPECT_EQ(env.MessageID, "id1@host");
}

TEST(FetchItems, Errors) {
  // In order: a parameter key with no value, a part number ending in a dot, BINARY without its
  // bracket, and an envelope of nine fields instead of ten.
  struct Case {
    std::string wire, want;
  } cases[] = {
      {R"(BODYSTRUCTURE ("text" "plain" ("charset") NIL NIL "7bit" 1 1))",
       "in body-type-1part: in body-fld-param: key without value"},
      {"BINARY[1.] {1}\r\nx", "in section-binary: expected number after dot"},
      {"BINARY 3", "expected '['"},
      {R"(ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL))", "in envelope: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Wire w(c.wire);
    auto item = ReadFetchItem(w.dec, nullptr);
    ASSERT_FALSE(item);
    EXPECT_NE(item.error().Text().find(c.want), std::string::npos) << item.error().Text();
  }
}

TEST(FetchItems, UnknownItemIsSkipped) {
  // An unknown item has to be skipped together with its whole value, be it a list, a literal or
  // NIL. Bytes left behind, such as the "abc" of the literal, would be taken for the next item's
  // name, and UID or FLAGS would be lost.
  Wire w("(X-GM-LABELS (\\Inbox \"a b\") UID 7 X-PRIV[1] {3}\r\nabc SAVEDATE NIL FLAGS ())\r\n");
  auto m = ReadFetchMessage(w.dec, 1, nullptr);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->UID, 7u);
  EXPECT_TRUE(m->Flags.empty());
}

TEST(FetchItems, Sections) {
  // Expected parts of one section answer. HEADER.FIELDS and HEADER.FIELDS.NOT both give the
  // specifier HEADER and differ in which list holds the names.
  struct Case {
    std::string wire;
    std::vector<int> part;
    std::string spec;
    std::vector<std::string> fields, fieldsNot;
    int64_t offset;  // -1 for none
    std::string bytes;
    bool nil;
  } cases[] = {
      {"BODY[] {5}\r\nhello", {}, "", {}, {}, -1, "hello", false},
      {"BODY[1.2] \"q\"\r\n", {1, 2}, "", {}, {}, -1, "q", false},
      {"BODY[1.MIME] NIL\r\n", {1}, "MIME", {}, {}, -1, "", true},
      {"BODY[header.fields (From \"To\")] {2}\r\nab", {}, "HEADER", {"From", "To"}, {}, -1, "ab", false},
      {"BODY[3.HEADER.FIELDS.NOT (X-A)] {0}\r\n", {3}, "HEADER", {}, {"X-A"}, -1, "", false},
      {"BODY[]<1024> {3}\r\nxyz", {}, "", {}, {}, 1024, "xyz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Wire w(c.wire);
    auto item = ReadFetchItem(w.dec, nullptr);
    ASSERT_TRUE(item) << item.error().Text();
    auto& s = std::get<FetchItemDataBodySection>(**item);
    EXPECT_EQ(s.Section.Part, c.part);
    // The specifier comes out in capitals whatever the wire used, while field names keep their
    // spelling.
    EXPECT_EQ(s.Section.Specifier, c.spec);
    EXPECT_EQ(s.Section.HeaderFields, c.fields);
    EXPECT_EQ(s.Section.HeaderFieldsNot, c.fieldsNot);
    // An answer carries just the offset, as in <1024>, so there is no length to compare.
    EXPECT_EQ(s.Section.Partial ? s.Section.Partial->Offset : -1, c.offset);
    // NIL gives a null literal. {0} gives a literal that is present and empty, so the two stay
    // distinct.
    EXPECT_EQ(s.Literal == nullptr, c.nil);
    if (s.Literal) {
      auto b = s.Literal->ReadAll();
      ASSERT_TRUE(b);
      EXPECT_EQ(*b, c.bytes);
    }
  }
}

TEST(FetchItems, BinaryAndCollect) {
  // The s suffix keeps the length of the text. Built from a plain char pointer, the string would
  // end at the zero byte inside the binary literal.
  Wire w("(UID 9 BINARY[1] ~{4}\r\n\x00\x01\x02\x03 BINARY.SIZE[1.2] 77 BODY[HEADER.FIELDS (REFERENCES)] {4}\r\nRefs"
         " BODY[]<0> {2}\r\nab BODY[TEXT] NIL)\r\n"s);
  auto m = ReadFetchMessage(w.dec, 1, nullptr);
  ASSERT_TRUE(m) << m.error().Text();
  FetchItemBinarySection bin;
  bin.Part = {1};
  // The explicit length of 4 is needed for the same reason: the expected value starts with a zero
  // byte.
  EXPECT_EQ(m->FindBinarySection(bin), std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(m->FindBinarySectionSize({1, 2}), std::make_pair(77u, true));
  // BINARY[1] was answered but its size was not, and the two are looked up apart. The second value
  // tells "not found" from a size of zero.
  EXPECT_EQ(m->FindBinarySectionSize({1}).second, false);

  // A request matches its answer: field names without regard to case, the
  // partial by its offset only.
  FetchItemBodySection refs;
  refs.Specifier = "HEADER";
  refs.HeaderFields = {"References"};
  // Peek belongs to the request and does not appear in the answer, so it must not hinder the
  // match.
  refs.Peek = true;
  EXPECT_EQ(m->FindBodySection(refs), "Refs");
  FetchItemBodySection whole;
  // Asks for 2048 bytes from 0. The answer <0> with two bytes matches, since a server may send
  // fewer than requested; the request at offset 2048 below finds nothing.
  whole.Partial = SectionPartial{0, 2048};
  EXPECT_EQ(m->FindBodySection(whole), "ab");
  whole.Partial = SectionPartial{2048, 2048};
  EXPECT_FALSE(m->FindBodySection(whole));
  FetchItemBodySection text;
  text.Specifier = "TEXT";
  EXPECT_EQ(m->FindBodySection(text), "");  // NIL gives empty bytes
}

TEST(FetchItems, WriteItems) {
  // Encodes into a fresh buffer and cuts off the two bytes of the line end. The CRLF call is
  // needed even so, because it moves the text from the buffer to sw.
  auto write = [](const FetchOptions* o, bool uid) {
    base::StringWriter sw;
    base::BufferedWriter bw(&sw);
    Encoder enc(&bw, ConnSide::Client);
    WriteFetchItems(enc, o, uid);
    EXPECT_TRUE(enc.CRLF());
    std::string s = sw.Str();
    return s.substr(0, s.size() - 2);
  };
  EXPECT_EQ(write(nullptr, false), "()");
  // The uid argument puts UID in the list even with no options at all.
  EXPECT_EQ(write(nullptr, true), "(UID)");

  FetchOptions o;
  o.UID = true;
  o.Flags = true;
  o.ChangedSince = 5;
  // UID is asked for by both the option and the argument but is written once. CHANGEDSINCE
  // modifies the command, so it stands in a list of its own after the items.
  EXPECT_EQ(write(&o, true), "(UID FLAGS) (CHANGEDSINCE 5)");

  FetchOptions s;
  s.Envelope = true;
  s.BodyStructure = FetchItemBodyStructure{true};
  FetchItemBodySection refs;
  refs.Specifier = "HEADER";
  refs.HeaderFields = {"References"};
  refs.HeaderFieldsNot = {"X-Ignored"};  // only the .FIELDS list is written
  refs.Peek = true;
  FetchItemBodySection chunk;
  chunk.Peek = true;
  // Written as <offset.length>: here the second block of 1048576 bytes, starting at 1048576.
  chunk.Partial = SectionPartial{1048576, 1048576};
  FetchItemBodySection part;
  part.Part = {1, 2};
  part.Peek = true;
  part.Partial = SectionPartial{0, 2048};
  FetchItemBodySection fieldsOnly;  // field names without a specifier are not written
  fieldsOnly.Part = {2};
  fieldsOnly.HeaderFields = {"From"};
  s.BodySection = {refs, chunk, part, fieldsOnly};
  // The values are part, partial and peek, which gives BINARY.PEEK[1]<0.10>.
  s.BinarySection = {FetchItemBinarySection{{1}, SectionPartial{0, 10}, true}};
  s.BinarySectionSize = {FetchItemBinarySectionSize{{1, 1}}};
  // Items come in the writer's own order, with BODYSTRUCTURE ahead of ENVELOPE; the body sections
  // keep the order of their vector.
  EXPECT_EQ(write(&s, false),
            "(BODYSTRUCTURE ENVELOPE BODY.PEEK[HEADER.FIELDS (\"References\")] BODY.PEEK[]<1048576.1048576> "
            "BODY.PEEK[1.2]<0.2048> BODY[2] BINARY.PEEK[1]<0.10> BINARY.SIZE[1.1])");
}

}  // namespace
}  // namespace ostrel::imap
