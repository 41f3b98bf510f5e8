/*
 * Pins two early steps of reading a mail: cutting the header from the body and unfolding its
 * fields, and cutting a multipart body at its boundary lines. The splits are compared byte for
 * byte, with LF and CRLF line ends and with malformed input. The parts helper drives a
 * MultipartReader to its end so that a table can compare whole lists.
 */
#include "mime/header.h"

#include <gtest/gtest.h>

#include "mime/multipart.h"

namespace ostrel::mime {
namespace {

TEST(Header, SplitIsByteExact) {
  struct Case {
    const char* name;
    // In each row header plus body gives back the input exactly: the blank line stays with the
    // header, and a line that cannot be a field starts the body at once.
    std::string in, header, body;
  } cases[] = {
      {"crlf", "A: 1\r\nB: 2\r\n\r\nbody\r\n", "A: 1\r\nB: 2\r\n\r\n", "body\r\n"},
      {"lf", "A: 1\n\nbody", "A: 1\n\n", "body"},
      {"no blank line", "A: 1\nhello world\n", "A: 1\n", "hello world\n"},
      {"leading blank line", " folded first\nA: 1\n\nx", "", " folded first\nA: 1\n\nx"},
      {"header only", "A: 1\r\nB: 2", "A: 1\r\nB: 2", ""},
      {"empty", "", "", ""},
      {"blank first", "\r\nbody", "\r\n", "body"},
      {"stray line", "A: 1\nnot a field\nB: 2\n\nx", "A: 1\n", "not a field\nB: 2\n\nx"},
      {"name with blank", "Bad Name: x\n\nb", "", "Bad Name: x\n\nb"},
      {"cr cr lf", "A: 1\r\r\n\r\r\nbody", "A: 1\r\r\n\r\r\n", "body"},
  };
  for (const auto& c : cases) {
    EntitySplit s = SplitHeader(c.in);
    EXPECT_EQ(s.Header, c.header) << c.name;
    EXPECT_EQ(s.Body, c.body) << c.name;
  }
}

TEST(Header, Fields) {
  Header h = ParseHeader(
      "Subject: =?utf-8?q?a?=\r\n =?utf-8?q?b?=  \r\nsubject: second\r\nX-Empty:\r\nDelivered-To: a@x\r\n"
      "Delivered-To : b@x\r\n\tcontinued\r\n\r\n");
  // Seven lines give five fields, since the two indented ones continue the field above them.
  ASSERT_EQ(h.Fields.size(), 5u);
  // The first of two fields with the same name wins; the fold becomes one space, trailing blanks
  // go, and encoded words stay undecoded.
  EXPECT_EQ(h.Get("SUBJECT"), "=?utf-8?q?a?= =?utf-8?q?b?=");
  EXPECT_EQ(h.Values("delivered-to"), (std::vector<std::string>{"a@x", "b@x continued"}));
  EXPECT_EQ(h.Fields[3].Name, "Delivered-To");
  EXPECT_TRUE(h.Has("x-empty"));
  EXPECT_EQ(h.Get("X-Empty"), "");
  EXPECT_FALSE(h.Has("From"));
  // The second argument says whether a field came before; without one an indented line has nothing
  // to continue.
  EXPECT_TRUE(isFieldLine("X: y", false));
  EXPECT_TRUE(isFieldLine(" cont", true));
  EXPECT_FALSE(isFieldLine(" cont", false));
  EXPECT_FALSE(isFieldLine(": y", false));
  EXPECT_FALSE(isFieldLine("Ñ: y", false));
  EXPECT_TRUE(isFieldLine("X \t: y", false));
}

std::vector<std::string> parts(std::string_view body, std::string_view boundary, bool* closed = nullptr) {
  MultipartReader r(body, boundary);
  std::vector<std::string> out;
  while (auto p = r.Next()) out.emplace_back(*p);
  // Closed is asked after the loop, once Next has no more parts to give.
  if (closed) *closed = r.Closed();
  return out;
}

TEST(Multipart, Parts) {
  using V = std::vector<std::string>;
  // The line end before a delimiter belongs to the delimiter, so a part loses its last CRLF. Once
  // the first delimiter line has ended in CRLF, a --b that follows a bare LF is ordinary content.
  struct Case {
    const char* name;
    std::string body;
    V want;
    bool closed;
  } cases[] = {
      {"crlf", "pre\r\n--b\r\nA: 1\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\nepilogue", {"A: 1\r\n\r\none", "\r\ntwo"}, true},
      {"lf", "--b\n\none\n--b\n\ntwo\n--b--\n", {"\none", "\ntwo"}, true},
      {"trailing blanks", "--b  \r\n\r\none\r\n--b \t\r\n\r\ntwo\r\n--b--  \r\n", {"\r\none", "\r\ntwo"}, true},
      {"not at line start", "--b\r\n\r\nx --b\r\ny\r\n--b--", {"\r\nx --b\r\ny"}, true},
      {"longer boundary is not ours", "--b\r\n\r\nx\r\n--bb\r\ny\r\n--b--", {"\r\nx\r\n--bb\r\ny"}, true},
      {"no close", "--b\r\n\r\none\r\n--b\r\n\r\ntwo", {"\r\none", "\r\ntwo"}, false},
      {"lf delimiter after crlf learned", "--b\r\n\r\none\n--b\r\n\r\ntwo\r\n--b--", {"\r\none\n--b\r\n\r\ntwo"}, true},
      {"empty part", "--b\r\n--b\r\n\r\nx\r\n--b--", {"", "\r\nx"}, true},
      {"junk after delimiter stops", "--b\r\n\r\none\r\n--b junk\r\n\r\ntwo", {"\r\none"}, false},
      {"no delimiter", "just text\r\n", {}, false},
      {"close first", "--b--\r\n", {}, true},
  };
  for (const auto& c : cases) {
    bool closed = false;
    EXPECT_EQ(parts(c.body, "b", &closed), c.want) << c.name;
    EXPECT_EQ(closed, c.closed) << c.name;
  }
  MultipartReader r("preamble\r\nmore", "b");
  EXPECT_FALSE(r.Next());
  // Without a delimiter the whole body is consumed: 8 + 2 + 4 = 14 bytes.
  EXPECT_EQ(r.Consumed(), 14u);
}

}  // namespace
}  // namespace ostrel::mime
