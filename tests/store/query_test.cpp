/*
 * Checks the search line in two layers. The ParseQuery tests compare the parsed Query, its
 * full-text expression and its error message with expected values, at a fixed "now" so relative
 * dates are stable. QueryRows then runs lines through Threads on a store of four messages and
 * compares the subjects found, which shows how the parsed conditions behave on real rows. A new
 * operator or spelling usually needs a row in both tables.
 */
#include <gtest/gtest.h>

#include <set>

#include "store/fixture.h"
#include "store/query.h"

namespace ostrel::store::testing {
namespace {

// "Today" for relative dates: 10 March 2026, in the afternoon.
base::Time now() { return base::Time::Date(2026, 3, 10, 15, 30, 0, 0, base::Zone::Local()); }
base::Time midnight(int y, int m, int d) { return base::Time::Date(y, m, d, 0, 0, 0, 0, base::Zone::Local()); }

// Builds a term with no field and not quoted as a phrase, which is also what an operator turns
// into when its value is not understood.
Term word(std::string text, bool negate = false) { return {"", std::move(text), false, negate}; }

Query terms(std::vector<Term> t) {
  Query q;
  q.Terms = std::move(t);
  return q;
}

// For expectations that set more than Terms: f edits a default Query, so whatever it leaves alone
// must also be unset in the parsed result.
template <class F>
Query with(F&& f) {
  Query q;
  f(q);
  return q;
}

// The Query and its match text are given apart because they can differ: "a | ?" keeps two
// alternatives in Or, but "?" has nothing to search for and drops out of the match.
struct Case {
  std::string line;
  Query want;
  std::string match;  // TextMatch
};

// An operator with an unknown value is searched as plain text, not refused: in:flagged, after:3x
// and the impossible date 2024-02-30 all become words. A minus before is:unread or to:me also
// makes a negated text term and does not set the flag. When in: is repeated, the last one wins.
TEST(ParseQuery, Table) {
  // Relative dates count back from the day of now() and land on local midnight: 2w is 14 days, so
  // 10 March gives 24 February, while 1m keeps the day and gives 10 February. Slashed dates
  // starting with the day read 05/03/2024 as 5 March. Sizes use steps of 1024 and take a comma or
  // a point: 2,5mb is 2.5 × 1048576 = 2621440. Zero means no limit, so larger:0 equals an empty
  // query.
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"   \t", {}, ""},
      {"hola", terms({word("hola")}), "\"hola\"*"},
      {"informe-final", terms({word("informe-final")}), "\"informe final\"*"},
      {"subject:informe", terms({{"subject", "informe", false, false}}), "{subject} : \"informe\"*"},
      {"ASUNTO:Informe", terms({{"subject", "Informe", false, false}}), "{subject} : \"Informe\"*"},
      {"cuerpo:x archivo:plan.pdf", terms({{"body", "x", false, false}, {"attachments", "plan.pdf", false, false}}),
       "{body} : \"x\"* AND {attachments} : \"plan pdf\"*"},
      {"\"acta de junta\"", terms({{"", "acta de junta", true, false}}), "\"acta de junta\""},
      {"subject:\"acta de junta\"", terms({{"subject", "acta de junta", true, false}}), "{subject} : \"acta de junta\""},
      {"a | b", with([](Query& q) { q.Or = {terms({word("a")}), terms({word("b")})}; }), "(\"a\"*) OR (\"b\"*)"},
      {"a|b", terms({word("a|b")}), "\"a b\"*"},
      {"| a", terms({word("a")}), "\"a\"*"},
      {"a |", terms({word("a")}), "\"a\"*"},
      {"a | ?", with([](Query& q) { q.Or = {terms({word("a")}), terms({word("?")})}; }), "(\"a\"*)"},
      {"-is:unread", terms({word("is:unread", true)}), ""},
      {"-to:me", terms({{"recipients", "me", false, true}}), ""},
      {"TO:Me", with([](Query& q) { q.ToMe = true; }), ""},
      {"para:me", with([](Query& q) { q.ToMe = true; }), ""},
      {"from:@Example.org", with([](Query& q) { q.Addresses = {{false, "", "example.org", false}}; }), ""},
      {"-de:<ANA@Example.org>", with([](Query& q) { q.Addresses = {{false, "ana@example.org", "", true}}; }), ""},
      {"cc:bob@x.com", with([](Query& q) { q.Addresses = {{true, "bob@x.com", "", false}}; }), ""},
      {"from:ana", terms({{"sender", "ana", false, false}}), "{sender} : \"ana\"*"},
      {"from:ana@localhost", terms({{"sender", "ana@localhost", false, false}}), "{sender} : \"ana localhost\"*"},
      {"subject:", terms({word("subject:")}), "\"subject\"*"},
      {"in:inbox", with([](Query& q) { q.In = "inbox"; }), ""},
      {"en:entrada", with([](Query& q) { q.In = "inbox"; }), ""},
      {"in:Papelera", with([](Query& q) { q.In = "trash"; }), ""},
      {"in:spam", with([](Query& q) { q.In = "junk"; }), ""},
      {"in:archivo", with([](Query& q) { q.In = "archive"; }), ""},
      {"in:enviados in:borradores", with([](Query& q) { q.In = "drafts"; }), ""},
      {"in:flagged", terms({word("in:flagged")}), "\"in flagged\"*"},
      {"IS:UNREAD", with([](Query& q) { q.Unread = true; }), ""},
      {"es:no-leido", with([](Query& q) { q.Unread = true; }), ""},
      {"es:leido", with([](Query& q) { q.Unread = false; }), ""},
      {"is:leído", terms({word("is:leído")}), "\"is leído\"*"},
      {"is:starred", with([](Query& q) { q.Flagged = true; }), ""},
      {"tiene:adjuntos", with([](Query& q) { q.HasAttachment = true; }), ""},
      {"has:fotos", terms({word("has:fotos")}), "\"has fotos\"*"},
      {"after:3d", with([](Query& q) { q.After = midnight(2026, 3, 7); }), ""},
      {"newer_than:2w", with([](Query& q) { q.After = midnight(2026, 2, 24); }), ""},
      {"newer:2s", with([](Query& q) { q.After = midnight(2026, 2, 24); }), ""},
      {"despues:1m", with([](Query& q) { q.After = midnight(2026, 2, 10); }), ""},
      {"older_than:1y", with([](Query& q) { q.Before = midnight(2025, 3, 10); }), ""},
      {"older:2a", with([](Query& q) { q.Before = midnight(2024, 3, 10); }), ""},
      {"before:2024", with([](Query& q) { q.Before = midnight(2024, 1, 1); }), ""},
      {"después:2024", with([](Query& q) { q.After = midnight(2024, 1, 1); }), ""},
      {"before:2024-03-05", with([](Query& q) { q.Before = midnight(2024, 3, 5); }), ""},
      {"antes:2024/03/05", with([](Query& q) { q.Before = midnight(2024, 3, 5); }), ""},
      {"antes:05/03/2024", with([](Query& q) { q.Before = midnight(2024, 3, 5); }), ""},
      {"after:2024-03", with([](Query& q) { q.After = midnight(2024, 3, 1); }), ""},
      {"after:3x", terms({word("after:3x")}), "\"after 3x\"*"},
      {"before:2024-3-5", terms({word("before:2024-3-5")}), "\"before 2024 3 5\"*"},
      {"before:2024-02-30", terms({word("before:2024-02-30")}), "\"before 2024 02 30\"*"},
      {"larger:0 smaller:0", {}, ""},
      {"larger:100", with([](Query& q) { q.Larger = 100; }), ""},
      {"larger:10k", with([](Query& q) { q.Larger = 10240; }), ""},
      {"mayor:2,5mb", with([](Query& q) { q.Larger = 2621440; }), ""},
      {"menor:1GB", with([](Query& q) { q.Smaller = 1073741824; }), ""},
      {"smaller:1.5kb", with([](Query& q) { q.Smaller = 1536; }), ""},
      {"larger:-5", terms({word("larger:-5")}), "\"larger 5\"*"},
      {"larger:abc", terms({word("larger:abc")}), "\"larger abc\"*"},
      {"\"hola mundo", terms({word("hola"), word("mundo")}), "\"hola\"* AND \"mundo\"*"},
      {"--", terms({word("-", true)}), ""},
      {"b++", terms({word("b++")}), "\"b\"*"},
      {"o'brien", terms({word("o'brien")}), "\"o brien\"*"},
      {"\"a\"\"b\"", terms({word("ab")}), "\"ab\"*"},
      {"x\"); DROP TABLE messages; --",
       terms({word("x"), word(");"), word("DROP"), word("TABLE"), word("messages;"), word("-", true)}),
       "\"x\"* AND \"DROP\"* AND \"TABLE\"* AND \"messages\"*"},
  };
  // The cases share one test, so each check prints its line to tell which row failed.
  for (const Case& c : cases) {
    Query got = ParseQuery(c.line, now());
    EXPECT_TRUE(got == c.want) << "line " << c.line;
    // Unquoted words become prefix searches with a trailing *, quoted phrases do not. Punctuation
    // inside a word turns into a space and a word of punctuation alone is left out, so typed
    // quotes or brackets never reach the expression as syntax. Negated terms are absent here too,
    // which is why "--" gives an empty match.
    EXPECT_EQ(got.TextMatch(), c.match) << "line " << c.line;
    EXPECT_EQ(got.Error, "") << "line " << c.line;
  }
}

