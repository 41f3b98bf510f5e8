/*
 * Runs the assistants' command lines end to end, starting with the arguments and standard input
 * that command() builds and going on to whole calls of ai::Run against shell scripts. A test
 * writes its script first, calls Run, and compares the answer or error text with what the script
 * printed and how it exited. The scripts leave what they received, and the process IDs they
 * started, as files under rec, where the test reads them afterwards.
 */
#include "ai/run.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/strings.h"
#include "tool_doubles.h"

namespace ostrel::ai {
namespace {

using namespace std::chrono_literals;
using testing::delta;
using testing::goneSoon;
using testing::pidIn;
using testing::readFile;
using testing::result;
using testing::ToolTest;

std::string agentMessage(const std::string& text) {
  return base::Dump(base::Json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}});
}
std::string part(const std::string& id, const std::string& text) {
  return base::Dump(base::Json{{"type", "text"}, {"part", {{"id", id}, {"type", "text"}, {"text", text}}}});
}

TEST(Command, LinesOfEachKind) {
  struct Case {
    Config cfg;
    std::string system;
    std::vector<std::string> args;
    std::string input;
  };
  // The two empty strings are real arguments, the values of --tools and --setting-sources. If they
  // were dropped as blanks, each flag would lose its value.
  const std::vector<std::string> claude = {
      "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--tools", "",
      "--no-session-persistence", "--strict-mcp-config", "--disable-slash-commands", "--setting-sources", ""};
  auto plus = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The closing "-" is missing here because the cases add it after the optional flags: it has to
  // come last, whichever of them are present.
  const std::vector<std::string> codex = {"exec",  "--json",    "--sandbox", "read-only", "--skip-git-repo-check",
                                          "--ephemeral", "--color", "never"};
  const std::vector<std::string> opencode = {"run", "--format", "json", "--archived", "--title", "Ostrel"};
  // Claude takes the system text as an argument; codex and opencode get it ahead of the prompt, so
  // S and P become S, a blank line, P. An empty model, effort or system text adds nothing. The
  // codex effort is a quoted string with its quotes and line breaks escaped, and opencode gets no
  // effort flag even when one is set.
  const std::vector<Case> cases = {
      {{"claude", "", "", ""}, "", claude, "P"},
      {{"claude", "opus", "high", ""}, "S", plus(claude, {"--system-prompt", "S", "--model", "opus", "--effort", "high"}),
       "P"},
      {{"claude", "", "low", ""}, "", plus(claude, {"--effort", "low"}), "P"},
      {{"codex", "", "", ""}, "", plus(codex, {"-"}), "P"},
      {{"codex", "gpt-5", "high", ""}, "S", plus(codex, {"--model", "gpt-5", "-c", "model_reasoning_effort=\"high\"", "-"}),
       "S\n\nP"},
      {{"codex", "", "a\"b\n", ""}, "", plus(codex, {"-c", "model_reasoning_effort=\"a\\\"b\\n\"", "-"}), "P"},
      {{"opencode", "", "", ""}, "", opencode, "P"},
      {{"opencode", "anthropic/x", "high", ""}, "S", plus(opencode, {"--model", "anthropic/x"}), "S\n\nP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg.Kind + " model=" + c.cfg.Model + " effort=" + c.cfg.Effort);
    auto got = command(c.cfg, c.system, "P");
    EXPECT_EQ(got.args, c.args);
    EXPECT_EQ(got.input, c.input);
  }
  // This kind takes no arguments: both texts travel as one JSON object on standard input, without
  // the model or effort. The lone byte FF is not valid UTF-8 and comes out as U+FFFD.
  auto apple = command({"apple", "m", "high", ""}, "Sé breve", "Resume \xff");
  EXPECT_TRUE(apple.args.empty());
  auto j = base::ParseJson(apple.input);
  ASSERT_TRUE(j) << apple.input;
  EXPECT_EQ(*j, (base::Json{{"system", "Sé breve"}, {"prompt", "Resume \uFFFD"}}));
}

class Run : public ToolTest {};

TEST_F(Run, ToolReceivesItsCommandLineInputFolderAndPath) {
  tool("claude", prints({result("ok")}));
  std::string dir = tmp.file("data/ai");
  auto r = ai::Run(base::Context(), {"claude", "sonnet", "", dir}, "Sistema\ncon dos líneas", "La petición");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "ok");
  auto a = args("claude");
  // Twelve fixed arguments plus two flags with their values make 16. The empty ones at 6 and 11
  // must arrive as arguments of their own.
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(a[6], "");
  EXPECT_EQ(a[11], "");
  EXPECT_EQ(std::vector<std::string>(a.begin() + 12, a.end()),
            (std::vector<std::string>{"--system-prompt", "Sistema\ncon dos líneas", "--model", "sonnet"}));
  EXPECT_EQ(input("claude"), "La petición");
  EXPECT_EQ(base::TrimSpace(readFile(rec + "/claude.pwd")), dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Expects 0755 less the process's umask: 022 leaves 0755, 077 leaves 0700. umask() can be read
  // only by setting it, so the lambda sets 0 and puts the old value back at once.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  // The folder the tool was found in comes first, then the searchDirs() folders, then the PATH set
  // by the fixture, which is why bin is added again at the end.
  std::string want = bin;
  for (auto& d : searchDirs()) want += ":" + d;
  want += ":" + bin + ":/usr/bin:/bin";
  EXPECT_EQ(readFile(rec + "/claude.path"), want);
}

// The cases settle which source wins. An error event beats an answer already received, even with
// exit status 0. A failing exit also discards the answer and is described by the last non-blank
// line of standard error, or by the status when there is none. After a clean exit without an
// answer that same line is used, and failing that a fixed message.
TEST_F(Run, AnswersAndFailuresOfEachTool) {
  struct Case {
    const char* name;
    const char* kind;
    std::vector<std::string> out;
    std::string stderrText;
    int exit;
    std::string answer;  // empty: an error is expected
    std::string err;
    // Every call carries the whole text so far, untrimmed: "Hola", then "Hola mundo". Only the
    // returned answer is trimmed, so the blank answer reaches the callback and still ends as an
    // error.
    std::vector<std::string> seen;  // texts the callback received
  };
  const std::vector<Case> cases = {
      {"two deltas then result", "claude", {delta("Hola"), delta(" mundo"), result(" Hola mundo. \n")}, "", 0,
       "Hola mundo.", "", {"Hola", "Hola mundo", " Hola mundo. \n"}},
      {"error result", "claude", {delta("a"), R"({"type":"result","is_error":true,"result":""})"}, "", 0, "",
       "Claude Code: error", {"a"}},
      {"two agent messages", "codex", {agentMessage("Uno"), agentMessage("Dos")}, "", 0, "Uno\n\nDos", "",
       {"Uno", "Uno\n\nDos"}},
      {"turn failed then error", "codex",
       {agentMessage("Uno"), R"({"type":"turn.failed","error":{"message":"falló el turno"}})",
        R"({"type":"error","message":"reconectando"})"},
       "", 0, "", "Codex: reconectando", {"Uno"}},
      {"parts by id", "opencode", {part("P", "p1"), part("Q", "q"), part("P", "p2")}, "", 0, "p2\n\nq", "",
       {"p1", "p1\n\nq", "p2\n\nq"}},
      {"opencode error", "opencode", {R"({"type":"error","error":{"data":{"message":"sin modelo"}}})"}, "", 0, "",
       "OpenCode: sin modelo", {}},
      {"answer then a failing exit", "opencode", {part("P", "respuesta")}, "", 3, "", "OpenCode: exit status 3",
       {"respuesta"}},
      {"failing exit with a last line on standard error", "codex", {agentMessage("a")}, "aviso\nsin permiso\n\n", 1,
       "", "Codex: sin permiso", {"a"}},
      {"no answer, a last line on standard error", "claude", {}, "cargando\n  sesión caducada  \n", 0, "",
       "Claude Code: sesión caducada", {}},
      {"no answer and nothing else", "codex", {}, "", 0, "", "Codex: no ha respondido nada", {}},
      {"blank answer", "claude", {delta("  \n")}, "", 0, "", "Claude Code: no ha respondido nada", {"  \n"}},
      {"lines that are not JSON", "claude",
       {"Starting…", "{roto", "[1]", "{\"type\":\"stream_event\",\"x\":\"\xc3\x28\"}", delta("bien"), "\xff\xfe"}, "",
       0, "bien", "", {"bien"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.name);
    forgetFound();
    std::string errFile = rec + "/stderr" + std::to_string(outputs);
    testing::writeFile(errFile, c.stderrText);
    // Output and error text are printed from files, so quotes, line breaks and broken UTF-8 in
    // them never pass through the shell's parser.
    tool(c.kind, prints(c.out) + "\ncat '" + errFile + "' >&2\nexit " + std::to_string(c.exit));
    std::vector<std::string> seen;
    auto caller = std::this_thread::get_id();
    bool otherThread = false;
    auto r = ai::Run(base::Context(), {c.kind, "", "", tmp.file("work")}, "", "hola", [&](const std::string& t) {
      // Callbacks have to arrive on the thread that called Run, which is why seen is filled
      // without a lock.
      otherThread = otherThread || std::this_thread::get_id() != caller;
      seen.push_back(t);
    });
    EXPECT_FALSE(otherThread);
    EXPECT_EQ(seen, c.seen);
    if (c.answer.empty()) {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.answer);
    }
  }
}

TEST_F(Run, LongLines) {
  // A line of 1 MiB is read whole; one past 16 MiB ends the reading, even
  // when the tool then answers and exits cleanly.
  std::string big(1 << 20, 'x');
  // The final result is empty on purpose: the text gathered from the delta must survive it and
  // become the answer.
  tool("claude", prints({delta(big), result("")}));
  auto r = ai::Run(base::Context(), {"claude", "", "", ""}, "", "p");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, big);

  forgetFound();
  // 17825792 bytes are 17 MiB, with no line break before the echo. Complaints of a writer cut off
  // in mid-line go to /dev/null, because a last line on standard error can become the reported
  // text.
  tool("codex", "(head -c 17825792 /dev/zero | tr '\\0' a; echo) 2>/dev/null\n" + prints({agentMessage("tarde")}) +
                    " 2>/dev/null\nexit 0");
  r = ai::Run(base::Context(), {"codex", "", "", ""}, "", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Codex: line too long");
}

// The tool writes most of its output before it reads a word of a prompt far
// larger than a pipe buffer: only input and output served together finish.
TEST_F(Run, LargePromptWrittenWhileTheAnswerStreams) {
  std::string chunk(10000, 'x');
  // Uses script() because tool() reads all of standard input before its body runs, which would
  // remove the situation tested here. Twenty lines of more than 10000 bytes each are printed
  // before cat starts reading.
  script(bin + "/claude",
         "i=0\nwhile [ $i -lt 20 ]; do echo '" + delta(chunk) + "'; i=$((i+1)); done\ncat > '" + rec +
             "/in'\necho \"{\\\"type\\\":\\\"result\\\",\\\"result\\\":\\\"$(wc -c < '" + rec + "/in')\\\"}\"");
  std::string prompt;
  while (prompt.size() < 200000) prompt += "Línea del correo con acentos: canción, año.\n";
  int calls = 0;
  auto r = ai::Run(base::Context(), {"claude", "", "", ""}, "", prompt, [&](const std::string&) { ++calls; });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, std::to_string(prompt.size()));
  EXPECT_EQ(readFile(rec + "/in"), prompt);
  EXPECT_EQ(calls, 21);
}

