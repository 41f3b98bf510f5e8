/*
 * Checks that SHA-256 gives the same known digest whether the input comes as one string, through a
 * reader in small pieces, or by repeated writes to a hash object. It also checks the length and
 * variety of random bytes and the hex form that the digests are compared in.
 */
#include "base/crypto.h"

#include <set>

#include <gtest/gtest.h>

#include "base/codecs.h"

namespace ostrel::base {
namespace {

// Yields its text in pieces of a fixed size, then fails with err.
struct PieceReader : Reader {
  std::string text;
  size_t piece;
  // The default marks a normal end of the stream; a test sets another error to play a stream that
  // breaks off.
  Error err = ErrEOF;
  size_t pos = 0;
  PieceReader(std::string t, size_t p) : text(std::move(t)), piece(p) {}
  Result<size_t> Read(char* p, size_t n) override {
    // The error comes only after all the text was handed out, so empty text fails on the first
    // read.
    if (pos == text.size()) return Fail(err);
    size_t k = std::min({n, piece, text.size() - pos});
    std::copy_n(text.data() + pos, k, p);
    pos += k;
    return k;
  }
};

TEST(SHA256, KnownDigestsOfBytesAndStreams) {
  struct Case {
    std::string in, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in.substr(0, 10));
    EXPECT_EQ(EncodeHex(SHA256(tc.in)), tc.hex);
    for (size_t piece : {1, 7, 65536}) {
      // Skips the million single-byte reads of the longest case.
      if (piece == 1 && tc.in.size() > 1000) continue;
      PieceReader r(tc.in, piece);
      auto d = SHA256(r);
      ASSERT_TRUE(d) << d.error().Text();
      EXPECT_EQ(EncodeHex(*d), tc.hex);
    }
    // Piece by piece, and afresh after each sum.
    SHA256Hash h;
    for (size_t i = 0; i < tc.in.size(); i += 333) h.Write(std::string_view(tc.in).substr(i, 333));
    EXPECT_EQ(EncodeHex(h.Sum()), tc.hex);
    // Sum must also reset the hash, or this digest would still cover the earlier input.
    h.Write("abc");
    EXPECT_EQ(EncodeHex(h.Sum()), cases[1].hex);
  }
  // A stream that breaks off gives its error, not a digest of part of it.
  PieceReader broken("abcdef", 2);
  broken.err = Error("connection reset");
  auto d = SHA256(broken);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "connection reset");
}

TEST(RandomBytes, LengthsAndNoRepeats) {
  for (size_t n : {0, 1, 16, 32, 1000}) {
    auto r = RandomBytes(n);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->size(), n);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(*RandomBytes(16));
  // Two equal values among 100 draws of 128 random bits are too unlikely to fail this by chance.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(EncodeHex, Bytes) {
  EXPECT_EQ(EncodeHex(""), "");
  // The explicit length is needed because the text starts with a zero byte, which would otherwise
  // end it.
  EXPECT_EQ(EncodeHex(std::string("\x00\x0f\xf0\xff\x7f", 5)), "000ff0ff7f");
}

}  // namespace
}  // namespace ostrel::base