TEST(ParseQuery, NineAlternativesKeepEight) {
  Query q = ParseQuery("a | b | c | d | e | f | g | h | i", now());
  // The ninth alternative is dropped without an error, and the first eight keep their order.
  ASSERT_EQ(q.Or.size(), 8u);
  EXPECT_EQ(q.Or.back().Terms[0].Text, "h");
}

// Out-of-range values are refused with a message for the search bar and
// add no condition, instead of overflowing.
TEST(ParseQuery, OutOfRangeValues) {
  // These fail in different ways: 1e400 is beyond a double, 9e18g passes 64 bits once multiplied,
  // and 9223372036854775808 is one more than the largest int64_t. The dates reach back too far,
  // 50000d being about 137 years and 2000m about 167.
  for (std::string line : {"larger:inf", "larger:nan", "smaller:infinity", "larger:1e400", "larger:9e18g",
                           "larger:9223372036854775808", "after:99999999999999999999d", "after:200y", "before:50000d",
                           "antes:2000m"}) {
    Query q = ParseQuery(line, now());
    EXPECT_FALSE(q.Error.empty()) << line;
    // The refused value must not come back as a search word either, unlike larger:abc, which does.
    EXPECT_TRUE(q.Empty()) << line;
  }
  // A bad value spoils only its own condition; the rest of the line still searches.
  Query q = ParseQuery("hola larger:inf", now());
  EXPECT_EQ(q.Error, "El tamaño «inf» no es un número válido");
  EXPECT_EQ(q.TextMatch(), "\"hola\"*");
  EXPECT_EQ(q.Larger, 0);
  // Between them these two lines place the limit on relative dates: 100 years is accepted, 200 is
  // not.
  EXPECT_EQ(ParseQuery("after:100y", now()).Error, "");
  EXPECT_EQ(ParseQuery("after:200y", now()).Error, "La fecha «200y» está fuera de rango");
}

