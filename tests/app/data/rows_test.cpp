/*
 * Checks the conversion of store and mime records into the rows and headers the window shows:
 * recipient lines, message headers, thread and message rows, search match spans and attachment
 * chips. Inputs are built in memory, with no store behind them. Times are read against the fixed
 * moment kNow, so labels such as Ayer do not depend on the day of the run.
 */
#include <gtest/gtest.h>

#include "app/data/rows.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::data {
namespace {

base::Time at(int y, int mo, int d, int h, int mi) { return base::Time::Date(y, mo, d, h, mi, 0, 0, base::Zone::Local()); }

// A Wednesday, so the messages of 4 March below are from Tuesday, the day before.
const base::Time kNow = at(2025, 3, 5, 10, 0);

mime::Address addr(std::string name, std::string email) { return {std::move(name), std::move(email)}; }

TEST(Rows, RecipientLine) {
  // Both the account's address and an alias count as own, in any case.
  const OwnAddress own = [](std::string_view a) { return base::EqualFold(a, "yo@x.es") || base::EqualFold(a, "alias@x.es"); };
  const mime::Address me = addr("Yo", "yo@x.es");
  const mime::Address ana = addr("Ana", "ana@x.es"), luis = addr("Luis", "luis@x.es");
  struct Case {
    const char* what;
    std::vector<mime::Address> to, cc;
    bool withOwn;
    const char* line;
    int more;
    bool many;
  };
  // Own addresses merge into a single mí, placed first wherever they stood. Up to three names are
  // written out; beyond that the line keeps two and More counts the rest, so five recipients give
  // A, B and 3. Many needs at least two recipients other than oneself: me and Ana is false, but
  // without the predicate Yo counts as another person and it is true.
  const Case cases[] = {
      {"me, Ana, Luis in Cc", {me, ana}, {luis}, true, "para mí, Ana y Luis", 0, true},
      {"me alone", {me}, {}, true, "para mí", 0, false},
      {"me last still first", {ana, me}, {}, true, "para mí y Ana", 0, false},
      {"me twice, other case, and an alias", {me, ana}, {addr("", "YO@x.es"), addr("", "alias@x.es")}, true,
       "para mí y Ana", 0, false},
      {"five others", {addr("A", "a@x"), addr("B", "b@x"), addr("C", "c@x"), addr("D", "d@x"), addr("E", "e@x")},
       {}, true, "para A, B", 3, true},
      {"me and four others", {me, addr("A", "a@x"), addr("B", "b@x"), addr("C", "c@x"), addr("D", "d@x")}, {}, true,
       "para mí, A", 3, true},
      {"three", {ana}, {luis, addr("", "eva@x.es")}, true, "para Ana, Luis y eva@x.es", 0, true},
      {"nobody", {}, {}, true, "sin destinatarios", 0, false},
      {"no predicate", {me, ana}, {}, false, "para Yo y Ana", 0, true},
  };
  for (const auto& c : cases) {
    store::Message m;
    m.To = c.to;
    m.Cc = c.cc;
    // An empty OwnAddress is allowed and means that no address is one's own.
    model::MessageHeader h = Header(kNow, c.withOwn ? own : OwnAddress(), m);
    EXPECT_EQ(h.Recipients, c.line) << c.what;
    EXPECT_EQ(h.More, c.more) << c.what;
    EXPECT_EQ(h.Many, c.many) << c.what;
  }
}

TEST(Rows, HeaderFields) {
  store::Message m;
  m.ID = 42;
  m.From = addr("Ana Pérez", "ana@x.es");
  m.To = {addr("", "luis@x.es")};
  m.Cc = {addr("Eva", "eva@x.es")};
  m.Snippet = "Hola";
  m.Date = at(2025, 3, 4, 18, 30);
  m.Flagged = true;
  m.Seen = true;
  model::MessageHeader h = Header(kNow, nullptr, m);
  EXPECT_EQ(h.ID, 42);
  EXPECT_EQ(h.Name, "Ana Pérez");
  EXPECT_EQ(h.Address, "ana@x.es");
  EXPECT_TRUE(h.SeparateAddress);
  EXPECT_EQ(h.Preview, "Hola");
  // The first mar is martes and the second marzo; the short form keeps just the weekday and the
  // time.
  EXPECT_EQ(h.Time, "mar 4 mar 2025, 18:30");
  EXPECT_EQ(h.ShortTime, "mar 18:30");
  EXPECT_EQ(h.FullTime, "martes, 4 de marzo de 2025, 18:30");
  EXPECT_TRUE(h.Flagged && h.Seen && !h.Attachments);
  ASSERT_EQ(h.To.size(), 1u);
  // The domain stays blank here even though x.es is not a public mail domain, unlike the people in
  // a contact profile.
  EXPECT_EQ(h.To[0], (model::Person{"", "luis@x.es", "luis@x.es", "", false}));
  ASSERT_EQ(h.Cc.size(), 1u);
  EXPECT_EQ(h.Cc[0].Display, "Eva");

  m.From = addr("", "bot@x.es");
  // Without a name the address takes its place, and SeparateAddress turns false so that it is not
  // shown twice.
  h = Header(kNow, nullptr, m);
  EXPECT_EQ(h.Name, "bot@x.es");
  EXPECT_FALSE(h.SeparateAddress);
}

TEST(Rows, Recipients) {
  store::Message m;
  // This plain list has its own text for no recipients, in brackets, and runs To before Cc with
  // commas and no final y.
  EXPECT_EQ(Recipients(m), "(sin destinatarios)");
  m.To = {addr("Ana", "ana@x.es"), addr("", "luis@x.es")};
  m.Cc = {addr("Eva", "eva@x.es")};
  EXPECT_EQ(Recipients(m), "Ana, luis@x.es, Eva");
}

// The latest message is read and unflagged while the thread has one unread and a flag, so a test
// can tell which of the two a value came from.
store::ThreadSummary summary() {
  store::ThreadSummary s;
  s.Latest.ID = 7;
  s.Latest.ThreadID = 70;
  s.Latest.AccountID = 3;
  s.Latest.From = addr("", "ana@x.es");
  s.Latest.To = {addr("Luis", "luis@x.es"), addr("Eva", "eva@x.es")};
  s.Latest.Subject = "";
  s.Latest.Snippet = "vista previa";
  s.Latest.Date = at(2025, 3, 4, 18, 30);
  s.Latest.Seen = true;
  s.Count = 4;
  s.Unread = 1;
  s.Flagged = true;
  s.Attachments = true;
  s.Tags = {{1, "trabajo", "#ff0000"}, {2, "casa", "#00ff00"}};
  return s;
}

TEST(Rows, ListThread) {
  store::ThreadSummary s = summary();
  model::ListThread r = listThread(false, kNow, s);
  // The row is identified by the thread, 70, and not by its latest message, 7.
  EXPECT_EQ(r.ID, 70);
  EXPECT_EQ(r.AccountID, 3);
  EXPECT_EQ(r.Group, "Ayer");
  EXPECT_EQ(r.Count, 4);
  EXPECT_EQ(r.Tags, (std::vector<model::Tag>{{"trabajo", "#ff0000"}, {"casa", "#00ff00"}}));
  // The three flags at the end come from the thread's totals; the latest message alone would give
  // none of them.
  model::ListMessage want{"ana@x.es", "", "ana@x.es", "(sin asunto)", "vista previa", "mar 18:30", true, true, true};
  // The latest message is read, an older one is not: the row is unread.
  EXPECT_EQ(r.Message, want);

  struct Case {
    const char* what;
    bool draft, showRecipients, noTo;
    const char* name;
    const char* avatarName;
    const char* avatarAddress;
  };
  // Either the draft mark or the recipients view swaps the sender for the first To address, in the
  // name and the avatar alike. With To empty there is nobody to swap in, so the sender stays.
  const Case cases[] = {
      {"sender", false, false, false, "ana@x.es", "", "ana@x.es"},
      {"draft names its first recipient", true, false, false, "Luis", "Luis", "luis@x.es"},
      {"sent view names the first recipient", false, true, false, "Luis", "Luis", "luis@x.es"},
      {"draft without To keeps the sender", true, false, true, "ana@x.es", "", "ana@x.es"},
  };
  for (const auto& c : cases) {
    store::ThreadSummary t = summary();
    t.Latest.Draft = c.draft;
    if (c.noTo) t.Latest.To.clear();
    model::ListThread row = listThread(c.showRecipients, kNow, t);
    EXPECT_EQ(row.Message.Name, c.name) << c.what;
    EXPECT_EQ(row.Message.AvatarName, c.avatarName) << c.what;
    EXPECT_EQ(row.Message.AvatarAddress, c.avatarAddress) << c.what;
  }
}

TEST(Rows, ListMessage) {
  // The same message on its own takes its flags from itself, so the flag and attachments of the
  // thread do not carry over.
  store::Message m = summary().Latest;
  m.Seen = false;
  m.Subject = "Hola";
  model::ListMessage r = listMessage(kNow, m);
  EXPECT_EQ(r.Subject, "Hola");
  EXPECT_TRUE(r.Unread);
  EXPECT_FALSE(r.Flagged);
  EXPECT_FALSE(r.Attachments);
}

TEST(Rows, ThreadHeader) {
  store::Message m;
  m.AccountID = 9;
  // Reply and forward prefixes are removed repeatedly and in any case, along with the spaces
  // around them. If nothing is left, as with "RE: ", the no-subject text is used.
  m.Subject = "Re: Fwd:  Presupuesto ";
  model::ConversationHeader h = ThreadHeader({{1, "casa", "#00ff00"}}, m);
  EXPECT_EQ(h.AccountID, 9);
  EXPECT_EQ(h.Subject, "Presupuesto");
  EXPECT_EQ(h.Tags, (std::vector<model::Tag>{{"casa", "#00ff00"}}));
  m.Subject = "RE: ";
  EXPECT_EQ(ThreadHeader({}, m).Subject, "(sin asunto)");
}

TEST(Rows, MatchSpans) {
  using Spans = std::vector<model::MatchSpan>;
  // \x02 opens a match and \x03 closes it. An empty match still gives a span, but no empty spans
  // appear between or around matches. An unclosed match runs to the end, and a \x03 with no match
  // open is ordinary text. The literals are split because a hex escape would otherwise swallow a
  // following letter such as b or c.
  const std::pair<std::string, Spans> cases[] = {
      {"a\x02" "b\x03" "c", {{"a", false}, {"b", true}, {"c", false}}},
      {"\x02\x03", {{"", true}}},
      {"plain", {{"plain", false}}},
      {"", {}},
      {"\x02" "x\x03\x02" "y\x03", {{"x", true}, {"y", true}}},
      {"a\x02" "open", {{"a", false}, {"open", true}}},
      {"a\x03" "b", {{"a\x03" "b", false}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(MatchSpans(text), want) << base::Sprintf("%q", text);
}

TEST(Rows, Attachments) {
  // An inline image with a content id belongs to the body, so it gives neither a chip nor a part.
  mime::Part inlineImage{"2", "logo.png", "image/png", "logo", true, 5000, "png"};
  auto [chips, parts] = Attachments({inlineImage, inlineImage});
  EXPECT_TRUE(chips.empty());
  EXPECT_TRUE(parts.empty());

  mime::Part pdf{"3", "factura.pdf", "application/pdf", "", false, 1234, "pdf"};
  // A negative size must not hide the part or show as such: it reads 0 B.
  mime::Part broken{"4", "raro.bin", "application/octet-stream", "", false, -5, ""};
  // Empty and nameless: nothing to show; empty with a name or nameless with
  // bytes is still something the sender attached.
  mime::Part nothing{"5", "", "application/octet-stream", "", false, 0, ""};
  mime::Part emptyFile{"6", "vacío.txt", "text/plain", "", false, 0, ""};
  mime::Part nameless{"7", "", "application/octet-stream", "", false, 3, "abc"};
  std::tie(chips, parts) = Attachments({inlineImage, pdf, nothing, broken, emptyFile, nameless});
  EXPECT_EQ(chips, (std::vector<model::Attachment>{{"3", "factura.pdf", "1.2 kB", "application/pdf"},
                                                    {"4", "raro.bin", "0 B", "application/octet-stream"},
                                                    {"6", "vacío.txt", "0 B", "text/plain"},
                                                    {"7", "", "3 B", "application/octet-stream"}}));
  // Chips and parts keep the same order and length, so a position in one finds its match in the
  // other.
  EXPECT_EQ(parts, (std::vector<mime::Part>{pdf, broken, emptyFile, nameless}));
}

}  // namespace
}  // namespace ostrel::data
