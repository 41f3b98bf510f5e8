/*
 * Runs tables of cases over number sets and over the modified UTF-7 used for mailbox names. The
 * sets are built range by range or parsed from text, then compared through String(), so the cases
 * fix both the merging rules and the written form. The UTF-7 cases go from name to wire and back,
 * followed by input the decoder must refuse.
 */
#include "imap/numset.h"

#include <gtest/gtest.h>

#include "imap/utf7.h"

namespace ostrel::imap {
namespace {

TEST(NumSet, InsertKeepsCanonicalForm) {
  struct Case {
    std::vector<Range> add;
    const char* want;
  };
  // 0 stands for "*", and ranges are sorted and joined when they overlap or touch. So 3:5 and 6:8
  // become 3:8, while 5:* and 3 stay apart because 4 is missing. In the case ending in 2:19, that
  // range touches 1 and 20 and covers 10, which leaves 1:20.
  const Case cases[] = {
      {{}, ""},
      {{{1, 3}, {5, 5}}, "1:3,5"},
      {{{7, 0}}, "7:*"},
      {{{0, 0}}, "*"},
      {{{5, 5}, {1, 1}, {3, 3}, {2, 2}, {4, 4}}, "1:5"},
      {{{3, 3}, {5, 0}, {4, 4}}, "3:*"},
      {{{5, 0}, {3, 3}}, "3,5:*"},
      {{{0, 0}, {3, 3}}, "3,*"},
      {{{1, 4294967295u}, {4294967295u, 0}}, "1:*"},
      {{{3, 5}, {6, 8}}, "3:8"},
      {{{10, 20}, {1, 2}, {4, 30}}, "1:2,4:30"},
      {{{1, 1}, {10, 10}, {20, 20}, {2, 19}}, "1:20"},
      {{{7, 3}}, "3:7"},
      {{{0, 5}}, "5:*"},
      {{{5, 0}, {0, 0}, {9, 9}}, "5:*"},
  };
  for (const Case& tc : cases) {
    SeqSet s;
    for (Range r : tc.add) s.AddRange(r.Start, r.Stop);
    EXPECT_EQ(s.String(), tc.want);
  }
}

TEST(NumSet, ContainsNumsAndDynamic) {
  SeqSet s;
  s.AddRange(5, 0);
  EXPECT_TRUE(s.Contains(1000000));
  EXPECT_FALSE(s.Contains(4));
  // 0 is the mark for "*", not a message number, so even an open range doesn't contain it.
  EXPECT_FALSE(s.Contains(0));
  EXPECT_TRUE(s.Dynamic());
  EXPECT_FALSE(s.Nums());

  auto t = SeqSet::Of(2, 3, 4, 9);
  auto nums = t.Nums();
  ASSERT_TRUE(nums);
  EXPECT_EQ(*nums, (std::vector<uint32_t>{2, 3, 4, 9}));
  EXPECT_FALSE(SeqSet().Dynamic());

  UIDSet huge;
  huge.AddRange(1, 4294967295u);
  auto big = huge.Nums();
  // The set is finite, but listing it would take over four billion entries, so Nums() returns an
  // error.
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Text().find("too large"), std::string::npos);
}

TEST(NumSet, SearchResMarker) {
  UIDSet marker = UIDSet::SearchRes();
  UIDSet copy = marker;
  EXPECT_TRUE(copy.IsSearchRes());
  EXPECT_TRUE(IsSearchRes(NumSet(copy)));
  EXPECT_TRUE(copy.Dynamic());
  EXPECT_EQ(NumSet(copy).String(), "$");
  // An empty set is not the marker, so the two must not be told apart by emptiness.
  EXPECT_FALSE(IsSearchRes(NumSet(UIDSet())));
  EXPECT_FALSE(UIDSet().Dynamic());
  EXPECT_FALSE(UIDSet() == marker);
}

TEST(NumSet, ParseSet) {
  struct Case {
    const char* in;
    const char* want;
    const char* err;  // nullptr: none
  };
  const Case cases[] = {
      {"1:3,7,10:*", "1:3,7,10:*", nullptr},
      {"10:1", "1:10", nullptr},
      {"*:5", "5:*", nullptr},
      {"1:*,5", "1:*", nullptr},
      {"4294967295", "4294967295", nullptr},
      {"1,0", "1", "imap: bad number set value \"0\""},
      {"", "", "imap: bad number set value \"\""},
      {"4294967296", "", "imap: bad number set value \"4294967296\""},
      {"01", "", "imap: bad number set value \"01\""},
      {"1:2:3", "", "imap: bad number set value \"1:2:3\""},
      {"2,+3", "2", "imap: bad number set value \"+3\""},
      {"1,,2", "1", "imap: bad number set value \"\""},
  };
  for (const Case& tc : cases) {
    // Set and error come back together: parts before the bad one are kept, so "1,0" gives the set
    // 1 and an error naming "0".
    auto [set, err] = ParseSet(tc.in);
    EXPECT_EQ(set.String(), tc.want) << tc.in;
    if (tc.err) {
      ASSERT_TRUE(err) << tc.in;
      EXPECT_EQ(err->Text(), tc.err);
    } else {
      // The message is evaluated only when the check fails, so an empty err is not dereferenced.
      EXPECT_FALSE(err) << tc.in << ": " << err->Text();
    }
  }
}

TEST(UTF7, EncodeDecodeEscape) {
  struct Case {
    const char* name;
    const char* wire;
  };
  // A character beyond 16 bits goes as a surrogate pair in one run, and "," takes the place of
  // Base64's "/".
  const Case cases[] = {
      {"Entwürfe", "Entw&APw-rfe"},
      {"A&B", "A&-B"},
      {"\t", "&AAk-"},
      {"日本語", "&ZeVnLIqe-"},
      {"Mails 📧 hier", "Mails &2D3c5w- hier"},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"", ""},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(utf7::Encode(tc.name), tc.wire);
    auto back = utf7::Decode(tc.wire);
    ASSERT_TRUE(back) << tc.wire;
    EXPECT_EQ(*back, tc.name);
    if (std::string_view(tc.name) == "\t") continue;  // control bytes never travel raw
    // Escape() turns "&" into "&-" and leaves other text raw, so Decode() has to take raw UTF-8 as
    // well.
    auto esc = utf7::Decode(utf7::Escape(tc.name));
    ASSERT_TRUE(esc) << tc.name;
    EXPECT_EQ(*esc, tc.name);
  }
  EXPECT_EQ(utf7::Escape("Entwürfe & Co"), "Entwürfe &- Co");
  // The 16 bits of U+FFFD, padded to 18, split into 63, 63 and 52, written ",,0".
  EXPECT_EQ(utf7::Encode("a\xff" "b"), "a&,,0-b");  // invalid byte as U+FFFD
  auto same = utf7::Decode("Entwürfe");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "Entwürfe");
}

TEST(UTF7, DecodeRefuses) {
  // Among these are runs that never close, "&AGE-" for a plain "a" that needs no encoding, and the
  // lone surrogates D83D and DC3D.
  for (const char* bad : {"&APw", "&AGE-", "&AGE-&AGE-", "&Jjo", "a\tb", "&AP=-", "&2D0-", "&3D0-", "&AP\r-",
                          "&A-"}) {
    auto r = utf7::Decode(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "utf7: invalid UTF-7") << bad;
  }
  auto r = utf7::Decode("\xff");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "invalid UTF-8");
}

}  // namespace
}  // namespace ostrel::imap
