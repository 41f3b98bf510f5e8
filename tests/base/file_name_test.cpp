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
      {".bashrc", ".bashrc"},
      {"año 2024.pdf", "año 2024.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeName(c.in), c.want) << "input: " << c.in;
}

TEST(SafeName, LongNamesKeepTheirExtension) {
  std::string name = std::string(300, 'a') + ".pdf";
  std::string got = safeName(name);
  EXPECT_EQ(got.size(), kMaxFileName);
  EXPECT_EQ(got, std::string(196, 'a') + ".pdf");

  // Each "é" is two bytes: the cut falls between characters, never inside one.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "é";
  got = safeName(wide + ".txt");
  EXPECT_TRUE(ValidUTF8(got));
  EXPECT_EQ(RuneCount(got), kMaxFileName);
  EXPECT_TRUE(got.ends_with("é.txt"));

  // An extension as long as a name is no extension to keep.
  got = safeName("a." + std::string(250, 'x'));
  EXPECT_EQ(RuneCount(got), kMaxFileName);
  EXPECT_EQ(got.substr(0, 2), "a.");
  // A cut that leaves a trailing blank or dot drops it too.
  got = safeName(std::string(199, 'b') + " " + std::string(20, 'c'));
  EXPECT_EQ(got, std::string(199, 'b'));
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
