/*
 * Checks the very bytes Build writes rather than what a parser makes of them. The Build tests
 * start from sample(), whose fixed id and date make the output repeatable, change a few fields and
 * run the message through Build, usually by way of build(). headerOf() and fieldNames() narrow the
 * result to the top-level header. The last tests take Recipients, NewMessageID, oneLine and
 * canonicalKey on their own.
 */
#include "mime/build.h"

#include <re2/re2.h>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "mime/build_types.h"
#include "mime/build_writer.h"
#include "mime/transfer.h"
#include "base/io.h"

namespace ostrel::mime {
namespace {

base::Time sampleDate() { return base::Time::DateOffset(2024, 3, 5, 9, 7, 0, 0, 3600); }

// Id and date must both be set here: Build makes up its own when they are empty, and the exact
// comparison would then fail.
Outgoing sample() {
  Outgoing m;
  m.From = Address{"Ana", "ana@example.com"};
  m.To = {Address{"", "bob@example.org"}};
  m.Subject = "Hola";
  m.Text = "Line one\r\nLine two";
  m.MessageID = "abc@example.com";
  m.Date = sampleDate();
  m.ExtraHeaders = {{"x-mailer", "Ostrel"}};
  return m;
}

std::string build(const Outgoing& m, std::string* id = nullptr) {
  base::StringWriter w;
  auto res = Build(w, m);
  EXPECT_TRUE(res) << res.error().Text();
  if (id && res) *id = *res;
  return w.Str();
}

// The 2 keeps the CRLF of the last field and drops the blank line: "A: b\r\n\r\nx" gives "A:
// b\r\n". The message must contain a blank line, and fieldNames relies on that final CRLF to find
// where each line ends.
std::string headerOf(const std::string& msg) { return msg.substr(0, msg.find("\r\n\r\n") + 2); }

// Field names of the top-level header, in order.
std::vector<std::string> fieldNames(const std::string& msg) {
  std::vector<std::string> names;
  std::string head = headerOf(msg);
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    // A line that begins with a blank or tab continues the field above, so it adds no name.
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    pos = end + 2;
  }
  return names;
}

TEST(Build, TextOnlyMessageExactly) {
  std::string id;
  std::string msg = build(sample(), &id);
  EXPECT_EQ(id, "abc@example.com");
  // A display name is quoted, while an address without one is written bare. The CRLF already in
  // the text is not doubled, and nothing is added after its last line.
  EXPECT_EQ(msg,
            "Mime-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "X-Mailer: Ostrel\r\n"
            "Message-Id: <abc@example.com>\r\n"
            "Subject: Hola\r\n"
            "To: bob@example.org\r\n"
            "From: \"Ana\" <ana@example.com>\r\n"
            "Date: Tue, 05 Mar 2024 09:07:00 +0100\r\n"
            "\r\n"
            "Line one\r\nLine two");
}

TEST(Build, FieldOrderOfAMultipartMessage) {
  Outgoing m = sample();
  m.Cc = {Address{"Carla", "carla@example.net"}};
  m.Bcc = {Address{"Secret", "hidden@example.net"}};
  m.ReplyTo = {Address{"", "replies@example.com"}};
  m.InReplyTo = "parent@example.com";
  m.References = {"root@example.com", "parent@example.com"};
  m.ExtraHeaders = {{"X-B", "2"}, {"X-A", "1"}, {"x-c", "3"}};
  m.Attachments = {File{"a.pdf", "", "%PDF-1.4", ""}};
  std::string msg = build(m);
  // Extra headers come out in descending name order, not in the order given. A multipart message
  // puts Content-Type ahead of Mime-Version, the reverse of a text-only one.
  EXPECT_EQ(fieldNames(msg),
            (std::vector<std::string>{"Content-Type", "Mime-Version", "X-C", "X-B", "X-A", "References", "In-Reply-To",
                                      "Message-Id", "Subject", "Cc", "To", "Reply-To", "From", "Date"}));
  std::string head = base::ReplaceAll(headerOf(msg), "\r\n ", " ");  // unfolded
  EXPECT_NE(head.find("References: <root@example.com> <parent@example.com>\r\n"), std::string::npos);
  EXPECT_NE(head.find("In-Reply-To: <parent@example.com>\r\n"), std::string::npos);
  EXPECT_TRUE(RE2::PartialMatch(head, "^Content-Type: multipart/mixed; boundary=[0-9a-f]{60}\r\n"));
  // Bcc is in the envelope only.
  EXPECT_EQ(msg.find("hidden@example.net"), std::string::npos);
  EXPECT_EQ(msg.find("Secret"), std::string::npos);
}

TEST(Build, ListsWithoutUsableAddressesSetNoField) {
  Outgoing m = sample();
  m.To = {Address{"Nobody", ""}};
  // An address made only of blanks and line breaks counts as missing, just like an empty one.
  m.Cc = {Address{"Nobody", " \r\n"}};
  std::string msg = build(m);
  auto names = fieldNames(msg);
  EXPECT_EQ(std::count(names.begin(), names.end(), "To"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Cc"), 0);
}

// The sender is checked before anything is written, so the caller's output stays untouched on this
// error.
TEST(Build, MissingSenderWritesNothing) {
  Outgoing m = sample();
  m.From = Address{"Ana", ""};
  base::StringWriter w;
  auto res = Build(w, m);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "mime: outgoing message has no From address");
  EXPECT_EQ(w.Str(), "");
}

TEST(Build, WriterErrorsComeBackAsTheyAre) {
  // Takes the first write and refuses the later ones, so the error comes up when the message is
  // already partly out.
  struct Failing : base::Writer {
    base::Error err{"disk full"};
    size_t calls = 0;
    base::Status Write(std::string_view) override {
      if (++calls > 1) return base::Fail(err);
      return {};
    }
  } w;
  Outgoing m = sample();
  m.Attachments = {File{"a.bin", "", std::string(1000, '\1'), ""}};
  auto res = Build(w, m);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().SameAs(w.err));
}

// An empty id and a default Time both ask Build to make a value. These differ from run to run, so
// only their form is checked. The id takes the sender's domain with its letter case kept, and an
// address without an @ gets the fallback domain.
TEST(Build, GeneratedIdentifierAndDate) {
  Outgoing m = sample();
  m.MessageID.clear();
  m.Date = base::Time();
  m.From.Email = "ana@Mail.Example.com";
  std::string id;
  std::string msg = build(m, &id);
  EXPECT_TRUE(RE2::FullMatch(id, "[0-9a-f]{24}\\.[0-9]+@Mail\\.Example\\.com")) << id;
  EXPECT_NE(msg.find("Message-Id: <" + id + ">\r\n"), std::string::npos);
  EXPECT_TRUE(RE2::PartialMatch(msg, "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z]{2} \\d{4} "
                                     "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n"));
  m.From.Email = "nodomain";
  build(m, &id);
  EXPECT_TRUE(id.ends_with("@ostrel.local")) << id;
}

TEST(Build, SubjectForms) {
  struct Case {
    std::string subject;
    std::string field;
  };
  // A tab stays, each line break becomes one blank, and a break at the end is trimmed. A non-ASCII
  // subject turns into an encoded word: é is the bytes C3 A9, hence =C3=A9.
  std::vector<Case> cases = {
      {"Plain\tsubject", "Subject: Plain\tsubject\r\n"},
      {"Two\r\nlines\nhere\r", "Subject: Two lines here\r\n"},
      {"Café", "Subject: =?utf-8?q?Caf=C3=A9?=\r\n"},
  };
  for (const Case& c : cases) {
    Outgoing m = sample();
    m.Subject = c.subject;
    std::string head = headerOf(build(m));
    EXPECT_NE(head.find(c.field), std::string::npos) << head;
  }
}

// Every way a caller's text might try to add a field or break the header.
TEST(Build, NoHeaderInjection) {
  // The NUL piece is added with its length, since a plain literal would end there. The numbers
  // after X-Evil help to trace a leaked field back to its input.
  const std::string evilWithNul =
      std::string("x\r\nBcc: victim@example.org\rX-Evil: 1\nX-Evil: 2") + std::string("\0tail", 5);
  Outgoing m = sample();
  m.From = Address{evilWithNul, "ana@example.com\r\nX-Evil: 3"};
  m.To = {Address{evilWithNul, "bob@example.org"}};
  m.Cc = {Address{"", "carla@example.net\nX-Evil: 4"}};
  m.ReplyTo = {Address{evilWithNul, "r@example.com"}};
  m.Subject = evilWithNul;
  m.InReplyTo = "p@example.com>\r\nX-Evil: 5";
  m.References = {"a@example.com\r\nX-Evil: 6", evilWithNul};
  m.MessageID = "id@example.com\nX-Evil: 7";
  // A line break, NUL or blank inside makes a field name invalid. The names bcc and CONTENT-TYPE
  // are valid but reserved for Build in any letter case. The length 10 counts the NUL in the
  // middle of the name.
  m.ExtraHeaders = {
      {"X-Note", evilWithNul},
      {"X-Evil: 8\r\nX-Other", "v"},
      {"X-Bad\nName", "v"},
      {std::string("X-Nul\0Name", 10), "v"},
      {"bcc", "victim@example.org"},
      {"CONTENT-TYPE", "text/html"},
      {"x mailer", "blank in name"},
  };
  m.Attachments = {File{evilWithNul + ".png", "image/png\r\nX-Evil: 9", "\x89PNG\r\n\x1a\n", "cid\r\nX-Evil: 10"}};
  m.HTML = "<p>hi</p>";
  std::string msg = build(m);

  // Only the fields Build writes, and no injected ones, in any header.
  std::vector<std::string> names = fieldNames(msg);
  for (const auto& n : names) {
    EXPECT_FALSE(n.starts_with("X-Evil") || n == "Bcc" || n == "X Mailer") << n;
  }
  // With the m flag, ^ matches at each line start, so part headers and bodies are searched too,
  // which fieldNames does not reach.
  EXPECT_FALSE(RE2::PartialMatch(msg, "(?m)^(X-Evil|Bcc|bcc|X-Other):"));
  EXPECT_EQ(msg.find('\0'), std::string::npos);
  // Every line ends in CRLF and keeps within 998 characters.
  for (size_t i = 0; i < msg.size(); i++) {
    if (msg[i] == '\r') {
      EXPECT_EQ(msg[i + 1], '\n') << i;
    }
    if (msg[i] == '\n') {
      EXPECT_EQ(msg[i - 1], '\r') << i;
    }
  }
  size_t lineStart = 0;
  // Runs one step past the last character so that a last line without CRLF is measured too.
  for (size_t i = 0; i <= msg.size(); i++) {
    if (i == msg.size() || msg[i] == '\r') {
      EXPECT_LE(i - lineStart, 998u);
      lineStart = i + 2;
    }
  }
  // The top-level content type is still Build's own.
  EXPECT_TRUE(msg.starts_with("Content-Type: multipart/alternative;\r\n boundary="));
}

TEST(Build, ExtraHeaderNames) {
  Outgoing m = sample();
  // Names are trimmed and put in canonical case; invalid and reserved ones are left out. Bcc and
  // the MIME fields are reserved, but subject is not, and takes the place of the message's own.
  m.ExtraHeaders = {{"x-mailer", "Ostrel"},  {"BCC", "x@example.org"},       {"Content-type", "text/html"},
                    {"mime-version", "2.0"}, {"content-disposition", "x"},  {"Content-Transfer-Encoding", "8bit"},
                    {"X Two", "blank"},      {" x-trimmed ", "kept"},       {"", "empty"},
                    {"X-Colon:", "no"},      {"subject", "Replaced"},       {"X-Ñ", "non-ascii name"}};
  std::string head = headerOf(build(m));
  EXPECT_NE(head.find("X-Mailer: Ostrel\r\n"), std::string::npos);
  EXPECT_NE(head.find("X-Trimmed: kept\r\n"), std::string::npos);
  EXPECT_NE(head.find("Subject: Replaced\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Subject: Hola"), std::string::npos);
  EXPECT_NE(head.find("Mime-Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  for (std::string_view absent : {"Bcc", "BCC", "2.0", "text/html", "8bit", "blank", "empty", "X-Colon", "Ñ",
                                  "Content-Disposition"}) {
    EXPECT_EQ(head.find(absent), std::string::npos) << absent;
  }
}

TEST(Build, LongFieldsAreFolded) {
  // The non-ASCII word at the end means the long subject must be encoded, and thirteen recipients
  // make a long To list, so the 76-character limit is checked on encoded words and addresses
  // alike.
  Outgoing m = sample();
  m.Subject = "";
  for (int i = 0; i < 30; i++) m.Subject += "palabra" + std::to_string(i) + " ";
  m.Subject += "ñandú";
  for (int i = 0; i < 12; i++) m.To.push_back(Address{"Persona " + std::to_string(i), "p" + std::to_string(i) + "@example.org"});
  std::string head = headerOf(build(m));
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    EXPECT_LE(end - start, 76u) << head.substr(start, end - start);
    start = end + 2;
  }
}

