#include "base/process.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/select.h"
#include "base/text_win.h"
#include "windows/helpers.h"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ProcessOptions child(std::vector<std::string> args) {
  ProcessOptions o;
  o.Program = test::ChildPath();
  o.Args = std::move(args);
  return o;
}

TEST(Process, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {
      "plain", "two words", "", "tab\there", "quote\"inside", "\"", "trailing\\", "trailing space\\ ",
      "\\\\server\\share\\", "a\\\\\"b", "\\\"", "ñandú €", "$HOME", "%PATH%", "&|<>^"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = RunProcess(Context(), child(all));
  ASSERT_TRUE(r) << r.error().Text();
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(r->Stdout, want);
  EXPECT_TRUE(r->Success());
  EXPECT_FALSE(r->ExitError());
}

TEST(Process, FolderAndEnvironment) {
  test::TempDir dir;
  auto o = child({"env", "OSTREL_X"});
  o.Dir = dir.path;
  o.Env = std::vector<std::string>{"OSTREL_X=valor", "PATH=C:\\Windows"};
  auto r = RunProcess(Context(), o);
  ASSERT_TRUE(r) << r.error().Text();
  auto nl = r->Stdout.find('\n');
  ASSERT_NE(nl, std::string::npos) << r->Stdout;
  EXPECT_EQ(r->Stdout.substr(0, nl), "valor");
  std::string cwd = r->Stdout.substr(nl + 1);
  ASSERT_FALSE(cwd.empty());
  cwd.pop_back();
  EXPECT_TRUE(fs::equivalent(fs::path(Wide(cwd)), fs::path(Wide(dir.path)))) << cwd;

  // An environment given replaces ours: our variables are not inherited.
  _wputenv(L"OSTREL_MINE=1");
  auto own = child({"env", "OSTREL_MINE"});
  own.Env = std::vector<std::string>{};
  auto e = RunProcess(Context(), own);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(e->Stdout.substr(0, e->Stdout.find('\n')), "unset");
  auto inherited = RunProcess(Context(), child({"env", "OSTREL_MINE"}));
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->Stdout.substr(0, inherited->Stdout.find('\n')), "1");
}

// Input and both outputs far larger than a pipe buffer, all at once.
TEST(Process, LargeInputAndOutputsTogether) {
  std::string input;
  for (int i = 0; input.size() < 1 << 20; ++i) input += "línea " + std::to_string(i) + "\n";
  auto o = child({"tee"});
  o.Stdin = input;
  auto r = RunProcess(Context(), o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Stdout.size(), input.size());
  EXPECT_EQ(r->Stdout, input);
  EXPECT_EQ(r->Stderr, input);
}

// The child writes 4 MiB before it reads a byte of its 4 MiB input: only
// input and output served together get past it.
TEST(Process, WritesBeforeReadingDoNotDeadlock) {
  auto o = child({"flood", std::to_string(4 << 20)});
  o.Stdin = std::string(4 << 20, 'i');
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  auto r = RunProcess(ctx, o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Stdout.size(), size_t{4} << 20);
  EXPECT_EQ(r->Stderr, std::to_string(4 << 20));
}