// A signal ignored through trap stays ignored in the programs the shell starts, so the sleeps
// ignore TERM too. The script waits until grand.pid has content before it prints, so all three
// process IDs are on disk by the first callback.
TEST_F(Run, CancelEndsTheToolAndEverythingItStarted) {
  // The tool and its descendants ignore the polite signal, so only the kill
  // after the grace ends them; meanwhile the tool keeps streaming, and none
  // of that reaches the callback any more.
  tool("claude", "trap '' TERM\necho $$ > '" + rec + "/tool.pid'\nsleep 300 &\necho $! > '" + rec +
                     "/child.pid'\nsh -c 'sleep 300 & echo $! > \"$1\"; wait' sh '" + rec +
                     "/grand.pid' &\nwhile [ ! -s '" + rec + "/grand.pid' ]; do :; done\nwhile :; do echo '" +
                     delta("más") + "'; done");
  auto [ctx, cancel] = base::WithCancel(base::Context());
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  auto r = ai::Run(ctx, {"claude", "", "", ""}, "", "p", [&, &cancel = cancel](const std::string&) {
    ++calls;
    cancel();
  });
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Text();
  EXPECT_EQ(calls, 1);
  EXPECT_LT(took, 10s);
  for (const char* f : {"tool.pid", "child.pid", "grand.pid"}) {
    int pid = pidIn(rec + "/" + f);
    ASSERT_GT(pid, 0) << f;
    EXPECT_TRUE(goneSoon(pid)) << f;
    if (!goneSoon(pid)) ::kill(pid, SIGKILL);
  }
}

