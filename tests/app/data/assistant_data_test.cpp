// What the assistants read, against the tool doubles: conversations as
// prompt records, translation through the companion program, summaries,
// the checks of every assistant and their models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/tool_doubles.h"
#include "app/data/mail_fixture.h"
#include "base/json.h"

namespace ostrel::data {
namespace {

// Stacks the mail store fixture on the tool doubles, so one test can store messages and script the
// external programs that read them.
class Assistants : public testing::MailTestOn<ai::testing::ToolTest> {
 protected:
  // The companion program double, outside the search path.
  std::string companion(const std::string& body) {
    // The double lives in its own directory, so a search of the path cannot find it. It is
    // registered through SetAppleHelper for the checks that look it up, and its path is returned
    // for Translate, which takes it as an argument.
    std::filesystem::create_directories(tmp.file("resources"));
    std::string path = tool("ostrel-apple-ai", body, tmp.file("resources"));
    ai::SetAppleHelper(path);
    return path;
  }
  BodyKey key(const store::Message& m) {
    return {m.ID, m.AccountID, m.FolderID, m.UID, m.UIDValidity, m.From.Email, m.MessageID, false};
  }
};

// One message for each step of the choice: stored text, stored HTML turned into text, no stored
// body, and a stored body with both parts empty. The last two fall back to the preview.
TEST_F(Assistants, ThreadMailsTakeTheStoredTextElseThePreview) {
  store::Account a = account("yo@ejemplo.es");
  auto msg = [&](std::string fromEmail, std::string snippet) {
    store::Message m = store::testing::message(0, 0, 0, "");
    m.From = {"Ana Pérez", std::move(fromEmail)};
    m.To = {{"Luis, el de ventas", "luis@ejemplo.es"}, {"", "yo@ejemplo.es"}};
    m.Cc = {{"", "copia@ejemplo.es"}};
    m.Snippet = std::move(snippet);
    return put(a.ID, m);
  };
  store::Message text = msg("ana@ejemplo.es", "vista 1");
  // Spelled with other capitals than the own address passed to ThreadMails, yet its sender must
  // still come out as "Tú": addresses are compared without regard to case.
  store::Message html = msg("YO@Ejemplo.es", "vista 2");
  store::Message none = msg("ana@ejemplo.es", "vista 3");
  store::Message blank = msg("ana@ejemplo.es", "vista 4");
  auto save = [&](const store::Message& m, std::string t, std::string h) {
    store::Body b;
    b.MessageID = m.ID;
    b.Text = std::move(t);
    b.HTML = std::move(h);
    ASSERT_TRUE(mail.Store->SaveBody(b));
  };
  // Both parts are present, so this also shows that the text wins over the HTML.
  save(text, "Hola.\n> citado", "<p>otra cosa</p>");
  save(html, "", "<p>Nos vemos <b>mañana</b>.</p>");
  save(blank, "", "");

  auto got = mail.ThreadMails({text, html, none, blank}, {"yo@ejemplo.es"});
  ASSERT_EQ(got.size(), 4u);
  // The quoted history stays: the prompt builder cuts it.
  EXPECT_EQ(got[0].Text, "Hola.\n> citado");
  EXPECT_EQ(base::TrimSpace(got[1].Text), "Nos vemos mañana.");
  EXPECT_EQ(got[2].Text, "vista 3");
  EXPECT_EQ(got[3].Text, "vista 4");

  EXPECT_EQ(got[0].From, "Ana Pérez <ana@ejemplo.es>");
  EXPECT_EQ(got[1].From, "Tú");
  // A name with a comma is quoted, or it would read as two recipients; a recipient without a name
  // is the bare address. The copy recipient does not appear.
  EXPECT_EQ(got[0].To, "\"Luis, el de ventas\" <luis@ejemplo.es>, yo@ejemplo.es");
  EXPECT_EQ(got[0].Subject, "Hola");
  EXPECT_TRUE(got[0].Date.Equal(text.Date));

  // Unreadable bodies still leave the preview.
  breakTable("bodies");
  // This message has a stored text, so getting "vista 1" shows that the failed read was taken as
  // no body and not reported.
  auto fallback = mail.ThreadMails({text}, {});
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].Text, "vista 1");
}