// The rows each line finds in a small store.
class QueryRows : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s());
    // The trashed message repeats the word "Informe", so a search that let Trash in would show an
    // extra subject.
    auto f = setFolders(s(), acct, {{"INBOX", "inbox"}, {"Archive", "archive"}, {"Trash", "trash"}});
    auto informe = message(acct, f["INBOX"].ID, 1, "<i@x>", "Informe final", day(2026, 3, 1));
    informe.Seen = true;
    informe.Snippet = "te mando lo pedido";
    int64_t inf = addOne(s(), informe);
    store::Body b;
    b.MessageID = inf;
    // "presupuesto" appears in this body and in the attachment name but not in the subject, which
    // lets the field operators be told apart.
    b.Text = "Va el presupuesto revisado.";
    b.Parts = {{"2", "presupuesto.pdf", "application/pdf", "", false, 1200, ""}};
    ASSERT_TRUE(s().SaveBody(b));

    // Differs from the others on many points: a sender in a subdomain, own address only in Cc,
    // unread, flagged, and 3 MiB against the 2mb used in the table.
    auto acta = message(acct, f["INBOX"].ID, 2, "<a@x>", "Acta de junta", day(2026, 2, 1));
    acta.From = {"Luis", "luis@sub.example.org"};
    acta.To = {{"", "other@x.com"}};
    acta.Cc = {{"Yo", "me@example.com"}};
    acta.Flagged = true;
    acta.Size = 3 * 1048576;
    addOne(s(), acta);

    auto viaje = message(acct, f["Archive"].ID, 1, "<v@x>", "Viaje", day(2025, 12, 24));
    // Ends in the same letters as example.org without being part of it, so from:@example.org must
    // skip it while still finding sub.example.org.
    viaje.From = {"Bea", "bea@notexample.org"};
    viaje.Seen = true;
    addOne(s(), viaje);

    auto tirado = message(acct, f["Trash"].ID, 1, "<t@x>", "Informe viejo", day(2025, 1, 1));
    addOne(s(), tirado);
  }
  // Subjects stand in for messages, so they must stay distinct in SetUp. The limit of 50 is far
  // above the four stored, so nothing is cut off.
  std::set<std::string> found(const std::string& line) {
    store::View v;
    v.Query = line;
    auto got = s().Threads(base::Context::Background(), v, 50);
    // ASSERT_TRUE cannot be used in a function that returns a value, hence the second test of got
    // before reading it.
    EXPECT_TRUE(got) << line << ": " << got.error().Text();
    std::set<std::string> out;
    if (got) {
      for (auto& t : *got) out.insert(t.Latest.Subject);
    }
    return out;
  }
  int64_t acct = 0;
};

