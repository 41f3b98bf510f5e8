/*
 * Checks two parts of the logo code without a network: cutting an address down to its registrable
 * domain, and reading and choosing small images. The domain half is a table in which an empty
 * expected string means the address is refused. The image half builds its input with the helpers
 * in images.h, converts it with toPNG and decodes the result with stb_image, so mostly pixels are
 * compared rather than bytes.
 */
#include <gtest/gtest.h>

#include "images.h"
#include "logos/favicon.h"
#include "logos/image.h"
#include "logos/logos.h"

namespace ostrel::logos {
namespace {

TEST(Domain, RegistrableDomainsOnly) {
  struct Case {
    const char* address;
    const char* domain;
  } cases[] = {
      {"ana@example.com", "example.com"},
      {"  Ana@News.Mail.Example.CO.UK ", "example.co.uk"},
      {"x@bücher.example", "xn--bcher-kva.example"},
      {"x@gmail.com", ""},
      {"x@mail.yahoo.es", ""},
      {"x@eu.163.com", ""},
      {"x@co.uk", ""},
      {"x@com", ""},
      {"no address", ""},
      {"x@", ""},
      {"x@a_b.example.com", ""},
      {"x@-a.example.com", ""},
      {"x@a-.example.com", ""},
      {"x@a..example.com", ""},
      {"x@example.com.", ""},
      {"x@example.com/../../etc", ""},
      {"x@example.com:443", ""},
      {"x@exa mple.com", ""},
      {"x@y@example.com", ""},
      {"x@a-b.example.com", "example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(Domain(c.address), c.domain) << c.address;
  // A label may have 63 characters: 63 passes and 64 is refused, though both share the same
  // registrable part.
  EXPECT_EQ(Domain("x@" + std::string(63, 'a') + ".example.com"), "example.com");
  EXPECT_EQ(Domain("x@" + std::string(64, 'a') + ".example.com"), "");
  std::string longName;
  // The labels are short, so only the total length can refuse this name: 50 * 5 + 11 = 261
  // characters.
  for (int i = 0; i < 50; i++) longName += "abcd.";
  EXPECT_EQ(Domain("x@" + longName + "example.com"), "");
  EXPECT_EQ(ConsumerDomains().size(), 34u);
}

TEST(Images, ICOEntriesOfEveryDepth) {
  using namespace testing;
  for (int bpp : {32, 24, 4, 1}) {
    SCOPED_TRACE(bpp);
    std::string file = ico({{64, dib(64, 64, bpp)}});
    ImageInfo info = imageInfo(file);
    EXPECT_EQ(info.type, ImageType::ICO);
    EXPECT_EQ(info.width, 64);
    // The bitmap header holds twice the height, here 128, to count the mask rows too; the reported
    // height must be the halved one.
    EXPECT_EQ(info.height, 64);
    auto out = toPNG(file);
    ASSERT_TRUE(out);
    Decoded d = decode(*out);
    ASSERT_EQ(d.w, 64);
    ASSERT_EQ(d.h, 64);
    // Rows run bottom-up in the file; the top-left quarter is red.
    EXPECT_EQ(d.rgb(0, 0), 0xFF0000u);
    EXPECT_EQ(d.rgb(40, 10), 0x0000FFu);
    EXPECT_EQ(d.rgb(10, 40), 0x0000FFu);
    EXPECT_EQ(d.alpha(0, 0), 255);
    // At 32 bits the transparency is in the alpha byte as well; at the other depths only the mask
    // carries it.
    EXPECT_EQ(d.alpha(63, 63), 0);
    EXPECT_EQ(d.alpha(62, 63), 255);
  }
}

TEST(Images, ChoosingAndBounds) {
  using namespace testing;
  // Several entries: the smallest of 128 and up wins; a PNG entry decodes.
  std::string file = ico({{16, dib(16, 16, 32)}, {256, png(256, 256)}, {128, dib(128, 128, 32)}});
  auto entries = readICODirectory(file);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].width, 256);  // read from the PNG, not the directory's 0
  EXPECT_EQ(chooseICOEntry(entries), 2);
  file = ico({{16, dib(16, 16, 32)}, {256, png(256, 256)}});
  EXPECT_EQ(imageInfo(file).width, 256);
  auto out = toPNG(file);
  ASSERT_TRUE(out);
  EXPECT_EQ(decode(*out).w, 256);

  // A header claiming a huge bitmap is refused before anything is decoded.
  std::string huge = dib(2, 2, 32);
  // Bytes 4 to 7 hold the width, lowest byte first, so 00 20 00 00 reads as 0x2000.
  huge[4] = 0;
  huge[5] = 0x20;  // 8192 wide
  EXPECT_FALSE(toPNG(ico({{0, huge}})));
  // Truncated and malformed files.
  std::string cut = ico({{64, dib(64, 64, 32)}});
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(toPNG(cut));
  // The header announces five entries, but no directory follows it.
  EXPECT_TRUE(readICODirectory(std::string_view("\0\0\1\0\5\0", 6)).empty());
  EXPECT_EQ(imageInfo("<svg xmlns='http://www.w3.org/2000/svg'/>").type, ImageType::SVG);
  EXPECT_FALSE(toPNG("not an image"));

  // PNG data stays as it is unless asked otherwise.
  std::string p = png(40, 20);
  EXPECT_EQ(*toPNG(p), p);
  EXPECT_EQ(decode(*toPNG(p, false)).w, 40);

  struct Case {
    std::vector<std::pair<int, int>> sizes;
    // Index into sizes, or -1 when none is fit to use.
    int want;
  } cases[] = {
      {{{16, 16}, {600, 600}}, -1},
      {{{32, 32}, {64, 64}, {16, 16}}, 1},
      {{{512, 512}, {180, 180}, {128, 128}, {64, 64}}, 2},
      {{{130, 20}}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseSize(c.sizes), c.want);
}

}  // namespace
}  // namespace ostrel::logos
