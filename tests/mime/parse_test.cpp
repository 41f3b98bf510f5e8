/*
 * Exercises Parse from raw message bytes to the filled Parsed: header fields, decoded bodies,
 * attachment parts with their ids, and the flags for signed and encrypted mail. Most tests go
 * through the parse() helper, which reports a failure and carries on with an empty result. The
 * smaller steps, such as markInline, cleanFilename, embeddedSubject and the JSON form of the
 * parts, are also called directly. The closing test runs Parse from several threads and compares
 * each result with one taken beforehand.
 */
#include "mime/parse.h"
#include "mime/parse_internal.h"

#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/mail_date.h"
#include "base/strings.h"

namespace ostrel::mime {
namespace {

// Uses EXPECT because ASSERT needs a function returning void. After a failure the caller gets an
// empty Parsed, so its own checks fail too instead of reading a missing value.
Parsed parse(std::string_view raw) {
  auto p = Parse(raw);
  EXPECT_TRUE(p) << p.error().Text();
  return p ? std::move(*p) : Parsed{};
}

// Expects bare newlines; tests about line endings or header cuts pass their bytes straight to
// parse() instead.
std::string crlf(std::string_view s) { return base::ReplaceAll(s, "\n", "\r\n"); }

// No input is a valid message with nothing in it, not an error.
TEST(Parse, Empty) {
  Parsed p = parse("");
  EXPECT_EQ(p.MessageID, "");
  EXPECT_EQ(p.Subject, "");
  EXPECT_TRUE(p.From.empty());
  EXPECT_TRUE(p.Date.IsZero());
  EXPECT_EQ(p.Text, "");
  EXPECT_EQ(p.HTML, "");
  EXPECT_TRUE(p.Parts.empty());
  EXPECT_FALSE(p.Signed || p.Encrypted);
}

TEST(Parse, HeaderFields) {
  Parsed p = parse(crlf(
      "Message-ID: <abc@example.com>\n"
      "In-Reply-To: <one@x> <two@x>\n"
      "References: <r1@x> stray <r2@x>\n"
      "Subject: =?utf-8?q?Informe_de?=\n =?utf-8?q?_ma=C3=B1ana?=\n"
      "Subject: second\n"
      "From: Ana <ana@example.com>\n"
      "To: bo@example.com, \"Pérez, C\" <c@example.com>\n"
      "Cc: d@example.com\nBcc: e@example.com\nReply-To: r@example.com\n"
      "Delivered-To: one@example.com\nDelivered-To: two@example.com\nDelivered-To: three@example.com\n"
      "Date: Tue, 1 Jul 2003 10:52:37 +0200\n"
      "List-Unsubscribe: <mailto:u@example.com>, <https://example.com/u>\n"
      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\n"
      "\n"
      "Hola\n"));
  EXPECT_EQ(p.MessageID, "abc@example.com");
  // Of several ids in In-Reply-To the first is kept, whereas References keeps them all and drops
  // words outside angle brackets.
  EXPECT_EQ(p.InReplyTo, "one@x");
  EXPECT_EQ(p.References, (std::vector<std::string>{"r1@x", "r2@x"}));
  // The first Subject wins over the second. The fold between the two encoded words vanishes, so
  // the blank before "mañana" comes from the underscore in the second word.
  EXPECT_EQ(p.Subject, "Informe de mañana");
  ASSERT_EQ(p.From.size(), 1u);
  EXPECT_EQ(p.From[0].Name, "Ana");
  ASSERT_EQ(p.To.size(), 2u);
  // The comma sits inside quotes and must not split the address list.
  EXPECT_EQ(p.To[1].Name, "Pérez, C");
  EXPECT_EQ(p.Cc.size(), 1u);
  EXPECT_EQ(p.Bcc.size(), 1u);
  EXPECT_EQ(p.ReplyTo.size(), 1u);
  // A repeated Delivered-To adds up in order of appearance, unlike a repeated Subject.
  ASSERT_EQ(p.DeliveredTo.size(), 3u);
  EXPECT_EQ(p.DeliveredTo[0].Email, "one@example.com");
  EXPECT_EQ(p.DeliveredTo[2].Email, "three@example.com");
  // The +0200 offset must survive parsing; an equal instant in UTC would print differently.
  EXPECT_EQ(base::FormatMailDate(p.Date), "Tue, 01 Jul 2003 10:52:37 +0200");
  EXPECT_EQ(p.ListUnsubscribe, "<mailto:u@example.com>, <https://example.com/u>");
  EXPECT_EQ(p.ListUnsubscribePost, "List-Unsubscribe=One-Click");
  EXPECT_EQ(p.Text, "Hola\n");
}

// The bytes of adjacent encoded words have to be joined before the charset is decoded. The name
// splits as D0 9B D0 and B0, and the subject as C3 and A9, so decoding each word alone would leave
// broken characters.
TEST(Parse, CharacterSplitAcrossEncodedWords) {
  Parsed p = parse(crlf(
      "From: =?utf-8?b?0JvQ?=\n =?utf-8?b?sA==?= <la@example.ru>\n"
      "Subject: =?utf-8?q?Re:_caf=C3?=\n =?utf-8?q?=A9?=\n\nhola\n"));
  EXPECT_EQ(p.Subject, "Re: café");
  ASSERT_EQ(p.From.size(), 1u);
  EXPECT_EQ(p.From[0].Name, "Ла");
}

TEST(Parse, QuotedLocalParts) {
  Parsed p = parse(crlf(
      "From: Mail Delivery System <\"John Smith\"@example.com>\n"
      "To: \"a b\"@example.org, \"ann.o\\\"x\"@example.org\n"
      "Cc: ok@example.org, c d@example.org, \"a b@example.org\n\nbounce\n"));
  ASSERT_EQ(p.From.size(), 1u);
  // Email keeps the quotes and the backslash escapes, without which an address with a blank in it
  // could not be read again.
  EXPECT_EQ(p.From[0].Email, "\"John Smith\"@example.com");
  ASSERT_EQ(p.To.size(), 2u);
  EXPECT_EQ(p.To[0].Email, "\"a b\"@example.org");
  EXPECT_EQ(p.To[1].Email, "\"ann.o\\\"x\"@example.org");
  ASSERT_EQ(p.Cc.size(), 1u);  // an unbalanced quote and a bare blank are still refused
  EXPECT_EQ(p.Cc[0].Email, "ok@example.org");
}

// Inside angle brackets an id needs no "@", but a bare one does. Comments in parentheses are
// skipped, and of several ids the first is taken.
TEST(Parse, MessageIDForms) {
  struct Case {
    const char* field;
    const char* want;
  } cases[] = {
      {"<left@right>", "left@right"},
      {" (c) <left@right> ", "left@right"},
      {"<nodomain>", "nodomain"},
      {"plain-no-at", ""},
      {"bare@id", "bare@id"},
      {"<a@b> <c@d>", "a@b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(std::string("Message-ID: ") + c.field + "\r\n\r\n").MessageID, c.want) << c.field;
  }
  EXPECT_EQ(parse("Subject: x\r\n\r\n").MessageID, "");
  // An unreadable date leaves the zero time and does not fail the message.
  EXPECT_TRUE(parse("Date: not a date\r\n\r\n").Date.IsZero());
}

// The header ends at the first line that is neither a field nor a continuation, blank or not, and
// that line stays in the body. Later lines that look like fields are body as well.
TEST(Parse, HeaderCut) {
  Parsed p = parse("Subject: hi\nFrom: a@example.com\nfirst body line\nsecond: looks like a field\n");
  EXPECT_EQ(p.Subject, "hi");
  EXPECT_EQ(p.From.size(), 1u);
  EXPECT_EQ(p.Text, "first body line\nsecond: looks like a field\n");
  // A leading blank marks a continuation, but there is no field to continue, so the header is
  // empty and the whole input is body.
  Parsed q = parse(" Subject: folded first\nFrom: a@example.com\n\nbody");
  EXPECT_EQ(q.Subject, "");
  EXPECT_TRUE(q.From.empty());
  EXPECT_EQ(q.Text, " Subject: folded first\nFrom: a@example.com\n\nbody");
}

// A wrong or unknown charset label is not fatal: valid UTF-8 bytes are taken as such, and F1
// alone, which is not valid UTF-8, is read as "ñ". Unlabelled text turns into HTML when it opens
// with a doctype or with a tag that is closed later; "<b> no closing tag" stays text.
TEST(Parse, BodiesAndCharsets) {
  struct Case {
    const char* name;
    std::string raw;
    const char* text;
    const char* html;
  } cases[] = {
      {"latin-1 labelled utf-8", "Content-Type: text/plain; charset=utf-8\r\n\r\nEspa\xF1" "a\r\n", "España\n", ""},
      {"unknown charset, utf-8 bytes", "Content-Type: text/plain; charset=x-unknown\r\n\r\nEspa\xC3\xB1" "a", "España",
       ""},
      {"unknown charset, cp1252 bytes", "Content-Type: text/plain; charset=x-unknown\r\n\r\nEspa\xF1" "a", "España",
       ""},
      {"qp", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
             "caf=E9 =\r\ncon leche\r\n", "café con leche\n", ""},
      {"base64 with blanks", "Content-Transfer-Encoding: base64\r\n\r\naG9s YQ==\r\n", "hola", ""},
      {"lone cr", "\r\na\rb\r\nc", "a\nb\nc", ""},
      {"bom", "Content-Type: text/plain; charset=utf-8\r\n\r\n\xEF\xBB\xBFhola", "hola", ""},
      {"html meta shift_jis", "Content-Type: text/html\r\n\r\n<meta charset=shift_jis><p>\x93\xFA\x96\x7B</p>", "",
       "<meta charset=shift_jis><p>日本</p>"},
      {"html as text", "\r\n  <div>hola</div>\r\n", "", "  <div>hola</div>\n"},
      {"doctype as text", "\r\n<!DOCTYPE html><p>x", "", "<!DOCTYPE html><p>x"},
      {"angle text stays text", "\r\n<b> no closing tag", "<b> no closing tag", ""},
      {"broken content type takes default", "Content-Type: garbage\r\n\r\nhi", "hi", ""},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.raw);
    EXPECT_EQ(p.Text, c.text) << c.name;
    EXPECT_EQ(p.HTML, c.html) << c.name;
    // A message made of one text leaf fills a body and must not show up as an attachment too.
    EXPECT_TRUE(p.Parts.empty()) << c.name;
  }
}

// Seven children under "outer". The first holds the text and HTML bodies, and the other six each
// test another reason for being listed as a part.
const char kMixed[] =
    "From: a@example.com\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "preamble\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=inner\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "texto\n"
    "--inner\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>texto <img src=\"CID:Logo@X\"></p>\n"
    "--inner--\n"
    "--outer\n"
    "Content-Type: image/png; name=\"logo.png\"\n"
    "Content-ID: <logo@x>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--outer\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment; filename*0*=ISO-8859-1''%E9t; filename*1=\"e.pdf\"\n"
    "\n"
    "%PDF\n"
    "--outer\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>second html</p>\n"
    "--outer\n"
    "Content-Type: text/plain; name=notes.txt\n"
    "\n"
    "named text\n"
    "--outer\n"
    "Content-Type: text/plain; name=inline.txt\n"
    "Content-Disposition: inline\n"
    "\n"
    "inline named text\n"
    "--outer\n"
    "Content-Type: image/gif\n"
    "Content-Disposition: inline\n"
    "Content-ID: <pic@x>\n"
    "\n"
    "GIF\n"
    "--outer--\n";

TEST(Parse, MultipartTree) {
  Parsed p = parse(crlf(kMixed));
  // The newline before a boundary line belongs to the boundary, so "texto" ends without one.
  EXPECT_EQ(p.Text, "texto");
  EXPECT_EQ(p.HTML, "<p>texto <img src=\"CID:Logo@X\"></p>");
  ASSERT_EQ(p.Parts.size(), 6u);
  const Part& logo = p.Parts[0];
  // Ids give the position in the tree, not the index in Parts: child 1 is the alternative, so the
  // logo is "2".
  EXPECT_EQ(logo.PartID, "2");
  EXPECT_EQ(logo.Filename, "logo.png");
  EXPECT_EQ(logo.ContentType, "image/png");
  EXPECT_EQ(logo.ContentID, "logo@x");
  EXPECT_TRUE(logo.Inline);  // named by cid: in other letter case
  // Size counts decoded bytes: the 12 base64 characters with one "=" make 8.
  EXPECT_EQ(logo.Size, 8);
  EXPECT_EQ(logo.Data, "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(p.Parts[1].PartID, "3");
  // "%E9t" in ISO-8859-1 is "ét", joined with the quoted piece "e.pdf".
  EXPECT_EQ(p.Parts[1].Filename, "éte.pdf");
  EXPECT_EQ(p.Parts[1].Data, "%PDF");
  EXPECT_FALSE(p.Parts[1].Inline);
  EXPECT_EQ(p.Parts[2].ContentType, "text/html");
  // Listed because the alternative already gave the HTML body. It has no name, and none is made up
  // for it.
  EXPECT_EQ(p.Parts[2].Filename, "");
  EXPECT_EQ(p.Parts[3].Filename, "notes.txt");  // a named text without disposition is a part
  EXPECT_EQ(p.Parts[4].Filename, "inline.txt");  // text already taken
  EXPECT_EQ(p.Parts[5].ContentID, "pic@x");
  EXPECT_TRUE(p.Parts[5].Inline);  // inline image with a Content-ID

  // an inline named text becomes the body when no text was taken
  Parsed q = parse(crlf(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; name=a.txt\n"
      "Content-Disposition: inline\n\nbody\n--b--\n"));
  EXPECT_EQ(q.Text, "body");
  EXPECT_TRUE(q.Parts.empty());
}

// A message that is a single leaf has id "1". Deeper ids are dotted paths: the zip is the second
// child of the first child, hence "1.2". The child without headers counts as plain text and
// becomes the body.
TEST(Parse, PartIDs) {
  Parsed single = parse("Content-Type: application/octet-stream\r\n\r\nxx");
  ASSERT_EQ(single.Parts.size(), 1u);
  EXPECT_EQ(single.Parts[0].PartID, "1");
  Parsed nested = parse(crlf(
      "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\n\nfirst\n--b\nContent-Type: application/zip\n\nzip\n--b--\n--a--\n"));
  ASSERT_EQ(nested.Parts.size(), 1u);
  EXPECT_EQ(nested.Parts[0].PartID, "1.2");
  EXPECT_EQ(nested.Text, "first");
}

// A multipart without a usable boundary is read as plain text, but when the named boundary is
// never found, just the first 65536 bytes are kept. 100000 bytes are cut to that, while 10000 come
// through whole.
TEST(Parse, MissingBoundary) {
  Parsed noParam = parse("Content-Type: multipart/mixed\r\n\r\nwhole body\r\n");
  EXPECT_EQ(noParam.Text, "whole body\n");
  std::string lines;
  while (lines.size() < 100000) lines += "a short line of text\r\n";
  lines.resize(100000);
  Parsed big = parse("Content-Type: multipart/alternative; boundary=zzz\r\n\r\n" + lines);
  // The cut is made on the raw bytes, CRLFs included, and the newlines are normalized afterwards.
  EXPECT_EQ(big.Text, normalizeNewlines(lines.substr(0, 65536)));
  std::string small = lines.substr(0, 10000);
  Parsed whole = parse("Content-Type: multipart/alternative; boundary=zzz\r\n\r\n" + small);
  EXPECT_EQ(whole.Text, normalizeNewlines(small));
}

// An inner multipart that yields no part is read as text, but the body slot
// goes to a real text leaf after it; without one the salvaged text is the body.
TEST(Parse, SalvagedInnerMultipart) {
  // In the first case the boundary that opens the inner multipart's child already belongs to the
  // outer one, so the inner body is empty and leaves the part "text/plain:". The two real leaves
  // then fill the bodies as children of the outer.
  struct Case {
    const char* name;
    const char* raw;
    const char* text;
    const char* html;
    std::vector<std::string> parts;  // content type and data of each part
  } cases[] = {
      {"boundary reused inside",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/alternative; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\nreal text\n--b\nContent-Type: text/html\n\n<p>real</p>\n--b--\n",
       "real text", "<p>real</p>", {"text/plain:"}},
      {"inner boundary never occurs",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=never\n\n"
       "only a preamble\n--o\nContent-Type: text/plain\n\nthe text\n--o--\n",
       "the text", "", {"text/plain:only a preamble"}},
      {"nothing real after it",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/related; boundary=never\n\n"
       "salvaged words\n--o\nContent-Type: application/pdf\n\n%PDF\n--o--\n",
       "salvaged words", "", {"application/pdf:%PDF"}},
      {"real text before it",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nfirst\n--o\n"
       "Content-Type: multipart/alternative; boundary=never\n\nsalvaged\n--o--\n",
       "first", "", {"text/plain:salvaged"}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(crlf(c.raw));
    EXPECT_EQ(p.Text, c.text) << c.name;
    EXPECT_EQ(p.HTML, c.html) << c.name;
    std::vector<std::string> parts;
    for (const auto& part : p.Parts) parts.push_back(part.ContentType + ":" + part.Data);
    // Whole lists are compared, so salvaged text used as the body must not be listed as a part as
    // well.
    EXPECT_EQ(parts, c.parts) << c.name;
  }
}

TEST(Parse, DepthLimit) {
  // 33 nested multipart levels: the message is depth 0, depth 32 is a leaf
  std::string raw;
  std::string tail;
  for (int d = 0; d <= 32; ++d) {
    raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(d) + "\r\n\r\n--b" + std::to_string(d) + "\r\n";
    // Prepending puts the closing lines in reverse order, innermost first, as nesting requires.
    tail = "\r\n--b" + std::to_string(d) + "--" + tail;
  }
  raw += "\r\ninnermost" + tail;
  Parsed p = parse(raw);
  ASSERT_EQ(p.Parts.size(), 1u);
  EXPECT_EQ(p.Parts[0].ContentType, "multipart/mixed");
  // Each level below the message adds one number, so depth 32 has 32 numbers and 31 dots.
  EXPECT_EQ(std::count(p.Parts[0].PartID.begin(), p.Parts[0].PartID.end(), '.'), 31);
  // The leaf at the limit keeps its content as raw data under its multipart type, and its text is
  // not promoted to the body.
  EXPECT_NE(p.Parts[0].Data.find("innermost"), std::string::npos);
  EXPECT_EQ(p.Text, "");
}

TEST(Parse, SignedEncryptedAndDigest) {
  Parsed s = parse(crlf(
      "Content-Type: multipart/signed; boundary=s; protocol=\"application/pgp-signature\"\n\n--s\n\nsigned text\n"
      "--s\nContent-Type: application/pgp-signature\n\nSIG\n--s--\n"));
  EXPECT_TRUE(s.Signed);
  EXPECT_FALSE(s.Encrypted);
  EXPECT_EQ(s.Text, "signed text");
  Parsed e = parse("Content-Type: multipart/encrypted; boundary=e\r\n\r\n--e\r\n\r\nx\r\n--e--");
  EXPECT_TRUE(e.Encrypted);
  // Children of a digest are messages by default, not plain text, and take their name from the
  // embedded Subject. The second has a blank line where its header would be, so it falls back to
  // "message".
  Parsed d = parse(crlf("Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: Re: a/b: c\n\nbody\n--d\n\n\n\nno subject\n--d--\n"));
  ASSERT_EQ(d.Parts.size(), 2u);
  EXPECT_EQ(d.Parts[0].ContentType, "message/rfc822");
  // The colons and the slash of "Re: a/b: c" each become "-" to make a usable file name.
  EXPECT_EQ(d.Parts[0].Filename, "Re- a-b- c.eml");
  EXPECT_EQ(d.Parts[1].Filename, "message.eml");
}

// Ids are compared without regard to case, and the quote style around the reference is irrelevant.
// The part with an empty id must stay unmarked, although an empty string is a prefix of
// everything.
TEST(Parse, MarkInline) {
  Parsed p;
  p.HTML = "<img src=\"CID:Alpha@X\"><img src='cid:beta'><a href=\"cid:gamma-long@x\">";
  p.Parts = {{"1", "", "image/png", "alpha@x"}, {"2", "", "image/png", "BETA"}, {"3", "", "image/png", "gamma"},
             {"4", "", "image/png", "delta"}, {"5", "", "image/png", ""}, {"6", "", "image/png", std::string(300, 'z')}};
  // A 300-character id checks that long ids are compared in full, again across letter case.
  p.HTML += "cid:" + std::string(300, 'Z');
  markInline(p);
  std::vector<bool> got;
  for (const auto& part : p.Parts) got.push_back(part.Inline);
  // "cid:" followed by the id, as a prefix of what follows
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, false, false, true}));
  // With no HTML there is nothing that could refer to the part.
  Parsed none;
  none.Parts = {{"1", "", "image/png", "a"}};
  markInline(none);
  EXPECT_FALSE(none.Parts[0].Inline);
}

TEST(Parse, SmallSteps) {
  // Just the piece after the last slash or backslash survives, then the control byte and the
  // trailing blank go.
  EXPECT_EQ(cleanFilename("C:\\Users\\x\\..\\doc\x01.pdf "), "doc.pdf");
  EXPECT_EQ(cleanFilename("../../etc/passwd"), "passwd");
  // U+0085 takes two bytes in UTF-8, so controls have to be removed by code point. The literal is
  // split because "b" would extend the hex escape.
  EXPECT_EQ(cleanFilename("a\xC2\x85" "b"), "ab");  // U+0085 is a control
  // Format characters (bidirectional controls among them) never reach a name.
  for (const char* cf : {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                         "\u2067", "\u2068", "\u2069", "\u200B", "\u061C", "\uFEFF"}) {
    EXPECT_EQ(cleanFilename(std::string("factura") + cf + "fdp.exe"), "facturafdp.exe") << cf;
  }
  // Long subjects are cut to 100 characters.
  EXPECT_EQ(embeddedSubject("Subject: " + std::string(150, 'x') + "\r\n\r\n"), std::string(100, 'x'));
  // The encoded word is decoded first and the "*" replaced afterwards; the other order would miss
  // characters hidden by the encoding.
  EXPECT_EQ(embeddedSubject("Subject: =?utf-8?q?a*b?=\r\n\r\n"), "a-b");
  // The fallback comes without ".eml", which the digest names above do carry.
  EXPECT_EQ(embeddedSubject(""), "message");
  EXPECT_EQ(normalizeNewlines("a\r\nb\rc\n"), "a\nb\nc\n");
}

TEST(Parse, PartJSON) {
  Part p{"1.2", "a.pdf", "application/pdf", "cid@x", true, 42, "data"};
  EXPECT_EQ(PartsJSON({p}),
            R"([{"partId":"1.2","filename":"a.pdf","contentType":"application/pdf","contentId":"cid@x","inline":true,"size":42}])");
  EXPECT_EQ(PartsJSON({}), "[]");
  auto back = ParsePartsJSON(PartsJSON({p}));
  ASSERT_TRUE(back);
  // The JSON leaves Data out, so it is cleared here before comparing; the other fields must
  // survive the round trip.
  p.Data.clear();
  EXPECT_EQ(back->at(0), p);
  // Text that is not JSON gives an error, not an empty list.
  EXPECT_FALSE(ParsePartsJSON("nope"));
}

// The stream overload has to read to the end of the input and agree with the string form.
TEST(Parse, Stream) {
  std::istringstream in(crlf("Subject: s\n\nbody"));
  auto p = Parse(in);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Subject, "s");
  EXPECT_EQ(p->Text, "body");
}

}  // namespace
}  // namespace ostrel::mime

