/*
 * Checks the reader and writer of IMAP body structures against literal wire text. One test reads
 * texts and inspects the resulting record, one reads, writes and reads again to see that nothing
 * is lost, and one hands the writer records that it must refuse. Wire supplies a decoder over a
 * string and Written collects what an encoder produced. Reading decodes encoded words through a
 * function passed in, and the round trip passes its counterpart to the writer.
 */
#include "imap/body_structure.h"

#include <gtest/gtest.h>

#include "wire.h"

namespace ostrel::imap {
namespace {

using testing::DecodeWords;
using testing::QWord;
using testing::Wire;
using testing::Written;

TEST(BodyStructure, Read) {
  // Each case carries its own check because the records differ in shape; an ASSERT inside it ends
  // that check and the loop goes on to the next case.
  struct Case {
    const char* name;
    std::string wire;
    std::function<void(const BodyStructure&)> check;
  };
  std::vector<Case> cases = {
      {"text part with extension data and extra values",
       R"(("TEXT" "PLAIN" ("CHARSET" "=?utf-8?q?x?=" "" "n" "v") NIL "d=?utf-8?q?=C3=A9?=" NIL 12 3 NIL ("inline" ("FILENAME" "a.txt")) "es" "loc" "extra" (1 2)))",
       [](const BodyStructure& bs) {
         const auto* p = bs.Single();
         ASSERT_TRUE(p);
         EXPECT_EQ(bs.MediaType(), "text/plain");
         // Three things happen to this parameter: its name is lowered from CHARSET, the encoded
         // word is decoded, and the pair is kept although an empty name follows it.
         EXPECT_EQ(p->Params.at("charset"), "x");
         EXPECT_EQ(p->Params.at("n"), "v");  // an empty name leaves the next string a name
         EXPECT_EQ(p->Description, "dé");
         // The encoding was NIL on the wire; the reader fills in the MIME default.
         EXPECT_EQ(p->Encoding, "7bit");
         EXPECT_EQ(p->Size, 12u);
         ASSERT_TRUE(p->Text);
         EXPECT_EQ(p->Text->NumLines, 3);
         ASSERT_TRUE(p->Extended);
         ASSERT_TRUE(p->Extended->Disposition);
         EXPECT_EQ(p->Extended->Disposition->Value, "inline");
         EXPECT_EQ(p->Filename(), "a.txt");
         // A single string in the language position is accepted as a list of one.
         EXPECT_EQ(p->Extended->Language, (std::vector<std::string>{"es"}));
         // The values after the location, "extra" and (1 2), have no field in the record; the
         // reader has to step over them, nested list included, to reach the closing bracket.
         EXPECT_EQ(p->Extended->Location, "loc");
       }},
      {"multipart without spaces between children, size -1",
       R"((("text" "plain" NIL NIL NIL "7bit" -1 1)("image" "png" ("name" "p.png") "<c1>" NIL "base64" 300) "mixed"))",
       [](const BodyStructure& bs) {
         const auto* m = bs.Multi();
         ASSERT_TRUE(m);
         EXPECT_EQ(m->Subtype, "mixed");
         ASSERT_EQ(m->Children.size(), 2u);
         // A size of -1 does not fit the unsigned field and is read as 0.
         EXPECT_EQ(m->Children[0].Single()->Size, 0u);
         EXPECT_EQ(m->Children[1].Single()->ID, "<c1>");
         EXPECT_EQ(m->Children[1].Single()->Filename(), "p.png");
         // Nothing follows the subtype, so the extension data is absent, which differs from
         // present but NIL as in the next case.
         EXPECT_FALSE(m->Extended);
       }},
      {"multipart with spaces and extension data",
       R"((("text" "plain" NIL NIL NIL "7bit" 1 1) ("text" "html" NIL NIL NIL "7bit" 1 1) "alternative" ("boundary" "b") NIL NIL))",
       [](const BodyStructure& bs) {
         const auto* m = bs.Multi();
         ASSERT_TRUE(m);
         EXPECT_EQ(m->Children.size(), 2u);
         ASSERT_TRUE(m->Extended);
         EXPECT_EQ(m->Extended->Params.at("boundary"), "b");
         EXPECT_FALSE(m->Extended->Disposition);
         EXPECT_TRUE(m->Extended->Language.empty());
       }},
      {"multipart without children",
       R"(("mixed" ("boundary" "x")))",
       [](const BodyStructure& bs) {
         const auto* m = bs.Multi();
         ASSERT_TRUE(m);
         // A string straight after the opening bracket could also be the type of a single part.
         // Here a list follows it where a subtype string would be, so it is read as the subtype of
         // a multipart.
         EXPECT_EQ(m->Subtype, "mixed");
         EXPECT_TRUE(m->Children.empty());
         ASSERT_TRUE(m->Extended);
         EXPECT_EQ(m->Extended->Params.at("boundary"), "x");
       }},
      {"nested message",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 500 (NIL "Inner" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 10 1) 20 NIL NIL NIL NIL))",
       [](const BodyStructure& bs) {
         const auto* p = bs.Single();
         ASSERT_TRUE(p);
         ASSERT_TRUE(p->MessageRFC822);
         // The envelope and the inner structure come between the size 500 and the line count 20,
         // so the three checks together show that each was read at its place.
         EXPECT_EQ(p->MessageRFC822->Envelope->Subject, "Inner");
         EXPECT_EQ(p->MessageRFC822->BodyStructure->MediaType(), "text/plain");
         EXPECT_EQ(p->MessageRFC822->NumLines, 20);
         EXPECT_TRUE(p->Extended);
       }},
      {"message part without a nested structure reads NIL as extension data",
       R"(("message" "rfc822" NIL NIL NIL NIL 500 NIL))",
       [](const BodyStructure& bs) {
         const auto* p = bs.Single();
         ASSERT_TRUE(p);
         // After the size comes NIL where an envelope would start. It is taken as the first
         // extension field, so Extended is set and there is no nested message.
         EXPECT_FALSE(p->MessageRFC822);
         EXPECT_EQ(p->Encoding, "7bit");
         EXPECT_TRUE(p->Extended);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w(c.wire);
    auto bs = ReadBodyStructure(w.dec, DecodeWords);
    ASSERT_TRUE(bs) << bs.error().Text();
    c.check(*bs);
  }
}

// Read, written (with extension data when the record has it), read again:
// the same record. Canonical texts also come out of the writer as they went in.
TEST(BodyStructure, RoundTrip) {
  struct Case {
    const char* name;
    std::string wire;
    // True when the text is already in the form the writer produces. It is false for texts that
    // change on the way, such as upper-case names, a size of -1, extra values or a literal, where
    // only the records are compared.
    bool canonical;
  } cases[] = {
      {"text part", R"(("text" "plain" ("charset" "utf-8") NIL NIL "quoted-printable" 120 4))", true},
      {"text part with extension data",
       R"(("text" "plain" ("charset" "utf-8" "format" "flowed") "<id@x>" "Notas" "7bit" 12 1 NIL )"
       R"(("inline" ("filename" "a.txt")) ("es" "en") "http://x/a"))",
       true},
      {"attachment with a NIL disposition and one language",
       R"(("application" "pdf" ("name" "f.pdf") NIL NIL "base64" 300 NIL NIL "es" NIL))", false},
      {"upper-case names, NIL encoding, size -1 and MD5",
       R"(("TEXT" "HTML" ("CHARSET" "US-ASCII") NIL NIL "BASE64" -1 2 "md5sum" ("ATTACHMENT" ("FILENAME" "x")) NIL NIL))",
       false},
      {"multipart of two parts",
       R"((("text" "plain" NIL NIL NIL "7bit" 1 1)("text" "html" NIL NIL NIL "7bit" 2 1) "alternative"))", true},
      {"multipart with extension data and extra values",
       R"((("text" "plain" NIL NIL NIL "7bit" 1 1 NIL NIL NIL NIL) ("image" "png" NIL "<c>" NIL "base64" 30 NIL )"
       R"(("inline" NIL) NIL NIL) "related" ("boundary" "b" "type" "text/html") NIL ("es") NIL "x" (1 2)))",
       false},
      {"nested message",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 500 ("Fri, 07 Mar 2025 09:07:03 +0100" "Inner" )"
       R"((("A" NIL "a" "b")) (("A" NIL "a" "b")) (("A" NIL "a" "b")) NIL NIL NIL NIL "<m@x>") )"
       R"((("text" "plain" NIL NIL NIL "7bit" 10 1)("text" "html" NIL NIL NIL "7bit" 20 2) "alternative") 20))",
       true},
      {"message part without a nested structure",
       R"(("message" "rfc822" NIL NIL NIL NIL 500 NIL))", false},
      {"encoded description", R"(("image" "png" NIL NIL "=?utf-8?q?Caf=C3=A9?=" "base64" 30))", false},
      {"a literal parameter value", "(\"text\" \"plain\" (\"name\" {3}\r\na\"b) NIL NIL \"7bit\" 3 1)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w1(c.wire);
    auto first = ReadBodyStructure(w1.dec, DecodeWords);
    ASSERT_TRUE(first) << first.error().Text();
    const auto* sp = first->Single();
    const auto* mp = first->Multi();
    // The writer is asked for extension data only if the outermost part has it, since asking for
    // data that a record lacks is an error, as WriteRefusals shows.
    bool extended = sp ? sp->Extended.has_value() : mp && mp->Extended.has_value();
    std::string text = Written([&](Encoder& enc) {
      auto st = WriteBodyStructure(enc, *first, extended, QWord);
      EXPECT_TRUE(st) << st.error().Text();
    });
    if (c.canonical) {
      EXPECT_EQ(text, c.wire);
    }
    Wire w2(text);
    auto second = ReadBodyStructure(w2.dec, DecodeWords);
    ASSERT_TRUE(second) << second.error().Text() << " in " << text;
    // Comparing with the first record catches a loss in the writer even where the text was
    // expected to change.
    EXPECT_EQ(*second, *first) << text;
  }
}

// Records the wire form cannot hold are refused, not written half-right.
TEST(BodyStructure, WriteRefusals) {
  BodyStructureSinglePart text;
  text.Type = "text";
  text.Subtype = "plain";
  // One line of text; size and encoding are left unset, and the last check of this test expects
  // them to be written as 0 and "7bit".
  text.Text = BodyStructureText{1};

  BodyStructure empty{BodyStructureMultiPart{{}, "mixed", std::nullopt}};
  BodyStructureSinglePart msg = text;
  msg.Type = "message";
  msg.Subtype = "rfc822";
  msg.Text.reset();
  // The member is present but its envelope and structure are not filled in, so the part claims to
  // be a nested message without having one.
  msg.MessageRFC822 = BodyStructureMessageRFC822{};
  // The multipart has extension data and its text child has none. Asked for extension data the
  // writer must refuse because of the child, while without it the same record can be written.
  BodyStructure nested{BodyStructureMultiPart{{BodyStructure{text}}, "mixed", BodyStructureMultiPartExt{}}};

  struct Case {
    const char* name;
    BodyStructure bs;
    bool extended;
    // Part of the expected error text, so wording around it may differ.
    std::string want;
  } cases[] = {
      {"multipart without children", empty, false, "multipart body structure without children"},
      {"message part without a structure", BodyStructure{msg}, false, "message part without a nested body structure"},
      {"extended without extension data", nested, true, "without extension data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written([&](Encoder& enc) {
      // No function for encoding words is passed, as these records hold no text that would need
      // one.
      auto st = WriteBodyStructure(enc, c.bs, c.extended, nullptr);
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().Text().find(c.want), std::string::npos) << st.error().Text();
    });
  }
  // Without extension data asked, the same record writes.
  EXPECT_EQ(Written([&](Encoder& enc) { EXPECT_TRUE(WriteBodyStructure(enc, nested, false, nullptr)); }),
            R"((("text" "plain" NIL NIL NIL "7bit" 0 1) "mixed"))");
}

}  // namespace
}  // namespace ostrel::imap
