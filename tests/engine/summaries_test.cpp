// The pieces of a summary (previews, attachment marks, addresses, flags),
// folder roles from listings, and the fetch modes kept in the settings.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/io.h"
#include "net/conn.h"
#include "engine/fixture.h"
#include "engine/folders.h"
#include "engine/summaries.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;

// Builds a leaf part as a server would describe it. Type and subtype keep the case they are given,
// so a test can pass "TEXT" and check that matching ignores case.
imap::BodyStructure single(std::string type, std::string subtype, std::map<std::string, std::string> params = {},
                           std::string disposition = "", std::string id = "", std::string encoding = "7bit") {
  imap::BodyStructureSinglePart s;
  s.Type = std::move(type);
  s.Subtype = std::move(subtype);
  s.Params = std::move(params);
  s.ID = std::move(id);
  s.Encoding = std::move(encoding);
  // Extended stays unset without a disposition, which is how a part looks when the server sent no
  // extension data. The disposition itself gets no parameters, so a file name can only come in
  // through params.
  if (!disposition.empty()) {
    s.Extended = imap::BodyStructureSinglePartExt{};
    s.Extended->Disposition = imap::BodyStructureDisposition{disposition, {}};
  }
  return imap::BodyStructure{s};
}

// The order of children matters: a part's section number is its position here counted from 1, so
// in {html, plain} the plain part has path {2}.
imap::BodyStructure multi(std::string subtype, std::vector<imap::BodyStructure> children) {
  imap::BodyStructureMultiPart m;
  m.Subtype = std::move(subtype);
  m.Children = std::move(children);
  return imap::BodyStructure{m};
}