// Addresses are gathered in To, Cc, Bcc order and compared without regard to case or outer blanks,
// and the first spelling wins. Bcc counts here although Build leaves it out of the header.
TEST(Recipients, EachAddressOnceFirstSpelling) {
  Outgoing m;
  m.To = {Address{"", "Ana@Example.com"}, Address{"", ""}};
  m.Cc = {Address{"Ana again", "ana@example.com "}, Address{"", "  "}};
  m.Bcc = {Address{"", "bob@example.org"}, Address{"", "BOB@example.org"}};
  EXPECT_EQ(m.Recipients(), (std::vector<std::string>{"Ana@Example.com", "bob@example.org"}));
  EXPECT_TRUE(Outgoing{}.Recipients().empty());
}

TEST(NewMessageID, Forms) {
  struct Case {
    std::string domain;
    std::string tail;
  };
  // Brackets, @ signs and outer blanks are stripped, and an inner line break turns into a blank.
  // "<>@ " has nothing left, so like "" it gets the fallback domain.
  std::vector<Case> cases = {
      {"", "@ostrel.local"},          {"example.com", "@example.com"},    {"<example.com>", "@example.com"},
      {" @example.com ", "@example.com"}, {"exa\r\nmple.com", "@exa mple.com"}, {"<>@ ", "@ostrel.local"},
  };
  for (const Case& c : cases) {
    std::string id = NewMessageID(c.domain);
    EXPECT_TRUE(RE2::FullMatch(id, "[0-9a-f]{24}\\.[0-9]{19}@.*")) << id;
    EXPECT_TRUE(id.ends_with(c.tail)) << id;
  }
  EXPECT_NE(NewMessageID("x"), NewMessageID("x"));
}

TEST(OneLineAndCanonicalKey, Table) {
  EXPECT_EQ(oneLine("  a\r\nb\rc\nd  "), "a b c d");
  EXPECT_EQ(oneLine("a\r\n\r\nb"), "a  b");
  EXPECT_EQ(oneLine(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(oneLine("\r\n"), "");
  struct Case {
    std::string in, out;
  };
  // An empty result marks a name that cannot be used, with a blank, colon, control or non-ASCII
  // character inside. Otherwise a letter at the start or after a hyphen goes to upper case and the
  // rest to lower; a digit there changes nothing, so "x-1a" gives "X-1a".
  std::vector<Case> cases = {
      {"x-mailer", "X-Mailer"},  {"X-MAILER", "X-Mailer"}, {"message-id", "Message-Id"}, {" list-id ", "List-Id"},
      {"x-1a", "X-1a"},          {"a--b", "A--B"},         {"", ""},                     {"   ", ""},
      {"x y", ""},               {"x:y", ""},              {"x\ty", ""},                 {"x\x7fy", ""},
      {"ñ", ""},                 {"x!#$", "X!#$"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalKey(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::mime
