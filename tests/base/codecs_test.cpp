/*
 * Checks the base64, base32 and hex digit helpers, mostly against tables of inputs and expected
 * results. Strict decoding gives either all the bytes or an error text, while lenient decoding has
 * no error and returns what it could read. Longer data is encoded, broken into lines in several
 * ways and decoded again, so that breaks fall both between and inside groups of four.
 */
#include "base/codecs.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

// RFC 4648's test vectors, with what each encoding makes of them.
struct Vector {
  const char* in;
  const char* b64;
  const char* b64url;
  const char* b32;
};

TEST(Codecs, EncodeVectors) {
  const Vector cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "my"},
      {"fo", "Zm8=", "Zm8", "mzxq"},
      {"foo", "Zm9v", "Zm9v", "mzxw6"},
      {"foob", "Zm9vYg==", "Zm9vYg", "mzxw6yq"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "mzxw6ytb"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "mzxw6ytboi"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_", "7p736"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.in), c.b64) << c.in;
    EXPECT_EQ(EncodeBase64URL(c.in), c.b64url) << c.in;
    EXPECT_EQ(EncodeBase32Lower(c.in), c.b32) << c.in;
    // Only the padded form is decoded back; the URL and base32 forms are checked in one direction.
    auto back = DecodeBase64(c.b64);
    ASSERT_TRUE(back) << c.b64;
    EXPECT_EQ(*back, c.in);
  }
  // 32 random bytes make a 43-character verifier
  EXPECT_EQ(EncodeBase64URL(std::string(32, '\x9C')).size(), 43u);
  // 16 bytes are 128 bits, which take 25 characters of 5 bits and one more for the last 3. Zero
  // bits encode as the letter a.
  EXPECT_EQ(EncodeBase32Lower(std::string(16, '\0')), std::string(26, 'a'));
}

// LineBreaks lets CR and LF stand anywhere, even between two padding signs, and Blanks also lets
// spaces and tabs through. Offsets count the bytes of the raw input with the skipped ones
// included, so the star after "YQ==" and a CRLF is at offset 6.
TEST(Codecs, DecodeStrict) {
  struct Case {
    const char* in;
    Base64Gaps gaps;
    const char* want;  // nullptr: refused, err holds the text
    const char* err;
  };
  const auto L = Base64Gaps::LineBreaks;
  const auto B = Base64Gaps::Blanks;
  const Case cases[] = {
      {"aG9sYQ==", L, "hola", nullptr},
      {"aG9s\r\nYQ=\r\n=\r\n", L, "hola", nullptr},
      {"aG9sYWE=", L, "holaa", nullptr},
      {"aG\n9s", L, "hol", nullptr},
      {"aG9s YQ==", L, nullptr, "base64: invalid character \" \" at offset 4"},
      {" aG9s\tYQ ==\r\n", B, "hola", nullptr},
      {"aG9s*YQ==", B, nullptr, "base64: invalid character \"*\" at offset 4"},
      {"aG9s\xC3\xA1", L, nullptr, "base64: invalid character \"\\xc3\" at offset 4"},
      {"aG9sYQ", L, nullptr, "base64: text ends inside a group of four"},
      {"aG9sYQ=", L, nullptr, "base64: text ends inside a group of four"},
      {"aG9sY", L, nullptr, "base64: text ends inside a group of four"},
      {"aG9sYQ=x", L, nullptr, "base64: data after padding at offset 7"},
      {"YQ==YQ==", L, nullptr, "base64: data after padding at offset 4"},
      {"aG9sYWE==", L, nullptr, "base64: too much padding at offset 8"},
      {"aG9sY===", L, nullptr, "base64: padding inside a group at offset 5"},
      {"====", L, nullptr, "base64: padding inside a group at offset 0"},
      {"YQ==\r\n*", L, nullptr, "base64: invalid character \"*\" at offset 6"},
  };
  for (const auto& c : cases) {
    auto got = DecodeBase64(c.in, c.gaps);
    if (c.want) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.err) << c.in;
    }
  }
}

// In "aG9sYQ=x" the digits Y, Q and x join into one group with the values 24, 16 and 49. Their 18
// bits give the bytes 0x61 and 0x0C, which is why a form feed follows "hola"; the 2 bits left over
// are dropped.
TEST(Codecs, DecodeLenientKeepsWhatDecodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"aG9sYQ==", "hola"},
      {"aG9sYQ", "hola"},        // no padding
      {"aG9sYQ=x", "hola\f"},    // the padding is stepped over
      {"aG9s*YQ==", "hola"},     // stray characters vanish
      {"aG9sYWE", "holaa"},
      {"aG9sY", "hol"},          // a lone final digit carries no byte
      {"!!!", ""},
      {"aG\r\n9s YW\tE=", "holaa"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DecodeBase64Lenient(in), want) << in;
}

TEST(Codecs, LongTextCrossesTheFastPath) {
  std::string data;
  // Multiplying by 7 modulo 256 reaches each byte value, so the data also holds zeros and bytes
  // above 127.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  std::string flat = EncodeBase64(data);
  std::string folded;
  // 76 is a multiple of four, so these breaks fall between groups. The 1000 bytes encode to 1336
  // characters.
  for (size_t i = 0; i < flat.size(); i += 76) folded += flat.substr(i, 76) + "\r\n";
  EXPECT_EQ(DecodeBase64(folded).value(), data);
  EXPECT_EQ(DecodeBase64Lenient(folded), data);
  // a break inside a group, not only between groups
  std::string odd = flat.substr(0, 6) + "\n" + flat.substr(6);
  // The break after 6 characters splits the second group in the middle.
  EXPECT_EQ(DecodeBase64(odd).value(), data);
  // short lines first, then one long line: the output grows past its guess
  std::string sparse;
  // 300 groups each sit on a line of their own with an empty line after it, so half of this
  // stretch is line breaks; the last 136 characters follow unbroken.
  for (size_t i = 0; i < 1200; i += 4) sparse += flat.substr(i, 4) + "\r\n\r\n";
  sparse += flat.substr(1200);
  EXPECT_EQ(DecodeBase64(sparse).value(), data);
  EXPECT_EQ(DecodeBase64Lenient(sparse), data);
  std::string bad = folded;
  // Each folded line takes 78 bytes with its CRLF, so offset 500 is column 32 of the seventh line
  // and replaces a digit, not a break.
  bad[500] = '#';
  auto got = DecodeBase64(bad);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "base64: invalid character \"#\" at offset 500");
}

TEST(Codecs, HexValue) {
  struct Case {
    char c;
    int want;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  // both cases
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1},  // the bytes around each range
      {' ', -1}, {'\0', -1}, {'\xC3', -1}, {'x', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.c));
    EXPECT_EQ(HexValue(c.c), c.want);
  }
  // Every byte: exactly the 22 digits have a value.
  int digits = 0;
  // Bytes from 128 up become negative where char is signed, and they too must give -1. The 22 are
  // ten decimal digits and six letters in each case.
  for (int b = 0; b < 256; ++b) digits += HexValue(static_cast<char>(b)) >= 0;
  EXPECT_EQ(digits, 22);
}

}  // namespace
}  // namespace ostrel::base