// A preview fetches only the start of a section, so the bytes may stop anywhere. The decoder must
// undo the transfer encoding first and the charset second, drop an unfinished tail, and still
// return valid UTF-8.
TEST(Previews, PartialSectionsDecodeWhatTheyCan) {
  struct Case {
    const char* name;
    // In the cut base64 case the first twelve characters are four whole groups and give "hello
    // wor"; the three left after the line break are an incomplete group and are dropped. For
    // quoted-printable, "m=" and "m=C" both end as "m", since half an escape must not leak into
    // the preview.
    std::string encoding, charset, bytes, want;
  } cases[] = {
      {"plain bytes", "7bit", "", "hello", "hello"},
      {"quoted-printable escape cut after =", "quoted-printable", "utf-8", "caf=C3=A9 y m=", "café y m"},
      {"quoted-printable escape cut after =X", "quoted-printable", "utf-8", "caf=C3=A9 y m=C", "café y m"},
      {"quoted-printable soft break kept whole", "quoted-printable", "", "ab=\r\ncd", "abcd"},
      {"base64 cut inside a group", "base64", "", "aGVsbG8gd29y\r\nbGQ", "hello wor"},
      {"base64 with blanks and a bad tail", "base64", "", "aGVs bG8=\t", "hello"},
      {"ISO-8859-1", "8bit", "ISO-8859-1", "caf\xe9", "café"},
      {"Windows-1252 quotes", "quoted-printable", "windows-1252", "=93hola=94", "\u201chola\u201d"},
      {"base64 in ISO-8859-1", "base64", "iso-8859-1", "Y2Fm6Q==", "café"},
      {"unknown charset keeps its bytes, repaired", "8bit", "x-nobody-knows", "caf\xe9!", "caf!"},
      {"us-ascii with a stray byte", "8bit", "us-ascii", "a\xff" "b", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    imap::BodyStructureSinglePart p;
    p.Type = "text";
    p.Subtype = "plain";
    p.Encoding = c.encoding;
    // An empty charset leaves the parameter out altogether, so those rows cover a part that names
    // no charset rather than one with an empty name.
    if (!c.charset.empty()) p.Params["charset"] = c.charset;
    EXPECT_EQ(decodePartial(c.bytes, p), c.want);
  }
}

TEST(Previews, PreviewPartAndAttachmentMark) {
  // Upper case on purpose: the part must still be found as text, and its subtype comes back as
  // "PLAIN", unchanged.
  auto plain = single("TEXT", "PLAIN", {{"charset", "utf-8"}});
  auto html = single("text", "html");
  auto pdf = single("application", "pdf", {{"name", "a.pdf"}});
  // Has a file name, yet being inline with a content ID it must not set the attachment mark when
  // it sits beside the HTML that shows it.
  auto inlineImage = single("image", "png", {{"name", "logo.png"}}, "inline", "<logo@x>");
  // Here the disposition alone decides: plain text without a name is neither previewed nor left
  // unmarked.
  auto textAttachment = single("text", "plain", {}, "ATTACHMENT");
  auto mail = single("message", "rfc822");
  struct Case {
    const char* name;
    imap::BodyStructure bs;
    // Section path of the preview part, or nullopt when nothing can be previewed. The HTML inside
    // related inside mixed is the first child twice, hence {1, 1}; a message that is a single part
    // is {1}.
    std::optional<std::vector<int>> path;
    std::string subtype;
    bool attachments;
  } cases[] = {
      {"single text part", plain, std::vector<int>{1}, "PLAIN", false},
      {"HTML only", html, std::vector<int>{1}, "html", false},
      {"alternative prefers plain", multi("alternative", {html, plain}), std::vector<int>{2}, "PLAIN", false},
      {"nested related HTML with an inline image",
       multi("mixed", {multi("related", {html, inlineImage})}), std::vector<int>{1, 1}, "html", false},
      {"attachment only", pdf, std::nullopt, "", true},
      {"text with a PDF", multi("mixed", {plain, pdf}), std::vector<int>{1}, "PLAIN", true},
      {"text marked as attachment", multi("mixed", {textAttachment}), std::nullopt, "", true},
      {"attached message is one part", multi("mixed", {mail}), std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sp = snippetPart(c.bs);
    EXPECT_EQ(sp.has_value(), c.path.has_value());
    // A mismatch in presence has already been reported above; this guard only keeps the test from
    // dereferencing an empty optional.
    if (sp && c.path) {
      EXPECT_EQ(sp->path, *c.path);
      EXPECT_EQ(sp->part.Subtype, c.subtype);
    }
    EXPECT_EQ(hasAttachments(c.bs), c.attachments);
  }
}

TEST(Summaries, AddressesFlagsAndHeaderFields) {
  // An undisclosed-recipients group: its markers and an empty host give nothing.
  std::vector<imap::Address> env = {{"", "undisclosed-recipients", ""},
                                    {"", "", ""},
                                    {"Ana", "ana", "example.com"},
                                    {"Nadie", "nobody", ""},
                                    {"", "", "example.com"}};
  // An address needs both a mailbox and a host. Of the five entries only Ana has both: the group
  // markers and "nobody" lack a host, and the last one lacks a mailbox.
  auto got = addresses(env);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "Ana");
  EXPECT_EQ(got[0].Email, "ana@example.com");

  // Flags match whatever their case. The last three have no field in store::Flags and must be
  // ignored without disturbing the rest.
  auto f = flagsOf({"\\SEEN", "\\Flagged", "\\answered", "$forwarded", "\\Draft", "\\Deleted", "\\Recent", "work"});
  EXPECT_EQ(f, (store::Flags{true, true, true, true, true}));
  EXPECT_EQ(flagsOf({"$Junk"}), store::Flags{});

  store::Message m;
  m.UID = 4;
  ASSERT_TRUE(summaryFromHeader(m,
                                "From: =?UTF-8?Q?Jos=C3=A9?= <jose@example.com>\r\n"
                                "To: undisclosed-recipients:;\r\nCc: a@x, B <b@y>\r\n"
                                "Subject: =?ISO-8859-1?Q?caf=E9?=\r\n"
                                "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                                "Message-Id: <m@x>\r\nIn-Reply-To: <p@x> <q@x>\r\n"
                                "References: <r@x>\r\n <p@x>\r\n"));
  EXPECT_EQ(m.From.Name, "José");
  EXPECT_EQ(m.From.Email, "jose@example.com");
  EXPECT_TRUE(m.To.empty());
  ASSERT_EQ(m.Cc.size(), 2u);
  EXPECT_EQ(m.Subject, "café");
  EXPECT_EQ(m.Date.Unix(), 1700000000);
  EXPECT_EQ(m.MessageID, "m@x");
  // In-Reply-To lists two IDs and only the first is kept, without its angle brackets.
  EXPECT_EQ(m.InReplyTo, "p@x");
  // The field is folded over two lines, so the parser has to unfold it to reach the second ID; the
  // order of the header is kept.
  EXPECT_EQ(m.References, (std::vector<std::string>{"r@x", "p@x"}));
  EXPECT_EQ(parseRefs("References: <a@b> garbage <c@d>"), (std::vector<std::string>{"a@b", "c@d"}));
  EXPECT_TRUE(parseRefs("").empty());
}

TEST(Summaries, ParseErrorsAreOnlyTheLibrarysOwn) {
  EXPECT_FALSE(isParseErr(std::nullopt));
  EXPECT_FALSE(isParseErr(base::ErrEOF));
  EXPECT_FALSE(isParseErr(base::Errorf("read: %w", net::ErrClosed)));
  // A refusal whose text happens to begin with the parser's prefix is still a refusal. Otherwise a
  // server's wording could lower the fetch mode.
  EXPECT_FALSE(isParseErr(imap::Error{"NO", "", "imapwire: the server's own words"}.AsError()));
  EXPECT_TRUE(isParseErr(base::Error("imapwire: in body structure: expected '('")));
  EXPECT_TRUE(isParseErr(base::Error("unsupported msg-att name: X-THING")));
  EXPECT_FALSE(isParseErr(base::Error("something else")));
}

// A delimiter of 0 stands for a server that reports none, as for a flat mailbox list.
imap::ListData list(std::string name, std::vector<std::string> attrs = {}, char32_t delim = '/') {
  imap::ListData l;
  l.Mailbox = std::move(name);
  l.Attrs = std::move(attrs);
  l.Delim = delim;
  return l;
}

// Attributes are settled before names. With "Sent" listed ahead of "Enviados" marked \SENT, the
// marked folder takes the role and the plain one gets none, while a second marked folder keeps its
// role too. Among names alone, the first listed wins.
TEST(Roles, FromAttributesThenNamesFirstOneWins) {
  struct Want {
    std::string path, name, role;
    bool noSelect = false;
  };
  struct Case {
    const char* name;
    std::vector<imap::ListData> replies;
    std::vector<Want> want;
  } cases[] = {
      {"no special-use: names in several languages",
       {list("inbox"), list("Elementos enviados"), list("PAPELERA"), list("Entwürfe"), list("Correo no deseado"),
        list("Archivo"), list("Facturas")},
       {{"inbox", "Inbox", "inbox"},
        {"Elementos enviados", "Elementos enviados", "sent"},
        {"PAPELERA", "PAPELERA", "trash"},
        {"Entwürfe", "Entwürfe", "drafts"},
        {"Correo no deseado", "Correo no deseado", "junk"},
        {"Archivo", "Archivo", "archive"},
        {"Facturas", "Facturas", ""}}},
      {"INBOX spellings and the last component of a path",
       {list("Inbox", {}, '.'), list("Archive/Sent"), list("Gesendet"), list("flat", {}, 0)},
       {{"Inbox", "Inbox", "inbox"}, {"Archive/Sent", "Sent", "sent"}, {"Gesendet", "Gesendet", ""}, {"flat", "flat", ""}}},
      {"first folder in server order wins",
       {list("Trash"), list("Deleted Items"), list("Sent Items"), list("Sent")},
       {{"Trash", "Trash", "trash"}, {"Deleted Items", "Deleted Items", ""}, {"Sent Items", "Sent Items", "sent"},
        {"Sent", "Sent", ""}}},
      {"an attribute beats a name listed first, and is never de-duplicated",
       {list("Sent"), list("Enviados", {"\\HasNoChildren", "\\SENT"}), list("Sent2", {"\\Sent"})},
       {{"Sent", "Sent", ""}, {"Enviados", "Enviados", "sent"}, {"Sent2", "Sent2", "sent"}}},
      {"noselect keeps an attribute role, takes no name role; nonexistent dropped",
       {list("Junk", {"\\Noselect"}), list("Spam"), list("[Gmail]", {"\\Noselect", "\\All"}),
        list("Gone", {"\\NonExistent"}), list("Important", {"\\Important"})},
       {{"Junk", "Junk", "", true}, {"Spam", "Spam", "junk"}, {"[Gmail]", "[Gmail]", "all", true},
        {"Important", "Important", "important"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = foldersFromList(3, c.replies);
    // Must stop the test on a mismatch, because the loop indexes want by the position in got. It
    // also shows that a nonexistent folder is dropped and the server's order kept.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(c.want[i].path);
      EXPECT_EQ(got[i].AccountID, 3);
      EXPECT_EQ(got[i].Path, c.want[i].path);
      EXPECT_EQ(got[i].Name, c.want[i].name);
      EXPECT_EQ(got[i].Role, c.want[i].role);
      EXPECT_EQ(got[i].NoSelect, c.want[i].noSelect);
    }
  }
  auto dotted = foldersFromList(1, {list("INBOX.Drafts", {}, '.')});
  EXPECT_EQ(dotted[0].Delimiter, ".");
  EXPECT_EQ(dotted[0].Name, "Drafts");
  // No delimiter becomes an empty string, not a string holding a zero character.
  EXPECT_EQ(foldersFromList(1, {list("x", {}, 0)})[0].Delimiter, "");
  EXPECT_TRUE(skipFolder(foldersFromList(1, {list("I", {"\\important"})})[0]));
}

// A setting reads "mode:expiry" in Unix seconds. It counts only for mode 1 or 2, with a clean
// number and an expiry still ahead: "1:now" has already run out, and anything malformed means mode
// 0, the full fetch.
TEST(FetchModes, SettingValuesAndSteps) {
  Fixture f;
  const int64_t now = f.wall.Now().Unix();
  struct Case {
    std::string value;
    int mode;
  } cases[] = {
      {"", 0},
      {"1", 0},
      {base::Sprintf("1:%d", now + 60), 1},
      {base::Sprintf("2:%d", now + 60), 2},
      {base::Sprintf("3:%d", now + 60), 0},
      {base::Sprintf("1:%d", now), 0},
      {base::Sprintf("2:%dx", now + 60), 0},
      {"x:y", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(f.st->SetSetting("fetchMode.9", c.value));
    EXPECT_EQ(f.e->fetchMode(9), c.mode);
  }
  // Clears the value left by the table, so the steps below start from mode 0.
  ASSERT_TRUE(f.st->SetSetting("fetchMode.9", ""));
  base::Error bad("imapwire: bad body structure");
  EXPECT_TRUE(f.e->stepFetchMode(9, bad));
  EXPECT_EQ(f.st->Setting("fetchMode.9", ""), base::Sprintf("1:%d", now + 86400));
  EXPECT_TRUE(f.e->stepFetchMode(9, bad));
  EXPECT_EQ(f.e->fetchMode(9), 2);
  // Mode 2 is the last one, so a further failure has nowhere to step and reports false. It logs
  // nothing either, which is why the count below is two after three calls.
  EXPECT_FALSE(f.e->stepFetchMode(9, bad));
  EXPECT_EQ(f.loggedCount("account 9: server reply not understood, fetching summaries in mode"), 2u);
  // Exactly 86400 seconds on, the expiry equals the current time and no longer counts, so the
  // account returns to mode 0 without the setting being erased here.
  f.wall.Advance(24h);
  EXPECT_EQ(f.e->fetchMode(9), 0);
  EXPECT_EQ(f.e->fetchMode(10), 0);  // per account
}

}  // namespace
}  // namespace ostrel::engine
