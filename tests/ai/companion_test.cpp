/*
 * Tests the companion program behind the "apple" kind and the model lists of each kind, using
 * small shell scripts in place of the real programs. A case gives the lines a script prints and
 * its exit status; the test then calls Check, Run, Translate or Models and compares the result. It
 * also compares the arguments and the standard input that the script recorded. The "apple" kind is
 * not installed until SetAppleHelper has been given a path, which the fixture's companion method
 * does.
 */
#include <gtest/gtest.h>

#include "ai/run.h"
#include "ai/translate.h"
#include "base/json.h"
#include "tool_doubles.h"

namespace ostrel::ai {
namespace {

using testing::readFile;

class Companion : public testing::ToolTest {
 protected:
  // The companion program double outside the search path, set as AppleHelper.
  std::string companion(const std::string& body) {
    // The path is set for Check and Run and also returned, because Translate takes the program's
    // path as an argument.
    std::filesystem::create_directories(tmp.file("resources"));
    std::string path = tool("ostrel-apple-ai", body, tmp.file("resources"));
    SetAppleHelper(path);
    return path;
  }
};

TEST_F(Companion, Check) {
  auto s = Check(base::Context(), "apple");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Apple Intelligence no está instalado");
  // The text is for the user; the wrapped ErrNotInstalled lets a caller tell this case apart
  // without comparing texts.
  EXPECT_TRUE(base::Is(s.error(), ErrNotInstalled));

  struct Case {
    const char* name;
    std::vector<std::string> out;
    int exit;
    std::string err;  // empty: usable
  };
  // A status line counts despite the noise before it and despite a failing exit, as the second
  // case shows. A reported error is trimmed and is not undone by the line after it. Output with no
  // usable event, even the bare word available, reads as no answer.
  const Case cases[] = {
      {"available", {R"({"type":"status","status":"available"})"}, 0, ""},
      {"available on a failing exit", {"no json", R"({"status":"available"})"}, 1, ""},
      {"error reported", {R"({"type":"error","message":" Apple Intelligence está desactivado. "})", R"("available")"},
       0, "Apple Intelligence está desactivado."},
      {"unquoted word", {"available"}, 0, "Apple Intelligence no responde"},
      {"nothing", {}, 1, "Apple Intelligence no responde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exit comes after the printed lines, so a failing case still delivers its output.
    companion(prints(c.out) + "\nexit " + std::to_string(c.exit));
    s = Check(base::Context(), "apple");
    EXPECT_EQ(args("ostrel-apple-ai"), std::vector<std::string>{"--check"});
    if (c.err.empty()) {
      EXPECT_TRUE(s) << s.error().Text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), c.err);
    }
  }

  // The tools are only looked for.
  EXPECT_FALSE(Check(base::Context(), "codex"));
  tool("codex", "touch '" + rec + "/ran'");
  EXPECT_TRUE(Check(base::Context(), "codex"));
  // A script that runs leaves its arguments in a .args file, so a missing file shows that codex
  // was found without being started.
  EXPECT_FALSE(std::filesystem::exists(rec + "/codex.args"));
}

// Each text event carries the whole text so far, not an addition: "Ho" and then "Hola." give
// "Hola.", and the callback sees both.
TEST_F(Companion, Completion) {
  companion(prints({R"({"type":"text","text":"Ho"})", R"({"type":"text","text":"Hola."})"}));
  std::vector<std::string> seen;
  // Qualified because testing::Test has a private member Run, which a plain call would find first.
  auto r = ai::Run(base::Context(), {"apple", "modelo", "high", ""}, "Sistema", "Petición «citada»",
                   [&](const std::string& t) { seen.push_back(t); });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "Hola.");
  EXPECT_EQ(seen, (std::vector<std::string>{"Ho", "Hola."}));
  // The request travels as JSON on standard input. The model and effort given above appear neither
  // there nor among the arguments.
  EXPECT_TRUE(args("ostrel-apple-ai").empty());
  auto in = base::ParseJson(input("ostrel-apple-ai"));
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (base::Json{{"system", "Sistema"}, {"prompt", "Petición «citada»"}}));
}

