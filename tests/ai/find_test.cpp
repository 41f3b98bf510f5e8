/*
 * Tests how the name of a tool becomes the path of a program, and the environment the tool then
 * gets. The search goes through PATH, then a fixed list of folders, and last asks the login shell;
 * a path once found is kept until its file is gone. The "apple" kind stands apart, since its path
 * comes from SetAppleHelper alone. Tests that need a fresh search within one test call forgetFound
 * first.
 */
#include "ai/find.h"

#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "ai/run.h"
#include "base/strings.h"
#include "tool_doubles.h"

namespace ostrel::ai {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

// Kinds are compared exactly. "Claude" is therefore an unknown kind, which gets its own text as
// its name, no efforts and a budget of 40000.
TEST(Kinds, Attributes) {
  struct Case {
    std::string kind, name;
    bool efforts;
    int budget;
  };
  const Case cases[] = {{"apple", "Apple Intelligence", false, 12000}, {"claude", "Claude Code", true, 40000},
                        {"codex", "Codex", true, 40000},            {"opencode", "OpenCode", false, 40000},
                        {"Claude", "Claude", false, 40000},           {"", "", false, 40000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(Name(c.kind), c.name);
    EXPECT_EQ(Efforts(c.kind), c.efforts);
    EXPECT_EQ(Budget(c.kind), c.budget);
  }
  EXPECT_EQ(std::vector<std::string_view>(Kinds.begin(), Kinds.end()),
            (std::vector<std::string_view>{"apple", "claude", "codex", "opencode"}));
  EXPECT_EQ(ErrNotInstalled.Text(), "no está instalado");
}

// Inside its tests the plain name Find means this class, so the function is called as ai::Find.
class Find : public testing::ToolTest {
 protected:
  // A login shell double that records its arguments and then runs body.
  void loginShell(const std::string& body) {
    // The arguments are recorded before body runs, so they are there even if body exits or sleeps.
    // Each ends in a NUL, which keeps "command -v claude" together as one argument.
    script(tmp.file("shell"), "printf '%s\\0' \"$@\" > '" + rec + "/shell.args'\n" + body);
    ::setenv("SHELL", tmp.file("shell").c_str(), 1);
  }
};

TEST_F(Find, SearchPathThenFixedFolders) {
  tool("claude", "");
  auto p = ai::Find("claude");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, bin + "/claude");

  // Below the home folder: a folder of that name and a file without an
  // execute bit do not count; the first executable file in order wins.
  std::filesystem::create_directories(home + "/.local/bin/codex");
  writeFile(home + "/.claude/local/codex", "", 0644);
  writeFile(home + "/.bun/bin/codex", "", 0700);
  writeFile(home + "/.volta/bin/codex", "", 0755);
  p = ai::Find("codex");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, home + "/.bun/bin/codex");

  // Mode 0001 has only the execute bit for others, and the file still counts: the bit need not be
  // the owner's.
  writeFile(home + "/.npm-global/bin/opencode", "", 0001);
  p = ai::Find("opencode");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, home + "/.npm-global/bin/opencode");
}

TEST_F(Find, RelativeSearchPathEntryGivesAnAbsolutePath) {
  auto cwd = std::filesystem::current_path();
  // "rel" in PATH is resolved against the working folder, so the test moves to the folder that
  // holds it.
  std::filesystem::current_path(tmp.path());
  ::setenv("PATH", "rel:/usr/bin:/bin", 1);
  tool("codex", "", tmp.file("rel"));
  auto p = ai::Find("codex");
  // Restored before the assertion, since a failing ASSERT returns at once and would leave later
  // tests in the wrong folder.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, tmp.file("rel/codex"));
}

TEST_F(Find, LoginShell) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // empty: not installed
  };
  // The shell's answer is trimmed and must be an absolute path from a shell that exits with 0. The
  // test does not create /opt/tools/claude, so the answer is taken without a look at the file.
  const Case cases[] = {
      {"absolute path", "echo '  /opt/tools/claude  '", "/opt/tools/claude"},
      {"relative answer", "echo claude", ""},
      {"failing shell", "echo /opt/tools/claude; exit 1", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has to reach the shell, so a path kept from an earlier case is dropped first.
    forgetFound();
    loginShell(c.body);
    auto p = ai::Find("claude");
    EXPECT_EQ(testing::splitNul(readFile(rec + "/shell.args")),
              (std::vector<std::string>{"-l", "-c", "command -v claude"}));
    if (c.want.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().Text(), "Claude Code no está instalado");
      EXPECT_TRUE(base::Is(p.error(), ErrNotInstalled));
    } else {
      ASSERT_TRUE(p) << p.error().Text();
      EXPECT_EQ(*p, c.want);
    }
  }
}

TEST_F(Find, SlowLoginShellMeetsItsBound) {
  loginShell("sleep 60; echo /opt/tools/codex");
  auto start = std::chrono::steady_clock::now();
  auto p = ai::Find("codex");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "Codex no está instalado");
  // The lower limit shows that the shell was given nearly five seconds, the upper one that its
  // 60-second sleep was not waited out. The gap between them leaves room for a slow machine.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 20s);
}

