// Build's output read back by Parse: what was given comes back.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "mime/build.h"
#include "mime/html_text.h"
#include "mime/parse.h"
#include "base/io.h"

namespace ostrel::mime {
namespace {

std::string build(const Outgoing& m) {
  base::StringWriter w;
  auto res = Build(w, m);
  EXPECT_TRUE(res) << res.error().Text();
  return w.Str();
}

// The raw bytes are handed out before parsing, so a caller still gets them if Parse fails. In that
// case an empty Parsed comes back, and the caller's own checks fail instead of reading a missing
// result.
Parsed roundTrip(const Outgoing& m, std::string* raw = nullptr) {
  std::string bytes = build(m);
  if (raw) *raw = bytes;
  auto p = Parse(bytes);
  EXPECT_TRUE(p) << p.error().Text();
  return p ? std::move(*p) : Parsed{};
}

// The names hold what a header encoder must quote or encode: non-ASCII letters, inner quotes,
// commas, semicolons and parentheses. The text has an equals sign, a blank before a line break and
// a 200-character line, which quoted-printable has to escape or split. Every test below builds on
// this message, so a change here reaches them all.
Outgoing base() {
  Outgoing m;
  m.From = Address{"José Peña", "jose@example.es"};
  m.To = {Address{"Zoë \"Z\" O'Neil", "zoe@example.org"}, Address{"", "plain@example.org"}};
  m.Cc = {Address{"Peña, José; y otros", "otros@example.es"}, Address{"日本語の名前", "nihon@example.jp"}};
  m.Bcc = {Address{"Oculto", "oculto@example.es"}};
  m.ReplyTo = {Address{"Respuestas (equipo)", "respuestas@example.es"}};
  m.Subject = "Reunión del año: ¿mañana a las 10? — «urgente» 🎉";
  m.Text = "Hola,\n\nuna línea con = y espacio final \n" + std::string(200, 'x') + "\nfin";
  m.InReplyTo = "parent.1@example.es";
  m.References = {"root.0@example.es", "parent.1@example.es"};
  m.MessageID = "built.2@example.es";
  m.Date = base::Time::DateOffset(2024, 3, 5, 9, 7, 0, 0, 3600);
  m.ExtraHeaders = {{"x-mailer", "Ostrel"}};
  return m;
}

TEST(BuildRoundTrip, HeaderFieldsAndText) {
  Outgoing m = base();
  std::string raw;
  Parsed p = roundTrip(m, &raw);
  EXPECT_EQ(p.MessageID, "built.2@example.es");
  EXPECT_EQ(p.InReplyTo, "parent.1@example.es");
  EXPECT_EQ(p.References, m.References);
  EXPECT_EQ(p.Subject, m.Subject);
  EXPECT_EQ(p.From, std::vector<Address>{m.From});
  EXPECT_EQ(p.To, m.To);
  EXPECT_EQ(p.Cc, m.Cc);
  EXPECT_EQ(p.ReplyTo, m.ReplyTo);
  // base() sets a Bcc recipient, so the empty list shows that Build keeps it out of the written
  // header.
  EXPECT_TRUE(p.Bcc.empty());
  EXPECT_TRUE(p.Date.Equal(m.Date));
  EXPECT_EQ(p.Date.Offset(), 3600);
  EXPECT_EQ(p.Text, m.Text);
  EXPECT_EQ(p.HTML, "");
  EXPECT_TRUE(p.Parts.empty());
  EXPECT_TRUE(raw.starts_with("Mime-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"));
}

// Without Text, Build derives the plain alternative from the HTML, so the message is still
// multipart/alternative. Comparing with HTMLToText ties the two together, and the search for one
// word rules out that both sides are merely empty.
TEST(BuildRoundTrip, OnlyHTML) {
  Outgoing m = base();
  m.Text.clear();
  m.HTML = "<html><body><h1>Título</h1><p>Un párrafo con <b>negrita</b>.</p></body></html>";
  std::string raw;
  Parsed p = roundTrip(m, &raw);
  EXPECT_TRUE(raw.starts_with("Content-Type: multipart/alternative;")) << raw.substr(0, 80);
  EXPECT_EQ(p.HTML, m.HTML);
  EXPECT_EQ(p.Text, HTMLToText(m.HTML));
  EXPECT_NE(p.Text.find("párrafo"), std::string::npos);
}

TEST(BuildRoundTrip, InlineImageAndAttachment) {
  Outgoing m = base();
  m.HTML = "<p>Mira: <img src=\"cid:logo@ostrel\"></p>";
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\0');
  std::string pdf = "%PDF-1.4\n" + std::string(5000, '\xff');
  // The image brings its type and a content id; the pdf has neither, so its application/pdf has to
  // be worked out. The long runs of zero and 0xff bytes check that binary data survives.
  m.Attachments = {File{"logo.png", "image/png", png, "<logo@ostrel>"}, File{"informe.pdf", "", pdf, ""}};
  std::string raw;
  Parsed p = roundTrip(m, &raw);

  // mixed(alternative(text, related(html, image)), pdf), in that order.
  std::vector<std::string> types;
  // FindAndConsume moves this view past each match, so the types are collected in message order.
  // The view points into raw, which must not change during the loop.
  re2::StringPiece in(raw);
  std::string t;
  while (RE2::FindAndConsume(&in, "(?im)^Content-Type: ([a-z/]+)", &t)) types.push_back(t);
  EXPECT_EQ(types, (std::vector<std::string>{"multipart/mixed", "multipart/alternative", "text/plain",
                                             "multipart/related", "text/html", "image/png", "application/pdf"}));
  // The boundary makes the field too long for one line, hence the unfolding. Parameters stand in
  // name order, boundary before type, and the type is quoted because of its slash.
  EXPECT_TRUE(RE2::PartialMatch(base::ReplaceAll(raw, "\r\n ", " "),
                                "multipart/related; boundary=[0-9a-f]{60}; type=\"text/html\"\r\n"));

  EXPECT_EQ(p.Text, m.Text);
  EXPECT_EQ(p.HTML, m.HTML);
  ASSERT_EQ(p.Parts.size(), 2u);
  // Part numbers give the path through the tree: 1 is the alternative, 1.2 its related half, and
  // 1.2.2 the image after the HTML. The pdf, second child of mixed, is plain 2.
  EXPECT_EQ(p.Parts[0].PartID, "1.2.2");
  EXPECT_EQ(p.Parts[0].Filename, "logo.png");
  EXPECT_EQ(p.Parts[0].ContentType, "image/png");
  EXPECT_EQ(p.Parts[0].ContentID, "logo@ostrel");
  EXPECT_TRUE(p.Parts[0].Inline);
  EXPECT_EQ(p.Parts[0].Data, png);
  EXPECT_EQ(p.Parts[1].PartID, "2");
  EXPECT_EQ(p.Parts[1].Filename, "informe.pdf");
  EXPECT_EQ(p.Parts[1].ContentType, "application/pdf");
  EXPECT_FALSE(p.Parts[1].Inline);
  EXPECT_EQ(p.Parts[1].Data, pdf);
  EXPECT_NE(raw.find("Content-Disposition: inline; filename=logo.png\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename=informe.pdf\r\n"), std::string::npos);
}

// A content id alone does not make a file inline: with no HTML to refer to it, it goes out as an
// attachment. The id is still written, in angle brackets that the input lacks.
TEST(BuildRoundTrip, ContentIDWithoutHTMLIsAnAttachment) {
  Outgoing m = base();
  m.Attachments = {File{"logo.png", "image/png", "\x89PNG\r\n\x1a\n", "logo@ostrel"}};
  std::string raw;
  Parsed p = roundTrip(m, &raw);
  EXPECT_TRUE(raw.starts_with("Content-Type: multipart/mixed;"));
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename=logo.png\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Content-Id: <logo@ostrel>\r\n"), std::string::npos);
  ASSERT_EQ(p.Parts.size(), 1u);
  EXPECT_EQ(p.Parts[0].ContentID, "logo@ostrel");
  EXPECT_FALSE(p.Parts[0].Inline);
}

TEST(BuildRoundTrip, AttachmentsWithoutBodyKeepAnEmptyTextFirst) {
  Outgoing m = base();
  m.Text.clear();
  m.Attachments = {File{"a.txt", "", "contenido", ""}};
  std::string raw;
  Parsed p = roundTrip(m, &raw);
  // Matches the end of the main header, the first delimiter, the text part's header and then at
  // once the next delimiter, so that part has no body. It still takes number 1, which is why the
  // attachment is 2.
  EXPECT_TRUE(RE2::PartialMatch(raw, "\r\n\r\n--[0-9a-f]{60}\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                                     "Content-Type: text/plain; charset=utf-8\r\n\r\n\r\n--"));
  EXPECT_EQ(p.Text, "");
  ASSERT_EQ(p.Parts.size(), 1u);
  EXPECT_EQ(p.Parts[0].PartID, "2");
  EXPECT_EQ(p.Parts[0].ContentType, "text/plain");
  EXPECT_EQ(p.Parts[0].Data, "contenido");
}

TEST(BuildRoundTrip, AttachmentNamesAndTypes) {
  struct Case {
    File file;
    std::string name;
    std::string type;
    std::string rawName;  // as written in the Content-Type, when it matters
  };
  // Names lose their directories at both kinds of slash. The extension is looked up in any letter
  // case, while the name keeps its own. Without a known extension the data decides. A given type
  // that does not parse, such as "text" with no subtype, becomes application/octet-stream rather
  // than a guess from the data.
  std::vector<Case> cases = {
      {File{"C:\\Users\\ana\\informe.PDF", "", "x", ""}, "informe.PDF", "application/pdf", "name=informe.PDF"},
      {File{"../../etc/foto.JPG", "", "x", ""}, "foto.JPG", "image/jpeg", ""},
      {File{"", "", "%PDF-1.7 data", ""}, "attachment", "application/pdf", "name=attachment"},
      {File{"sin extensión", "", "\x89PNG\r\n\x1a\nrest", ""}, "sin extensión", "image/png",
       "name*=utf-8''sin%20extensi%C3%B3n"},
      {File{"año ñ.txt", "text/plain; charset=iso-8859-1", "a", ""}, "año ñ.txt", "text/plain",
       "name*=utf-8''a%C3%B1o%20%C3%B1.txt"},
      {File{"x.bin", "not a type", "data", ""}, "x.bin", "application/octet-stream", "application/octet-stream; name=x.bin"},
      {File{"x.dat", "text", "data", ""}, "x.dat", "application/octet-stream", ""},
      {File{"plain.unknownext", "", std::string("\0\1\2", 3), ""}, "plain.unknownext", "application/octet-stream", ""},
  };
  for (const Case& c : cases) {
    // A failed ASSERT leaves the whole test, not just this case, and the trace tells which file
    // was being checked.
    SCOPED_TRACE(c.file.Name);
    Outgoing m = base();
    m.Attachments = {c.file};
    std::string raw;
    Parsed p = roundTrip(m, &raw);
    ASSERT_EQ(p.Parts.size(), 1u);
    EXPECT_EQ(p.Parts[0].Filename, c.name);
    EXPECT_EQ(p.Parts[0].ContentType, c.type);
    EXPECT_EQ(p.Parts[0].Data, c.file.Data);
    std::string unfolded = base::ReplaceAll(raw, "\r\n ", " ");
    if (!c.rawName.empty()) {
      EXPECT_NE(unfolded.find(c.rawName), std::string::npos) << unfolded;
    }
  }
  // A non-ASCII name is written in the RFC 2231 form in both parameters.
  Outgoing m = base();
  m.Attachments = {File{"niño.pdf", "", "%PDF-", ""}};
  std::string unfolded = base::ReplaceAll(build(m), "\r\n ", " ");
  EXPECT_NE(unfolded.find("Content-Type: application/pdf; name*=utf-8''ni%C3%B1o.pdf\r\n"), std::string::npos);
  EXPECT_NE(unfolded.find("Content-Disposition: attachment; filename*=utf-8''ni%C3%B1o.pdf\r\n"), std::string::npos);
}

TEST(BuildRoundTrip, HostileTextsStayInTheirFields) {
  // The length is needed: without it the literal would end at its NUL and give an empty string.
  const std::string nul("\0", 1);
  Outgoing m = base();
  m.From = Address{"Ana\r\nBcc: victim@example.org" + nul, "ana@example.es"};
  m.To = {Address{"Bob\nTo: victim@example.org", "bob@example.org"}};
  m.Subject = "Hola\r\nBcc: victim@example.org\r\n\r\nbody injected" + nul;
  m.ExtraHeaders = {{"X-Note", "a\r\nTo: victim@example.org"}, {"X-Evil\r\nBcc", "victim@example.org"}};
  m.Attachments = {File{"a\r\nb.txt" + nul, "", "data", ""}};
  Parsed p = roundTrip(m);
  // Each line break becomes one blank and the NUL is dropped. Comparing the whole list also shows
  // that no extra sender was read.
  EXPECT_EQ(p.From, (std::vector<Address>{Address{"Ana Bcc: victim@example.org", "ana@example.es"}}));
  EXPECT_EQ(p.To, (std::vector<Address>{Address{"Bob To: victim@example.org", "bob@example.org"}}));
  EXPECT_TRUE(p.Bcc.empty());
  EXPECT_EQ(p.Subject, "Hola Bcc: victim@example.org  body injected");
  EXPECT_EQ(p.Text, m.Text);
  ASSERT_EQ(p.Parts.size(), 1u);
  // In a file name the line break vanishes without leaving a blank, unlike in the subject and the
  // display names.
  EXPECT_EQ(p.Parts[0].Filename, "ab.txt");
}

TEST(BuildRoundTrip, TextsThatStressTheEncoders) {
  std::vector<std::string> texts = {
      "",
      "one line without end",
      "ends with newline\n",
      "CRLF\r\nlines\r\n",
      ".\nFrom the start\n.leading dot\n",
      std::string(1000, 'y'),
      std::string(100, ' ') + "\n\t\n",
      "ñ€🎉" + std::string(80, 'a') + "ñ€🎉",
      "=3D already\n=\n==",
  };
  for (const auto& text : texts) {
    Outgoing m = base();
    m.Text = text;
    m.HTML = "<p>" + text + "</p>";
    Parsed p = roundTrip(m);
    // Parse gives back LF line ends, so CRLF input is compared after the same change. Other text
    // must survive byte for byte, including "=3D", which would turn into "=" if its equals sign
    // were not escaped.
    EXPECT_EQ(p.Text, base::ReplaceAll(text, "\r\n", "\n")) << base::Quote(text);
    EXPECT_EQ(p.HTML, base::ReplaceAll(m.HTML, "\r\n", "\n"));
  }
}

}  // namespace
}  // namespace ostrel::mime