TEST_F(Companion, Translate) {
  struct Case {
    const char* name;
    std::vector<std::string> out;
    int exit;
    Translation want;  // empty Text: err expected
    std::string err;
  };
  // The last translation wins, but an error event or a failing exit discards it, and the message
  // of an error event goes before the text for a failing exit. Error messages are trimmed, while
  // the translation keeps its spaces and line feeds. A translation without a source does not count
  // as one.
  const std::vector<Case> cases = {
      {"translation", {"cargando", R"({"type":"translation","text":" Hello, world.\n","source":"es"})"}, 0,
       {" Hello, world.\n", "es"}, ""},
      {"later translation replaces", {R"({"type":"translation","text":"a","source":"es"})",
        R"({"type":"progress"})", R"({"type":"translation","text":"b","source":"fr"})"}, 0, {"b", "fr"}, ""},
      {"error after a translation", {R"({"type":"translation","text":"Hello","source":"es"})",
        R"({"type":"error","message":"  Idioma no disponible "})"}, 0, {}, "Idioma no disponible"},
      {"error without message", {R"({"type":"error"})"}, 0, {}, "No se pudo traducir el mensaje."},
      {"translation lacking source", {R"({"type":"translation","text":"Hello"})"}, 0, {},
       "El traductor de Apple no devolvió una traducción."},
      {"nothing", {}, 0, {}, "El traductor de Apple no devolvió una traducción."},
      {"failing exit after a translation", {R"({"type":"translation","text":"Hello","source":"es"})"}, 2, {},
       "No se pudo ejecutar el traductor de Apple."},
      {"error event wins over a failing exit", {R"({"type":"error","message":"Sin modelo"})"}, 2, {}, "Sin modelo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = companion(prints(c.out) + "\nexit " + std::to_string(c.exit));
    auto t = Translate(base::Context(), path, "Hola, mundo.\n", "");
    EXPECT_EQ(args("ostrel-apple-ai"), std::vector<std::string>{"--translate"});
    auto in = base::ParseJson(input("ostrel-apple-ai"));
    ASSERT_TRUE(in);
    // An empty target is sent as it is, not left out.
    EXPECT_EQ(*in, (base::Json{{"text", "Hola, mundo.\n"}, {"target", ""}}));
    if (c.want.Text.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text(), c.err);
    } else {
      ASSERT_TRUE(t) << t.error().Text();
      EXPECT_EQ(t->Text, c.want.Text);
      EXPECT_EQ(t->Source, c.want.Source);
    }
  }

  // The last line counts without a line feed.
  std::string path = companion("printf '%s' '{\"type\":\"translation\",\"text\":\"Hi\",\"source\":\"es\"}'");
  auto t = Translate(base::Context(), path, "Hola", "en");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Text, "Hi");

  // A program that cannot be started gives the same text as one that exits with a failure.
  t = Translate(base::Context(), tmp.file("missing"), "Hola", "");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "No se pudo ejecutar el traductor de Apple.");

  // The script would sleep for five minutes, so Translate has to give up at the 100 ms deadline,
  // and the error has to remain recognisable as a deadline instead of becoming the general text.
  path = companion("sleep 300");
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::milliseconds(100));
  t = Translate(ctx, path, "Hola", "");
  cancel();
  ASSERT_FALSE(t);
  EXPECT_TRUE(base::Is(t.error(), base::ErrDeadlineExceeded));
}

// Inside its tests the plain name Models means this class, so the function is called as
// ai::Models.
class Models : public testing::ToolTest {};

// The lists for apple and claude come back with no program set up, so they do not depend on an
// installed tool. Those for codex and opencode are read from the tool's output.
TEST_F(Models, ListsOfEachKind) {
  auto m = ai::Models(base::Context(), "apple");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
  m = ai::Models(base::Context(), "claude");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::vector<std::string>{"haiku", "sonnet", "opus", "fable"}));

  m = ai::Models(base::Context(), "codex");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "Codex no está instalado");

  // The JSON array is spread over two lines, so the output has to be parsed as a whole. Entries
  // marked "hide" and those with an empty or missing slug are dropped; one without a visibility,
  // like gpt-5-mini, is kept.
  tool("codex", prints({R"([{"slug":"gpt-5","visibility":"list"},{"slug":"interno","visibility":"hide"},)",
                        R"( {"slug":"","visibility":"list"},{"slug":"gpt-5-mini"},{"visibility":"list","x":1}])"}));
  // The failed lookup just above is not remembered: codex is found as soon as it exists.
  m = ai::Models(base::Context(), "codex");
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(*m, (std::vector<std::string>{"gpt-5", "gpt-5-mini"}));
  EXPECT_EQ(args("codex"), (std::vector<std::string>{"debug", "models"}));
  EXPECT_TRUE(readFile(rec + "/codex.path").starts_with(bin + ":" + home + "/.local/bin:"));

  // Lines are trimmed, a trailing carriage return included, and then kept only if they have a
  // slash and no white space inside. This drops "openai/gpt 5", the one with a tab and the title.
  tool("opencode", prints({"anthropic/claude-sonnet", "  openai/gpt-5  ", "título sin barra", "openai/gpt 5",
                           "openai/\tgpt", "", "ollama/llama3:8b\r"}));
  m = ai::Models(base::Context(), "opencode");
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(*m, (std::vector<std::string>{"anthropic/claude-sonnet", "openai/gpt-5", "ollama/llama3:8b"}));
  EXPECT_EQ(args("opencode"), std::vector<std::string>{"models"});

  forgetFound();
  tool("opencode", "echo fallo >&2; exit 2");
  m = ai::Models(base::Context(), "opencode");
  ASSERT_FALSE(m);
  // The error carries the exit status and not what the tool wrote to standard error.
  EXPECT_EQ(m.error().Text(), "OpenCode: exit status 2");
}

TEST(ParseModels, CodexListInAnotherForm) {
  // Valid JSON is not enough: the output must be an array of objects whose slug is text.
  for (const char* out : {"", "no json", R"({"models":[]})", R"(["gpt-5"])", R"([{"slug":5}])"}) {
    SCOPED_TRACE(out);
    auto m = parseModels("codex", out);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().Text().starts_with("Codex: json")) << m.error().Text();
  }
  // An empty array has the right form, so it means no models and is not an error.
  auto m = parseModels("codex", "[]");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
}

}  // namespace
}  // namespace ostrel::ai
