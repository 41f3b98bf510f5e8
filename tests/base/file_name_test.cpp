#include "base/file_name.h"

#include <string>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace ostrel::base {
namespace {

TEST(SafeName, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"informe.pdf", "informe.pdf"},
      {"..\\..\\a:b.txt", "a_b.txt"},
      {"../../etc/passwd", "passwd"},
      {"C:x", "x"},
      {"C:\\Users\\ana\\foto.jpg", "foto.jpg"},
      {"\\\\host\\share\\f.pdf", "f.pdf"},
      {"//host/share", "adjunto"},
      {"", "adjunto"},
      {"///", "adjunto"},
      {"\\", "adjunto"},
      {".", "adjunto"},
      {"..", "adjunto"},
      {"a/..", "adjunto"},
      {"...", "adjunto"},
      {"a<b>|?.txt", "a_b___.txt"},
      {"\"q\"*.txt", "_q__.txt"},
      {"informe. ", "informe"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
      {"nul .txt", "_nul .txt"},
      {"COM10.txt", "COM10.txt"},
      {"COM0", "COM0"},
      {"console.txt", "console.txt"},
      {std::string("a\x01") + "b\x7f.txt", "a_b_.txt"},
      {std::string("tab\there.txt"), "tab_here.txt"},
      // A leading dot would hide the file here.
      {".bashrc", "bashrc"},
      {" ..profile", "profile"},
      // Bidirectional and other format controls are removed, so no name reads backwards.
      {"factura\u202Efdp.exe", "facturafdp.exe"},
      {"a\u200Eb\u200F\u202A\u202B\u202C\u202D.txt", "ab.txt"},
      {"\u2066x\u2067y\u2068z\u2069.pdf", "xyz.pdf"},
      {"zero\u200Bwidth\uFEFF\u00AD\u061C.doc", "zerowidth.doc"},
      {"\u202E.bashrc", "bashrc"},
      // Stray bytes around a dropped soft hyphen that make another one.
      {"\xFB\xC2\xC2\xAD\xAD\xC2", "\xFB\xC2"},
      // Device names Windows also knows.
      {"COM\u00B9.txt", "_COM\u00B9.txt"},
      {"com\u00B2", "_com\u00B2"},
      {"LPT\u00B3.log", "_LPT\u00B3.log"},
      {"COM\u2074", "COM\u2074"},
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      {"CONIN", "CONIN"},
      {"año 2024.pdf", "año 2024.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeName(c.in), c.want) << "input: " << c.in;
}

// The limit counts what the file system counts (bytes of UTF-8 here, UTF-16
// units on Windows), cuts between characters and keeps the extension.
TEST(SafeName, LongNamesKeepTheirExtension) {
#ifdef _WIN32
  const size_t wideUnits = 1, astralUnits = 2;
#else
  const size_t wideUnits = 2, astralUnits = 4;
#endif
  struct Case {
    std::string piece;  // repeated to make the stem
    size_t units;       // of one piece
  };
  const Case cases[] = {{"a", 1}, {"é", wideUnits}, {"\U0001F600", astralUnits}, {"aé", 1 + wideUnits}};
  for (const Case& c : cases) {
    std::string stem;
    for (int i = 0; i < 300; ++i) stem += c.piece;
    std::string got = safeName(stem + ".pdf");
    SCOPED_TRACE(c.piece);
    EXPECT_TRUE(ValidUTF8(got));
    EXPECT_TRUE(got.ends_with(".pdf")) << got;
    std::string keptStem = got.substr(0, got.size() - 4);
    EXPECT_TRUE(stem.starts_with(keptStem));
    // As long as the limit allows, less only by what a whole character needs.
    size_t units = 0;
    for (size_t i = 0; i < keptStem.size();) {
      Rune r = DecodeRune(keptStem, i);
      units += r.len == 1 ? 1 : r.cp > 0xFFFF ? astralUnits : wideUnits;
      i += r.len;
    }
    EXPECT_LE(units + 4, kMaxFileName);
    EXPECT_GT(units + 4 + c.units, kMaxFileName);
  }
  EXPECT_LE(kMaxFileName, 255u);

  // An extension as long as a name is no extension to keep.
  std::string got = safeName("a." + std::string(300, 'x'));
  EXPECT_EQ(got.size(), kMaxFileName);
  EXPECT_EQ(got.substr(0, 2), "a.");
  // A cut that leaves a trailing blank or dot drops it too.
  got = safeName(std::string(kMaxFileName - 1, 'b') + " " + std::string(20, 'c'));
  EXPECT_EQ(got, std::string(kMaxFileName - 1, 'b'));
}

TEST(EmlName, SubjectsBecomeOneName) {
  EXPECT_EQ(emlName("Factura 3/2024"), "Factura 3-2024.eml");
  EXPECT_EQ(emlName("a\\b"), "a-b.eml");
  EXPECT_EQ(emlName("  "), "mensaje.eml");
  EXPECT_EQ(emlName(""), "mensaje.eml");
  EXPECT_EQ(emlName(" Re: hola\x01 "), "Re_ hola_.eml");
  EXPECT_EQ(emlName("CON"), "_CON.eml");
  std::string got = emlName(std::string(300, 's'));
  EXPECT_EQ(got.size(), kMaxFileName);
  EXPECT_TRUE(got.ends_with(".eml"));
}

}  // namespace
}  // namespace ostrel::base