TEST_P(QueryRows, Table) {
  using S = std::set<std::string>;
  // What the default view shows: archived mail is included, trash is not.
  const S all{"Informe final", "Acta de junta", "Viaje"};
  const std::vector<std::pair<std::string, S>> cases = {
      {"", all},
      {"informe", {"Informe final"}},
      {"INFORM", {"Informe final"}},
      {"-informe", {"Acta de junta", "Viaje"}},
      {"presupuesto", {"Informe final"}},
      {"body:presupuesto", {"Informe final"}},
      {"subject:presupuesto", {}},
      {"file:presupuesto", {"Informe final"}},
      {"from:@example.org", {"Informe final", "Acta de junta"}},
      {"from:ana@example.org", {"Informe final"}},
      {"-from:ana@example.org", {"Acta de junta", "Viaje"}},
      {"from:luis", {"Acta de junta"}},
      {"to:me", {"Informe final", "Viaje"}},
      {"cc:me@example.com", all},
      {"to:@x.com", {"Acta de junta"}},
      {"is:unread", {"Acta de junta"}},
      {"is:read", {"Informe final", "Viaje"}},
      {"is:flagged", {"Acta de junta"}},
      {"-is:unread", all},
      {"has:attachment", {"Informe final"}},
      {"larger:2mb", {"Acta de junta"}},
      {"smaller:2mb", {"Informe final", "Viaje"}},
      {"before:2026-01-01", {"Viaje"}},
      {"after:2026-02-15", {"Informe final"}},
      {"antes:01/02/2026 después:2025", {"Viaje"}},
      {"in:archivo", {"Viaje"}},
      {"in:papelera", {}},
      {"informe | viaje", {"Informe final", "Viaje"}},
      {"informe | ?", all},
      {"\"acta de junta\"", {"Acta de junta"}},
      {"\"junta de acta\"", {}},
      {"--", all},
      {"larger:inf", all},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(found(line), want) << "line " << line;
}

// Repeats the table for each value of kinds(), so the same lines must find the same rows in each.
INSTANTIATE_TEST_SUITE_P(Kinds, QueryRows, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