TEST(Process, ExitStatusAndKill) {
  auto r = RunProcess(Context(), child({"exit", "3", "oops"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ExitCode, 3);
  EXPECT_EQ(r->Stderr, "oops");
  EXPECT_EQ(r->ExitError()->Text(), "exit status 3");

  auto p = Process::Start(child({"sleep"}));
  ASSERT_TRUE(p) << p.error().Text();
  (*p)->Kill();
  auto k = (*p)->Wait();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->ExitCode, -1);
  EXPECT_EQ(k->ExitError()->Text(), "signal: killed");
}

TEST(Process, StartRefusals) {
  auto missing = Process::Start(ProcessOptions{.Program = "C:\\nonexistent\\prog.exe"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "start C:\\nonexistent\\prog.exe: no such file or directory");
  auto notFound = Process::Start(ProcessOptions{.Program = "ostrel-no-such-program"});
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().Text(), "start ostrel-no-such-program: no such file or directory");
  auto o = child({"exit", "0"});
  o.Dir = "C:\\nonexistent\\dir";
  auto dir = Process::Start(o);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "start " + test::ChildPath() + ": chdir C:\\nonexistent\\dir: no such file or directory");
  EXPECT_FALSE(Process::Start(ProcessOptions{}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(RunProcess(ctx, child({"exit", "0"})).error(), ErrCanceled));
}

// A bare name is found through PATH with PATHEXT, never in the current folder.
TEST(Process, ProgramFromThePath) {
  test::EnvOverride path("PATH", fs::path(Wide(test::ChildPath())).parent_path().string() + ";C:\\Windows\\System32");
  auto r = RunProcess(Context(), ProcessOptions{.Program = "ostrel_child", .Args = {"args", "found"}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Stdout, "found\n");
}

TEST(Process, BatchFilesTakeOnlyPlainArguments) {
  test::TempDir dir;
  std::string script = dir.path + "\\hola.cmd";
  std::ofstream(fs::path(Wide(script))) << "@echo %~1\r\n";
  auto r = RunProcess(Context(), ProcessOptions{.Program = script, .Args = {"dos palabras"}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Stdout, "dos palabras\r\n");
  auto bad = Process::Start(ProcessOptions{.Program = script, .Args = {"a&calc"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "start " + script + ": argument \"a&calc\" cannot be passed safely to a batch file");
}

// Wine delivers no console control event to another process (Wine 8), so
// there the request goes unheard and the grace ends the child; Windows hands
// the break to the child's handler.
TEST(Process, StopAsksPolitely) {
  Event ready;
  auto o = child({"on-break"});
  o.Grace = 1s;
  o.OnStdoutLine = [&](std::string_view) { ready.Set(); };
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_TRUE(ready.WaitFor(10s));
  auto begin = std::chrono::steady_clock::now();
  (*p)->Stop();
  auto r = (*p)->Wait();
  ASSERT_TRUE(r);
  if (test::UnderWine()) {
    EXPECT_EQ(r->ExitError()->Text(), "signal: killed");
  } else {
    EXPECT_EQ(r->ExitCode, 7);  // its own handler ran: it was asked, not killed
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s + 3s);
}

// A child that ignores the break, and the child it started, end after the
// grace: the job holds the whole tree.
TEST(Process, StubbornTreeEndsAfterGrace) {
  std::atomic<int> grandchild{0};
  Event started;
  auto o = child({"stubborn"});
  o.Grace = 300ms;
  o.OnStdoutLine = [&](std::string_view l) {
    grandchild = std::stoi(std::string(l));
    started.Set();
  };
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Text();
  int pid = (*p)->Pid();
  ASSERT_TRUE(started.WaitFor(10s));
  ASSERT_GT(grandchild.load(), 0);
  auto begin = std::chrono::steady_clock::now();
  (*p)->Stop();
  EXPECT_EQ(SelectFor(10s, WhenSet((*p)->Exited())), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 300ms + 3s);
  auto r = (*p)->Wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ExitError()->Text(), "signal: killed");
  EXPECT_TRUE(test::GoneSoon(grandchild.load()));
  EXPECT_TRUE(test::GoneSoon(pid));
}

TEST(Process, CancelEndsTheTree) {
  Event ready;
  auto o = child({"stubborn"});
  o.Grace = 200ms;
  o.OnStdoutLine = [&](std::string_view) { ready.Set(); };
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(ready.WaitFor(10s));
  cancel();
  auto r = (*p)->Wait(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_TRUE((*p)->Exited().IsSet());
}

TEST(Process, LinesAndLimits) {
  std::vector<std::string> lines;
  auto o = child({"write", "uno\\r\\ndos\\n\\nfinal"});
  o.OnStdoutLine = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = RunProcess(Context(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(lines, (std::vector<std::string>{"uno", "dos", "", "final"}));
  EXPECT_FALSE(r->StdoutErr);

  auto longLine = child({"write", std::string(100, '0') + "\\nmore\\n"});
  longLine.MaxLine = 10;
  std::vector<std::string> got;
  longLine.OnStdoutLine = [&](std::string_view l) { got.emplace_back(l); };
  auto lr = RunProcess(Context(), longLine);
  ASSERT_TRUE(lr);
  ASSERT_TRUE(lr->StdoutErr);
  EXPECT_EQ(lr->StdoutErr->Text(), "line too long");
  EXPECT_TRUE(got.empty());

  auto out = child({"out", "1000"});
  out.MaxStdout = 100;
  auto cr = RunProcess(Context(), out);
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->Stdout, std::string(100, 'o'));
  EXPECT_TRUE(cr->StdoutTruncated);
  auto err = child({"err", "100"});
  err.MaxStderr = 16;
  auto er = RunProcess(Context(), err);
  ASSERT_TRUE(er);
  EXPECT_EQ(er->Stderr, std::string(16, 'e'));
  EXPECT_TRUE(er->StderrTruncated);
  EXPECT_FALSE(er->StdoutTruncated);
}

TEST(Process, ChildIgnoringInputIsNoError) {
  for (const char* mode : {"out", "close-input"}) {
    SCOPED_TRACE(mode);
    auto o = child({mode, "0"});
    o.Stdin = std::string(1 << 20, 'x');
    auto r = RunProcess(Context(), o);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->Success());
  }
}

// The program ends but a process it left behind keeps its output open: the
// wait gives up on the streams after the grace, and the job's end takes the
// leftover with it.
TEST(Process, LeftoverHolderOfStreams) {
  auto o = child({"leftover"});
  o.StreamGrace = 100ms;
  auto begin = std::chrono::steady_clock::now();
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  auto r = (*p)->Wait();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Success());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  int leftover = std::stoi(r->Stdout);
  p->reset();
  EXPECT_TRUE(test::GoneSoon(leftover));
}

// A handle of ours that happens to be inheritable stays ours: the child gets
// its three pipe ends and nothing else, so our pipe sees its end at once.
TEST(Process, InheritsOnlyItsStreams) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  auto p = Process::Start(child({"sleep"}));
  ASSERT_TRUE(p) << p.error().Text();
  CloseHandle(w);
  DWORD avail = 0;
  EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(r);
  (*p)->Kill();
  EXPECT_TRUE((*p)->Wait());
}

// The handles this process holds, found by asking after each possible value
// (Wine's GetProcessHandleCount answers 0).
DWORD openHandles() {
  DWORD n = 0, flags = 0;
  for (uintptr_t v = 4; v < (1 << 16); v += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
  }
  return n;
}

// Every way a run ends gives back every handle it took.
TEST(Process, HandlesAreGivenBack) {
  auto runAll = [] {
    auto o = child({"tee"});
    o.Stdin = "x";
    EXPECT_TRUE(RunProcess(Context(), o));
    auto longLine = child({"out", "100"});
    longLine.MaxLine = 10;
    longLine.OnStdoutLine = [](std::string_view) {};
    EXPECT_TRUE(RunProcess(Context(), longLine));
    EXPECT_FALSE(Process::Start(ProcessOptions{.Program = "C:\\nonexistent\\prog.exe"}));
    auto p = Process::Start(child({"sleep"}));
    ASSERT_TRUE(p);
    (*p)->Kill();
    EXPECT_TRUE((*p)->Wait());
    auto left = child({"leftover"});
    left.StreamGrace = 50ms;
    EXPECT_TRUE(RunProcess(Context(), left));
  };
  runAll();  // the first run makes what is made once (threads' handles, the break handler)
  DWORD before = openHandles();
  for (int i = 0; i < 3; ++i) runAll();
  DWORD after = openHandles();
  ASSERT_GT(before, 0u);
  EXPECT_LE(after, before + 2) << before << " then " << after;
}

TEST(LookPath, PathextAndFolders) {
  test::TempDir dir;
  for (const char* f : {"tool.exe", "tool.cmd", "script.bat", "plain", "other.EXE"}) {
    std::ofstream(fs::path(Wide(dir.path + "\\" + f))) << "x";
  }
  fs::create_directory(fs::path(Wide(dir.path + "\\folder.exe")));
  test::EnvOverride ext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  struct Case {
    std::string name, list, want;  // want empty: refused
  };
  const std::string d = dir.path;
  const std::vector<Case> cases = {
      {"tool", "C:\\nonexistent;" + d, d + "\\tool.exe"},  // PATHEXT in order
      {"script", d, d + "\\script.bat"},
      {"tool.cmd", d, d + "\\tool.cmd"},
      {"other", d, d + "\\other.exe"},  // spelled as tried: the file system ignores case
      {"plain", d, ""},   // no extension PATHEXT names
      {"folder", d, ""},  // a folder is no program
      {"tool", "\"" + d + "\"", d + "\\tool.exe"},
      {"tool", d + "\\", d + "\\tool.exe"},
      {"tool", "", ""},
      {"tool", ";.;tool", ""},  // empty and relative entries: the current folder is never searched
      {d + "\\tool", "", d + "\\tool.exe"},
      {d + "/tool.cmd", "", d + "/tool.cmd"},
      {d + "\\plain", "C:\\Windows", ""},
  };
  fs::current_path(fs::path(Wide(d)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.list);
    auto r = LookPath(c.name, c.list);
    if (c.want.empty()) {
      EXPECT_FALSE(r) << *r;
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
  fs::current_path(fs::temp_directory_path());
  test::EnvOverride cmdFirst("PATHEXT", ".CMD;.EXE");
  EXPECT_EQ(*LookPath("tool", d), d + "\\tool.cmd");
  auto none = LookPath("ostrel-no-such-program", d);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "ostrel-no-such-program: executable file not found in $PATH");
}

}  // namespace
}  // namespace ostrel::base
