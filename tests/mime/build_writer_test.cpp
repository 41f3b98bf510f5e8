/*
 * Checks the functions that shape single pieces of a message: body encoders, header folding, media
 * type fields and the guessing of a file's type. The encoders are tested in two ways, by rules on
 * each output line and by decoding the result again, so a change must keep both the line limits
 * and the content. The other functions are compared mainly with exact strings.
 */
#include "mime/build_writer.h"

#include <re2/re2.h>

#include <gtest/gtest.h>

#include "base/codecs.h"
#include "base/format.h"
#include "base/strings.h"
#include "mime/build_types.h"
#include "mime/transfer.h"

namespace ostrel::mime {
namespace {

TEST(BuildWriter, QuotedPrintableRoundTrip) {
  // The text of 75 x and an equals sign tests the edge of a line: the escape =3D needs three
  // places and only one of the 76 is left, so the soft break must come before it.
  std::vector<std::string> texts = {
      "",
      "plain",
      "a = b",
      "trailing blank \nand tab\t\nend ",
      "ñandú € \x01 control",
      std::string(200, 'x'),
      std::string(75, 'x') + "=" + std::string(10, 'y'),
      std::string(300, ' ') + "x",
      "lone\rcarriage",
      "\n\nblank lines\n",
      std::string(76, 'z') + "\n" + std::string(77, 'z'),
  };
  for (const auto& t : texts) {
    std::string enc = encodeQP(t);
    size_t start = 0;
    // start may equal the size, so empty output and an ending CRLF still give an empty last line
    // to check.
    while (start <= enc.size()) {
      size_t end = enc.find("\r\n", start);
      if (end == std::string::npos) end = enc.size();
      std::string line = enc.substr(start, end - start);
      EXPECT_LE(line.size(), 76u) << line;
      // A blank at a line end has to be escaped, because decoders drop bare ones there as padding.
      EXPECT_FALSE(!line.empty() && (line.back() == ' ' || line.back() == '\t')) << line;
      for (char c : line) EXPECT_TRUE(c >= 32 && c < 127) << static_cast<int>(c);
      start = end + 2;
    }
    auto dec = decodeQP(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, base::ReplaceAll(t, "\n", "\r\n")) << enc;
  }
  EXPECT_EQ(encodeQP(std::string(76, 'a')), std::string(76, 'a'));  // fits without a soft break
  EXPECT_EQ(encodeQP("a=b\n"), "a=3Db\r\n");
}

TEST(BuildWriter, Base64Lines) {
  std::string data;
  // The cast keeps the low byte, and as 7 is odd all 256 byte values occur. 1000 bytes give 1336
  // characters: 17 full lines of 76 and a last one of 44.
  for (int i = 0; i < 1000; i++) data += static_cast<char>(i * 7);
  std::string enc = encodeBase64Lines(data);
  EXPECT_TRUE(enc.ends_with("\r\n"));
  size_t start = 0;
  while (start < enc.size()) {
    size_t end = enc.find("\r\n", start);
    EXPECT_LE(end - start, 76u);
    if (end + 2 < enc.size()) {
      EXPECT_EQ(end - start, 76u);
    }
    start = end + 2;
  }
  auto dec = base::DecodeBase64(enc);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, data);
  EXPECT_EQ(encodeBase64Lines(""), "");
}

TEST(BuildWriter, Folding) {
  // Short fields stay on one line.
  EXPECT_EQ(foldField("Subject", "short"), "Subject: short\r\n");
  std::string words;
  for (int i = 0; i < 40; i++) words += (i ? " w" : "w") + std::to_string(i);
  std::string folded = foldField("X-Words", words);
  EXPECT_EQ(base::ReplaceAll(folded, "\r\n ", " "), "X-Words: " + words + "\r\n");
  // No blank at all: lines keep within 998, continuations start with a blank.
  std::string token(2500, 'k');
  folded = foldField("X-Token", token);
  size_t start = 0;
  int lines = 0;
  while (start < folded.size()) {
    size_t end = folded.find("\r\n", start);
    EXPECT_LE(end - start, 998u);
    if (lines++ > 0) {
      EXPECT_EQ(folded[start], ' ');
    }
    start = end + 2;
  }
  // Each continuation spends one place on its blank, so 2500 characters split into 997, 997 and
  // 506.
  EXPECT_EQ(lines, 4);  // "X-Token:" alone, then the token in three pieces
  // A long word between blanks goes on its own line rather than being cut.
  std::string mixed = "a " + std::string(100, 'b') + " c";
  EXPECT_EQ(foldField("X", mixed), "X: a\r\n " + std::string(100, 'b') + "\r\n c\r\n");
  // A first word that cannot follow the name within 76 goes to the next line.
  std::string word(75, 'w');
  // "Subject: " and the word together need 84 places; on its own line, with the leading blank, the
  // word takes exactly 76.
  EXPECT_EQ(foldField("Subject", word), "Subject:\r\n " + word + "\r\n");
}

TEST(BuildWriter, FormatMedia) {
  struct Case {
    std::string type;
    Params params;
    std::string out;
  };
  // Types come out in lower case and parameters in name order. A value with characters outside the
  // plain token set is quoted, and so is an empty one. Non-ASCII switches to the percent form,
  // where "%" itself becomes %25. A bad type or parameter name gives an empty string.
  std::vector<Case> cases = {
      {"text/plain", {{"charset", "utf-8"}}, "text/plain; charset=utf-8"},
      {"Image/PNG", {{"name", "a b.png"}}, "image/png; name=\"a b.png\""},
      {"multipart/related", {{"type", "text/html"}, {"boundary", "abc"}}, "multipart/related; boundary=abc; type=\"text/html\""},
      {"application/pdf", {{"name", "q\"uo\\te.pdf"}}, "application/pdf; name=\"q\\\"uo\\\\te.pdf\""},
      {"application/pdf", {{"name", "niño 100%.pdf"}}, "application/pdf; name*=utf-8''ni%C3%B1o%20100%25.pdf"},
      {"attachment", {{"filename", "x.txt"}}, "attachment; filename=x.txt"},
      {"attachment", {{"filename", ""}}, "attachment; filename=\"\""},
      {"text/plain", {{"bad name", "x"}}, ""},
      {"te xt/plain", {}, ""},
      {"text/", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formatMedia(c.type, c.params), c.out) << c.type;
  EXPECT_TRUE(RE2::FullMatch(newBoundary(), "[0-9a-f]{60}"));
}

TEST(BuildTypes, ExtensionsAndSniffing) {
  EXPECT_EQ(typeByExtension(".pdf"), "application/pdf");
  EXPECT_EQ(typeByExtension(".jpg"), "image/jpeg");
  EXPECT_EQ(typeByExtension(".docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(typeByExtension(".PDF"), "");  // callers lower-case first
  EXPECT_EQ(typeByExtension(".unknown"), "");
  EXPECT_EQ(typeByExtension(""), "");

  struct Case {
    std::string data;
    std::string type;
  };
  // Entries with an explicit length keep their NUL bytes. "\x18" is split from "ftyp" because f is
  // a hex digit and would be read into the escape. A tag name must match in full: "<p>" counts as
  // HTML, "<pre>" does not.
  std::vector<Case> cases = {
      {"%PDF-1.7\n", "application/pdf"},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {std::string("PK\x03\x04\x14\0", 6), "application/zip"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0\0\0\x18" "ftypmp42", 12), "video/mp4"},
      {"just some words\nand lines", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("\0\1\2\3", 4), "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniffContentType(c.data), c.type) << base::Quote(c.data);
}

}  // namespace
}  // namespace ostrel::mime
