/*
 * Checks how parseMediaHeader splits a Content-Type or Content-Disposition value into a lower-case
 * type and its parameters, including malformed values that must still give a result, and then the
 * quoting helpers unquote and splitParams.
 */
#include "mime/media.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

// Numbered pieces are joined by number, not by position, and the charset of the first one holds
// for later encoded pieces: "%E9t", "%E9" and ".txt" give "été.txt". The extended form beats the
// plain one, a bad escape leaves the text undecoded, and the last of two equal names wins.
TEST(Media, Table) {
  struct Case {
    const char* in;
    const char* type;
    Params params;
  } cases[] = {
      {"", "", {}},
      {"   ", "", {}},
      {"Text/HTML; Charset=\"UTF-8\"", "text/html", {{"charset", "UTF-8"}}},
      {"text/plain; charset=us-ascii; format=flowed;", "text/plain", {{"charset", "us-ascii"}, {"format", "flowed"}}},
      {"attachment; filename=\"a;b.txt\"", "attachment", {{"filename", "a;b.txt"}}},
      {"attachment; filename=\"C:\\dir\\f.txt\"", "attachment", {{"filename", "C:\\dir\\f.txt"}}},
      {"attachment; filename=\"say \\\"hi\\\".txt\"", "attachment", {{"filename", "say \"hi\".txt"}}},
      {"inline", "inline", {}},
      {"broken", "broken", {}},
      // strict fails (space in token): lenient reading
      {"text/plain; name=a b.txt", "text/plain", {{"name", "a b.txt"}}},
      {"text/plain; charset=a; charset=b", "text/plain", {{"charset", "b"}}},
      {"multipart/mixed; boundary=\"=_x\"; junk", "multipart/mixed", {{"boundary", "=_x"}}},
      {"attachment; filename*0*=ISO-8859-1''%E9t; filename*1*=%E9; filename*2=.txt", "attachment",
       {{"filename", "été.txt"}}},
      {"attachment; filename*1=b.txt; filename*0=a", "attachment", {{"filename", "ab.txt"}}},
      {"attachment; filename*x=zz; filename*0=a; filename*1=b", "attachment", {{"filename", "ab"}}},
      {"attachment; filename=plain; filename*=UTF-8''%C3%B1.pdf", "attachment", {{"filename", "ñ.pdf"}}},
      {"attachment; filename*=UTF-8''bad%zz", "attachment", {{"filename", "bad%zz"}}},
      {"attachment; filename*=''%41", "attachment", {{"filename", "A"}}},
      {"text/plain; =x; noeq; a=\"q", "text/plain", {{"a", "q"}}},
  };
  for (const auto& c : cases) {
    Media m = parseMediaHeader(c.in);
    EXPECT_EQ(m.type, c.type) << c.in;
    // Compares the whole set, so a leftover parameter fails as well as a missing one.
    EXPECT_EQ(m.params, c.params) << c.in;
  }
}

TEST(Media, Unquote) {
  EXPECT_EQ(unquote("\"a\\\"b\""), "a\"b");
  EXPECT_EQ(unquote("\"abc"), "abc");
  EXPECT_EQ(unquote("\"a\\\""), "a\\");  // a final backslash stays
  EXPECT_EQ(unquote("\""), "");
  EXPECT_EQ(unquote("abc\"\""), "abc");
  // The pieces are a, "b;c", an empty one and d: a quoted semicolon does not split, and empty
  // pieces are kept.
  EXPECT_EQ(splitParams("a;\"b;c\";;d").size(), 4u);
}

}  // namespace
}  // namespace ostrel::mime