TEST_F(Find, CacheAndVanishedPath) {
  tool("claude", "");
  ASSERT_EQ(ai::Find("claude").value_or(""), bin + "/claude");
  // No longer on the search path but still there: the cached path stands.
  ::setenv("PATH", "/usr/bin:/bin", 1);
  // A new search would find this copy, so getting the old path below shows that no search was
  // made.
  writeFile(home + "/.local/bin/claude", "", 0755);
  EXPECT_EQ(ai::Find("claude").value_or(""), bin + "/claude");
  // Gone: searched again.
  std::filesystem::remove(bin + "/claude");
  EXPECT_EQ(ai::Find("claude").value_or(""), home + "/.local/bin/claude");
  std::filesystem::remove(home + "/.local/bin/claude");
  auto p = ai::Find("claude");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "Claude Code no está instalado");
}

TEST_F(Find, AppleIsTheCompanionProgram) {
  // No path, a path with no file and a path that is a folder all count as not installed.
  for (std::string helper : {std::string(), tmp.file("missing"), home}) {
    SCOPED_TRACE(helper);
    SetAppleHelper(helper);
    auto p = ai::Find("apple");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), "Apple Intelligence no está instalado");
    EXPECT_TRUE(base::Is(p.error(), ErrNotInstalled));
  }
  // Something named "apple" on the search path is never the companion.
  tool("apple", "");
  EXPECT_FALSE(ai::Find("apple"));
  // Unlike a searched tool, the companion is found without an execute bit.
  writeFile(tmp.file("ostrel-apple-ai"), "", 0644);
  SetAppleHelper(tmp.file("ostrel-apple-ai"));
  EXPECT_EQ(ai::Find("apple").value_or(""), tmp.file("ostrel-apple-ai"));
}

// A setting can hold any text: only the four fixed names are searched, run
// or handed to the login shell.
TEST_F(Find, OtherKindsAreRefusedBeforeAnythingRuns) {
  // The shell would answer with a program that exists, so a kind that slipped through would be
  // found and not fail by chance.
  loginShell("touch '" + rec + "/shell.ran'; echo /bin/sh");
  tool("evil", "touch '" + rec + "/tool.ran'");
  // Differences in case, a trailing space, paths and shell syntax: a kind is not trimmed or
  // adjusted to fit one of the four names.
  const std::string kinds[] = {"evil", "Claude", "", "claude ", "../bin/evil", bin + "/evil",
                               "codex; touch " + rec + "/x", "$(touch " + rec + "/y)"};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind);
    std::vector<base::Error> errs;
    if (auto p = ai::Find(kind); !p) errs.push_back(p.error());
    if (auto s = ai::Check(base::Context(), kind); !s) errs.push_back(s.error());
    if (auto m = ai::Models(base::Context(), kind); !m) errs.push_back(m.error());
    if (auto r = ai::Run(base::Context(), {kind, "", "", tmp.file("work")}, "", "p"); !r) errs.push_back(r.error());
    // Four errors mean that each of the four calls refused the kind; a call that accepted it would
    // have added none.
    ASSERT_EQ(errs.size(), 4u);
    for (const auto& e : errs) {
      EXPECT_EQ(e.Text(), kind + " no está instalado");
      EXPECT_TRUE(base::Is(e, ErrNotInstalled));
    }
    // Called directly, because it has to refuse the kind by itself and not rely on Find having
    // done so.
    auto shell = fromLoginShell(kind);
    ASSERT_FALSE(shell);
    EXPECT_TRUE(base::Is(shell.error(), ErrNotInstalled));
  }
  // The shell script writes shell.args as its first step, so without that file it was not started.
  // x and y would come from commands hidden in a kind.
  for (const char* f : {"shell.ran", "shell.args", "tool.ran", "x", "y"}) {
    EXPECT_FALSE(std::filesystem::exists(rec + "/" + f)) << f;
  }
}

TEST_F(Find, EnvironmentOfATool) {
  ::setenv("OSTREL_AI_PROBE", "a=b", 1);
  auto e = env("/opt/tools/claude");
  ASSERT_FALSE(e.empty());
  // The tool's own folder comes first, then the fixed folders, then the PATH of this process, so
  // programs installed beside the tool are found before others of the same name.
  std::string want = "PATH=/opt/tools";
  for (auto& d : searchDirs()) want += ":" + d;
  EXPECT_EQ(e[0], want + ":" + bin + ":/usr/bin:/bin");
  size_t paths = 0;
  for (auto& v : e) paths += v.starts_with("PATH=");
  // The old PATH must be replaced and not joined by a second entry, as programs differ in which of
  // two they read.
  EXPECT_EQ(paths, 1u);
  EXPECT_NE(std::find(e.begin(), e.end(), "OSTREL_AI_PROBE=a=b"), e.end());
  EXPECT_NE(std::find(e.begin(), e.end(), "HOME=" + home), e.end());
  ::unsetenv("OSTREL_AI_PROBE");

  // The order matters: it decides which copy wins when a tool is in several of these folders.
  EXPECT_EQ(searchDirs(), (std::vector<std::string>{home + "/.local/bin", home + "/.claude/local",
                                                    home + "/.opencode/bin", home + "/.bun/bin",
                                                    home + "/.npm-global/bin", home + "/.volta/bin",
                                                    "/opt/homebrew/bin", "/usr/local/bin"}));
  // An empty search path adds no empty entry, which would mean the working folder.
  ::setenv("PATH", "", 1);
  EXPECT_FALSE(env("/opt/tools/claude")[0].ends_with(":"));
}

}  // namespace
}  // namespace ostrel::ai