TEST_F(Run, DeadlineIsReportedAsSuch) {
  tool("codex", "sleep 300");
  // The deadline passes while the tool sleeps. cancel() comes after Run has returned, so it cannot
  // turn the result into ErrCanceled.
  auto [ctx, cancel] = base::WithTimeout(base::Context(), 200ms);
  auto r = ai::Run(ctx, {"codex", "", "", ""}, "", "p");
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded)) << r.error().Text();
}

TEST_F(Run, LeftoverProcessHoldingStandardError) {
  // The background sleep gives up standard output but inherits standard error, so that stream
  // stays open for up to 60 s after the tool exits. Waiting for its end would hold back the
  // finished answer, and the 30 s bound below tells the two apart.
  tool("opencode", prints({part("P", "hecho")}) + "\nsleep 60 > /dev/null &\necho $! > '" + rec + "/left.pid'\nexit 0");
  auto start = std::chrono::steady_clock::now();
  auto r = ai::Run(base::Context(), {"opencode", "", "", ""}, "", "p");
  auto took = std::chrono::steady_clock::now() - start;
  ::kill(pidIn(rec + "/left.pid"), SIGKILL);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "hecho");
  EXPECT_LT(took, 30s);
}

TEST_F(Run, RefusalsBeforeTheToolRuns) {
  auto r = ai::Run(base::Context(), {"codex", "", "", ""}, "", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Codex no está instalado");
  EXPECT_TRUE(base::Is(r.error(), ErrNotInstalled));

  tool("claude", prints({result("no debería")}));
  testing::writeFile(tmp.file("file"), "");
  r = ai::Run(base::Context(), {"claude", "", "", tmp.file("file/ai")}, "", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "mkdir " + tmp.file("file") + ": not a directory");
  EXPECT_FALSE(std::filesystem::exists(rec + "/claude.args"));

  // Found with an execute bit, but its interpreter is missing.
  forgetFound();
  script(home + "/.local/bin/opencode", "", 0755);
  // Overwrites the script just made but keeps the execute bit, so the search accepts the file and
  // only starting it fails. The system's own reason follows the path and is not compared.
  testing::writeFile(home + "/.local/bin/opencode", "#!/no/such/interpreter\n", 0755);
  r = ai::Run(base::Context(), {"opencode", "", "", ""}, "", "p");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("OpenCode: start " + home + "/.local/bin/opencode: ")) << r.error().Text();
}

}  // namespace
}  // namespace ostrel::ai