TEST_F(Assistants, TranslateTheOwnText) {
  store::Account a = account("yo@ejemplo.es");
  // There is no blank line at the end: each case either starts with the line break that closes the
  // headers or first adds a header of its own, as the HTML case does with Content-Type.
  const std::string head = "From: Ana <ana@ejemplo.es>\nTo: yo@ejemplo.es\nSubject: Cena\n";
  auto cached = [&](const std::string& rest) { return put(a.ID, store::testing::message(0, 0, 0, ""), head + rest); };
  std::string helper = companion(prints({R"({"type":"translation","text":"See you on Friday.","source":"es"})"}));

  struct Case {
    const char* what;
    std::string raw;
    std::string sent;  // what the companion gets; empty when it must not run
    std::string err;
  };
  // Only the sender's own words are sent. The first case loses the attribution line and the quote
  // below it; a message that is all quote has nothing left and is refused with the same error as
  // an empty one.
  const Case cases[] = {
      {"plain text", "\nNos vemos el viernes.\n\nEl lun, 5 ene 2026, Luis escribió:\n> ¿Cuándo?\n",
       "Nos vemos el viernes.", ""},
      {"HTML only", "Content-Type: text/html; charset=utf-8\n\n<p>Nos vemos el <b>viernes</b>.</p>\n",
       "Nos vemos el viernes.", ""},
      {"quoted history only", "\n> ¿Cuándo quedamos?\n> Luis\n", "", "El mensaje no tiene texto para traducir."},
      {"empty", "\n", "", "El mensaje no tiene texto para traducir."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The double records its input in this file. Without removing it, a record from an earlier
    // case would look like a run of the translator in this one.
    std::filesystem::remove(rec + "/ostrel-apple-ai.in");
    auto t = mail.Translate({}, {key(cached(c.raw)), helper});
    if (!c.err.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text(), c.err);
      EXPECT_FALSE(std::filesystem::exists(rec + "/ostrel-apple-ai.in")) << "the translator ran";
      continue;
    }
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->Text, "See you on Friday.");
    EXPECT_EQ(t->Source, "es");
    auto in = base::ParseJson(input("ostrel-apple-ai"));
    ASSERT_TRUE(in);
    EXPECT_EQ(base::TrimSpace((*in)["text"].get<std::string>()), c.sent);
    // No target language was given, and the request passes that on as an empty string.
    EXPECT_EQ((*in)["target"], "");
  }

  // A body that cannot be read: the reader's error, and no translator.
  auto missing = mail.Translate({}, {key(put(a.ID, store::testing::message(0, 0, 0, ""))), helper});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("is not running"), std::string::npos) << missing.error().Text();

  // The translator's own failure comes back as it said it.
  helper = companion(prints({R"({"type":"error","message":"Idioma no disponible"})"}));
  auto refused = mail.Translate({}, {key(cached("\nHola.\n")), helper});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Idioma no disponible");
}

// No summary is a success with empty text and a zero date, so a caller can tell it from a store
// that cannot be read, which is an error.
TEST_F(Assistants, StoredSummaries) {
  auto none = mail.Summary({}, "nada@ejemplo.es");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->Text.empty());
  EXPECT_TRUE(none->Created.IsZero());

  store::Summary s{"claude", "Quedan el viernes.", base::Time::Unix(1767610000)};
  ASSERT_TRUE(mail.Store->SaveSummary("m1@ejemplo.es", s));
  auto got = mail.Summary({}, "m1@ejemplo.es");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Agent, "claude");
  EXPECT_EQ(got->Text, "Quedan el viernes.");

  breakTable("summaries");
  EXPECT_FALSE(mail.Summary({}, "m1@ejemplo.es"));
}

TEST_F(Assistants, AgentsCheckedInTurn) {
  companion(prints({R"({"type":"status","status":"available"})"}));
  tool("claude", "");
  tool("codex", "");
  // The result maps each assistant to an optional error, so an empty value means it is ready.
  // Empty scripts are enough for claude and codex; opencode has no double and must be reported as
  // not installed.
  auto got = Agents({});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 4u);
  EXPECT_FALSE(got->at("apple")) << got->at("apple")->Text();
  EXPECT_FALSE(got->at("claude"));
  EXPECT_FALSE(got->at("codex"));
  ASSERT_TRUE(got->at("opencode"));
  EXPECT_TRUE(base::Is(*got->at("opencode"), ai::ErrNotInstalled)) << got->at("opencode")->Text();

  // The deadline sits on the caller's context: once that ended, the
  // companion is not waited for, and the load itself still succeeds.
  auto [ended, cancel] = base::WithCancel(base::Context());
  cancel();
  auto late = Agents(ended);
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->at("apple"));
  EXPECT_EQ(late->at("apple")->Text(), "Apple Intelligence no responde");
}

TEST_F(Assistants, AgentModels) {
  // No double is set up for claude, so its list cannot depend on running the program.
  auto claude = AgentModels({}, "claude");
  ASSERT_TRUE(claude);
  EXPECT_FALSE(claude->empty());

  // Only models whose visibility is "list" are offered, so "viejo" is dropped.
  tool("codex", prints({R"([{"slug":"gpt-5","visibility":"list"},{"slug":"viejo","visibility":"hide"}])"}));
  auto codex = AgentModels({}, "codex");
  ASSERT_TRUE(codex) << codex.error().Text();
  EXPECT_EQ(*codex, std::vector<std::string>{"gpt-5"});

  // Replaces the double with one that would run for 300 seconds; the ended context has to stop the
  // question instead of waiting, and the error must be the cancellation itself.
  tool("codex", "sleep 300");
  auto [ended, cancel] = base::WithCancel(base::Context());
  cancel();
  auto stopped = AgentModels(ended, "codex");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(base::Is(stopped.error(), base::ErrCanceled)) << stopped.error().Text();

  // No double exists for opencode, so there is no program to ask for its models.
  EXPECT_FALSE(AgentModels({}, "opencode"));
}

}  // namespace
}  // namespace ostrel::data
