// What both process back-ends do with the bytes a child writes: standard
// output to a callback, line by line, or collected up to its cap; standard
// error likewise. Runs on the process's I/O thread only.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/process.h"

namespace ostrel::base::detail {

// The part of a running process both back-ends keep alike: the requests to
// its I/O thread, its result and its end.
struct ProcessCore {
  virtual ~ProcessCore() = default;
  // Wakes the I/O thread to look at the requests.
  virtual void wake() = 0;

  // Stop (kill false) or Kill: noted for the I/O thread, which acts on it.
  void Request(bool kill);
  Result<ProcessResult> Wait(const Context& ctx);
  // For ~Process: stops a process that still runs and joins the I/O thread.
  void End();

  std::thread io;
  Event exited;
  std::mutex mu;  // guards the requests and the result
  bool stopRequested = false;
  bool killRequested = false;
  ProcessResult result;
};

class ProcessOutput {
 public:
  // mu guards result against Wait on another thread.
  ProcessOutput(const ProcessOptions& opts, ProcessResult& result, std::mutex& mu)
      : opts_(opts), result_(result), mu_(mu) {}

  // False when standard output must not be read any more (a line over
  // MaxLine: the error is recorded); the caller then closes the stream.
  bool Out(std::string_view chunk);
  void Err(std::string_view chunk);
  // Records why standard output stopped early and drops a partial line.
  void FailOut(Error e);
  // Hands over a last line without "\n".
  void Finish();

 private:
  void collect(std::string& into, bool& truncated, size_t cap, std::string_view chunk);

  const ProcessOptions& opts_;
  ProcessResult& result_;
  std::mutex& mu_;
  std::string line_;
};

}  // namespace ostrel::base::detail
