/*
 * Checks how a dotted part path such as 2.1 is resolved to one entity of a raw message. A table
 * runs FindEntity over one nested sample and compares raw bytes and type; single lookups then
 * cover the header and body split, the empty path, a message without multipart and the default
 * type inside a digest.
 */
#include "mime/entity.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

const char kMsg[] =
    "Subject: top\r\n"
    "Content-Type: multipart/mixed; boundary=a\r\n"
    "\r\n"
    "--a\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "one\r\n"
    "--a\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: multipart/alternative; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "\r\n"
    "inner text\r\n"
    "--b\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>x</p>\r\n"
    "--b--\r\n"
    "--a\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: simple\r\n"
    "\r\n"
    "simple body\r\n"
    "--a--\r\n";

TEST(Entity, FindByPath) {
  // A message/rfc822 part adds no level of its own to the path: 2.1 goes through part 2 straight
  // to the first child of the enclosed multipart, while 3.1 is the whole enclosed message, header
  // included, because that message has no parts.
  struct Case {
    const char* path;
    const char* raw;   // nullptr: no such part
    const char* type;
  } cases[] = {
      {"1", "Content-Type: text/plain\r\n\r\none", "text/plain"},
      {"2.1", "\r\ninner text", "text/plain"},
      {"2.2", "Content-Type: text/html\r\n\r\n<p>x</p>", "text/html"},
      {"3.1", "Subject: simple\r\n\r\nsimple body", "text/plain"},
      {"4", nullptr, nullptr},
      {"1.1", nullptr, nullptr},
      {"0", nullptr, nullptr},
      {"x", nullptr, nullptr},
      {"2.3", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto e = FindEntity(kMsg, c.path);
    if (!c.raw) {
      EXPECT_FALSE(e) << c.path;
      continue;
    }
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(e->Raw, c.raw) << c.path;
    EXPECT_EQ(e->Type, c.type) << c.path;
  }
  auto two = FindEntity(kMsg, "2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Type, "message/rfc822");
  EXPECT_EQ(two->Header, "Content-Type: message/rfc822\r\n\r\n");
  EXPECT_EQ(two->Body.substr(0, 15), "Subject: inner\r");
  auto top = FindEntity(kMsg, "");
  ASSERT_TRUE(top);
  // The empty path stands for the whole message, byte for byte.
  EXPECT_EQ(top->Raw, kMsg);
  // a single-part message has part 1, its own body
  auto single = FindEntity("Subject: s\r\n\r\nbody", "1");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->Body, "body");
  EXPECT_FALSE(FindEntity("Subject: s\r\n\r\nbody", "2"));
  // digest children default to message/rfc822
  auto digest = FindEntity("Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: x\r\n\r\ny\r\n--d--", "1");
  // The child opens with a blank line, so it has no type field of its own, and Subject: x already
  // belongs to the enclosed message.
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->Type, "message/rfc822");
}

}  // namespace
}  // namespace ostrel::mime
