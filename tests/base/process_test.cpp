/*
 * Runs real shell scripts through RunProcess and Process::Start to check arguments, streams,
 * limits and the ways a run can end. RunProcess starts the program and waits in one call; Start
 * returns a handle for tests that must act while the child lives, by Stop or by a canceled context
 * passed to Wait. A program that exits badly or dies by a signal still yields a result, whereas a
 * failed start or a cancellation yields an error. Tests that need the child at a known point wait
 * for a line of its output before acting.
 */
#include "base/process.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/select.h"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

// With -c, the word after the script becomes $0, so the extra "sh" makes the caller's arguments
// start at $1 and appear in "$@".
ProcessOptions sh(std::string script, std::vector<std::string> args = {}) {
  ProcessOptions o;
  o.Program = "/bin/sh";
  o.Args = {"-c", std::move(script), "sh"};
  for (auto& a : args) o.Args.push_back(std::move(a));
  return o;
}

// A process is gone when it no longer exists or is a zombie nobody reaped yet.
bool goneSoon(int pid) {
  // Polls for at most about two seconds (200 times 10 ms), because the kernel may take a moment to
  // finish a killed process.
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!stat || !std::getline(stat, all)) return true;
    // The program name sits in parentheses and may itself hold spaces or a closing one, so the
    // last one is searched; the state letter comes two characters later.
    auto close = all.rfind(')');
    if (close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Process, ArgumentsAreNotShellWords) {
  auto r = RunProcess(Context(), sh("printf '%s|' \"$@\"", {"a", "b c", "$HOME", "'q'"}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Stdout, "a|b c|$HOME|'q'|");
  EXPECT_TRUE(r->Success());
  EXPECT_FALSE(r->ExitError());
}

TEST(Process, FolderAndEnvironment) {
  auto dir = std::filesystem::temp_directory_path() / ("ostrel_proc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto o = sh("pwd; echo \"$OSTREL_X\"; echo \"${HOME-unset}\"");
  o.Dir = dir.string();
  // This list replaces the parent's environment instead of adding to it, which is why the script
  // sees HOME as unset.
  o.Env = std::vector<std::string>{"OSTREL_X=valor", "PATH=/usr/bin:/bin"};
  auto r = RunProcess(Context(), o);
  ASSERT_TRUE(r) << r.error().Text();
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // first.
  EXPECT_EQ(r->Stdout, std::filesystem::canonical(dir).string() + "\nvalor\nunset\n");
  std::filesystem::remove_all(dir);
}

// Input and both outputs far larger than a pipe buffer, all at once: only a
// loop serving the three together finishes.
TEST(Process, LargeInputAndOutputsTogether) {
  std::string input;
  for (int i = 0; input.size() < 1 << 20; ++i) input += "línea " + std::to_string(i) + "\n";
  // tee copies its input to both outputs, so it stalls as soon as either one is left undrained
  // while the parent is still writing.
  auto o = sh("tee /dev/stderr");
  o.Stdin = input;
  auto r = RunProcess(Context(), o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Stdout.size(), input.size());
  EXPECT_EQ(r->Stdout, input);
  EXPECT_EQ(r->Stderr, input);
}

TEST(Process, ExitStatusAndSignal) {
  auto r = RunProcess(Context(), sh("echo oops >&2; exit 3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ExitCode, 3);
  EXPECT_EQ(r->Stderr, "oops\n");
  EXPECT_EQ(r->ExitError()->Text(), "exit status 3");
  auto k = RunProcess(Context(), sh("kill -9 $$"));
  ASSERT_TRUE(k);
  // No exit status exists after a signal, so the code is -1 and Signal tells the cause.
  EXPECT_EQ(k->ExitCode, -1);
  EXPECT_EQ(k->Signal, SIGKILL);
  EXPECT_EQ(k->ExitError()->Text(), "signal: killed");
}

TEST(Process, StartRefusals) {
  auto missing = Process::Start(ProcessOptions{.Program = "/nonexistent/prog"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "start /nonexistent/prog: no such file or directory");
  auto notFound = Process::Start(ProcessOptions{.Program = "ostrel-no-such-program"});
  EXPECT_FALSE(notFound);
  auto o = sh("true");
  o.Dir = "/nonexistent/dir";
  auto dir = Process::Start(o);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "start /bin/sh: chdir /nonexistent/dir: no such file or directory");
  EXPECT_FALSE(Process::Start(ProcessOptions{}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(RunProcess(ctx, sh("true")).error(), ErrCanceled));
}

TEST(Process, CancelEndsTheWholeTree) {
  std::atomic<int> grandchild{0};
  Event started;
  // The shell prints the sleeper's pid and then waits for it, so two processes are alive when the
  // cancellation comes.
  auto o = sh("sleep 30 & echo $!; wait");
  o.OnStdoutLine = [&](std::string_view l) {
    grandchild = std::stoi(std::string(l));
    // Set comes after the pid is stored, so once WaitFor returns true the test reads the real pid
    // and not the initial 0.
    started.Set();
  };
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Text();
  int child = (*p)->Pid();
  ASSERT_TRUE(started.WaitFor(10s));
  auto begin = std::chrono::steady_clock::now();
  cancel();
  // The context has already ended, so Wait brings the tree down and reports the cancellation
  // instead of a result.
  auto r = (*p)->Wait(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE((*p)->Exited().IsSet());
  EXPECT_TRUE(goneSoon(grandchild.load()));
  EXPECT_TRUE(goneSoon(child));
}

TEST(Process, StubbornChildIsKilledAfterGrace) {
  Event ready;
  // "ready" is printed only after the trap is set; stopping earlier could end the shell by plain
  // SIGTERM and miss the path under test.
  auto o = sh("trap '' TERM; echo ready; while :; do sleep 1; done");
  o.Grace = 100ms;
  o.OnStdoutLine = [&](std::string_view) { ready.Set(); };
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(ready.WaitFor(10s));
  auto begin = std::chrono::steady_clock::now();
  (*p)->Stop();
  // Index 0 is the exit event, the only case given; a timeout would give kTimedOut instead.
  EXPECT_EQ(SelectFor(10s, WhenSet((*p)->Exited())), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  auto r = (*p)->Wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Signal, SIGKILL);
}

TEST(Process, LinesAndLimits) {
  std::vector<std::string> lines;
  // Covers a CRLF ending, which is stripped whole, an empty line, which is still delivered, and a
  // last line with no ending, which is delivered too.
  auto o = sh("printf 'uno\\r\\ndos\\n\\nfinal'");
  o.OnStdoutLine = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = RunProcess(Context(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(lines, (std::vector<std::string>{"uno", "dos", "", "final"}));
  EXPECT_FALSE(r->StdoutErr);

  // The first line is 100 zeros against a limit of 10. Reading by lines ends there, so even the
  // short "more" is not delivered, and the failure goes to StdoutErr while the run itself
  // succeeds.
  auto longLine = sh("printf '%0100d' 0; printf '\\nmore\\n'");
  longLine.MaxLine = 10;
  std::vector<std::string> got;
  longLine.OnStdoutLine = [&](std::string_view l) { got.emplace_back(l); };
  auto lr = RunProcess(Context(), longLine);
  ASSERT_TRUE(lr);
  ASSERT_TRUE(lr->StdoutErr);
  EXPECT_EQ(lr->StdoutErr->Text(), "line too long");
  EXPECT_TRUE(got.empty());

  // Output past a cap is dropped and flagged, not treated as an error: 1000 digits are cut to 100
  // and the 100 on stderr to 16.
  auto capped = sh("printf '%01000d' 0; printf '%0100d' 0 >&2");
  capped.MaxStdout = 100;
  capped.MaxStderr = 16;
  auto cr = RunProcess(Context(), capped);
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->Stdout.size(), 100u);
  EXPECT_TRUE(cr->StdoutTruncated);
  EXPECT_EQ(cr->Stderr.size(), 16u);
  EXPECT_TRUE(cr->StderrTruncated);
}

TEST(Process, ChildIgnoringInputIsNoError) {
  // The second child closes its input and lives on: whether poll reports the
  // closed pipe or a write meets it (and its signal), the run ends quietly.
  for (const char* script : {"exit 0", "exec 0<&-; sleep 0.2; exit 0"}) {
    SCOPED_TRACE(script);
    auto o = sh(script);
    // One MiB is more than a default pipe holds, so input is still unsent when the child stops
    // reading.
    o.Stdin = std::string(1 << 20, 'x');
    auto r = RunProcess(Context(), o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Success());
  }
}

// The program ends but a process it left behind keeps its output open: the
// wait gives up on the streams after the grace instead of hanging.
TEST(Process, LeftoverHolderOfStreams) {
  // The sleeper inherits the shell's stdout, so the pipe does not reach its end when the shell
  // exits.
  auto o = sh("sleep 30 & echo $!");
  o.StreamGrace = 100ms;
  auto begin = std::chrono::steady_clock::now();
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  // The child's pid doubles as its process group id, which lets the kill below reach the sleeper
  // after the shell is gone.
  int pgid = (*p)->Pid();
  auto r = (*p)->Wait();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Success());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  int leftover = std::stoi(r->Stdout);
  ::kill(-pgid, SIGKILL);  // tidy up the sleeper
  EXPECT_TRUE(goneSoon(leftover));
}

TEST(LookPath, Table) {
  auto sh = LookPath("sh", "/nonexistent:/usr/bin:/bin");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(*sh == "/usr/bin/sh" || *sh == "/bin/sh") << *sh;
  // A name with a slash is taken as a path and checked directly, so the empty search list does not
  // matter.
  EXPECT_EQ(*LookPath("/bin/sh", ""), "/bin/sh");
  auto none = LookPath("ostrel-no-such-program", "/usr/bin:/bin");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "ostrel-no-such-program: executable file not found in $PATH");
  EXPECT_FALSE(LookPath("sh", ""));  // nothing to search: the current folder is never used
  auto plain = std::filesystem::temp_directory_path() / ("ostrel_plain_" + std::to_string(::getpid()));
  std::ofstream(plain.string()) << "x";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(LookPath(plain.string(), ""));  // not executable, even for root
  // The same file is refused when found by searching its folder, so both routes check the execute
  // permission.
  EXPECT_FALSE(LookPath(plain.filename().string(), plain.parent_path().string()));
  std::filesystem::remove(plain);
}

}  // namespace
}  // namespace ostrel::base