namespace ostrel::mime {
namespace {

// Parse shares its converters, expressions and libical state across calls:
// several threads at once must see the same results as one.
TEST(Parse, ConcurrentCallsAgree) {
  std::string raw = crlf(kMixed);
  // The zone name comes without a VTIMEZONE, so each call also goes through the lookup of Windows
  // zone names.
  std::string ics = crlf(
      "Content-Type: text/calendar\n\nBEGIN:VCALENDAR\nPRODID:x\nVERSION:2.0\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:u\n"
      "ORGANIZER:mailto:o@example.com\nDTSTART;TZID=W. Europe Standard Time:20240101T100000\nEND:VEVENT\nEND:VCALENDAR\n");
  // Taken before the threads start, as the single-threaded reference.
  Parsed want = parse(raw);
  std::vector<std::thread> threads;
  // Threads only count mismatches here, and the one check comes after the joins.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // Captures by reference, which holds because the threads are joined before raw, ics, want and
    // bad go out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto p = Parse(raw);
        auto q = Parse(ics);
        // The !p test comes first, so a failed parse is counted and never dereferenced.
        if (!p || p->Text != want.Text || p->HTML != want.HTML || p->Parts != want.Parts) ++bad;
        if (!q || q->Invitations.size() != 1) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ostrel::mime
