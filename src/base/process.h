// Child processes: a program with its working folder, environment and three
// standard streams served together by one poll loop (so a prompt larger than
// a pipe buffer never deadlocks against unread output), ended with its whole
// process tree on request and always reaped. Process groups here; job
// objects and a hidden window on Windows behind the same interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"

namespace ostrel::base {

struct ProcessOptions {
  // The program: a path, or a bare name looked up in this process's PATH.
  // (With a different PATH in Env, resolve the name with LookPath first.)
  std::string Program;
  // Arguments after the program name. Passed as they are: no shell is involved.
  std::vector<std::string> Args;
  // Working folder; empty keeps this process's. A missing folder refuses to start.
  std::string Dir;
  // "NAME=value" entries; empty optional inherits this process's environment.
  std::optional<std::vector<std::string>> Env;
  // Written to standard input, which is then closed. An early exit of the
  // child (a closed pipe) ends the writing without error.
  std::string Stdin;

  // Output as it arrives, in chunks; when absent the stream is collected
  // into the result up to the cap below (the rest is dropped and flagged).
  // Callbacks run on the process's own I/O thread; they may call Stop or
  // Kill but must not destroy the Process.
  std::function<void(std::string_view)> OnStdout;
  std::function<void(std::string_view)> OnStderr;
  // Alternatively standard output line by line: lines end at "\n", a "\r"
  // before it is dropped, a last line without "\n" counts. A line longer than
  // MaxLine stops the reading with "line too long" (the pipe is closed).
  std::function<void(std::string_view)> OnStdoutLine;
  size_t MaxLine = 16 << 20;
  size_t MaxStdout = 16 << 20;
  size_t MaxStderr = 16 << 20;

  // After Stop (or the end of Wait's context): how long the process tree has
  // to end after the polite signal before it is killed and the streams closed.
  std::chrono::milliseconds Grace{2000};
  // After the program ended: how long processes it left behind may keep its
  // output streams open before they are closed.
  std::chrono::milliseconds StreamGrace{2000};
  // Windows only: create the process without a console window.
  bool HideWindow = true;
};

struct ProcessResult {
  int ExitCode = -1;  // -1 when ended by a signal
  int Signal = 0;     // the signal that ended it, else 0
  std::string Stdout;  // collected output (empty with a callback)
  std::string Stderr;
  bool StdoutTruncated = false;
  bool StderrTruncated = false;
  // Why reading standard output stopped early ("line too long", a read error).
  std::optional<Error> StdoutErr;

  bool Success() const { return ExitCode == 0; }
  // Empty for exit status 0; else "exit status N" or "signal: killed" (and so on).
  std::optional<Error> ExitError() const;
};

class Process {
 public:
  // Starts the program in a process group of its own. Refuses: an empty
  // program, a missing working folder, a program that cannot be found or
  // executed ("start <program>: <reason>").
  static Result<std::unique_ptr<Process>> Start(ProcessOptions opts);
  // Stops a process that still runs (as Stop) and waits for it to be reaped:
  // at most about Grace, or Grace plus StreamGrace when a leftover process
  // holds the streams.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int Pid() const;
  // Set once the program has been reaped and its streams are done; Select
  // watches it.
  const Event& Exited() const;
  // Asks the process tree to end (SIGTERM to the group), kills it (SIGKILL)
  // after the grace period and closes the streams. Returns at once; harmless
  // when it has ended. Wait then returns the result.
  void Stop();
  // Kills the process tree at once.
  void Kill();
  // Waits until the program has ended and its streams are done. When ctx ends
  // first, the tree is stopped as by Stop, reaped, and ctx's error returned.
  Result<ProcessResult> Wait(const Context& ctx = Context());

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Start and Wait in one: runs the program to its end under ctx. A non-zero
// exit is not an error here (see ProcessResult::ExitError); failing to start
// and the end of ctx are.
Result<ProcessResult> RunProcess(const Context& ctx, ProcessOptions opts);

// Finds an executable named name in the folders of pathList (separated by ":"
// here, ";" on Windows); a name with a "/" is checked as it is, and empty
// entries (the current folder) are never searched. Refuses with
// "<name>: executable file not found in $PATH" when none fits.
Result<std::string> LookPath(std::string_view name, std::string_view pathList);

}  // namespace ostrel::base
