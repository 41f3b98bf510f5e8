/*
 * Carries requests and results between a process's callers and its I/O thread, and sorts the
 * child's output. Callers set a flag and wake the thread; it fills the result and sets the exited
 * event, after which Wait copies the result out.
 */
#include "base/process.h"

#include "base/process_output.h"
#include "base/select.h"

namespace ostrel::base {

namespace detail {

void ProcessCore::Request(bool kill) {
  {
    std::lock_guard lock(mu);
    (kill ? killRequested : stopRequested) = true;
  }
  // Woken after the flag is set, so the thread finds the request when it looks.
  wake();
}

Result<ProcessResult> ProcessCore::Wait(const Context& ctx) {
  if (Select(WhenSet(exited), WhenDone(ctx)) != 0) {
    Request(false);
    // The context's error is returned only after the process has been stopped and reaped.
    exited.Wait();
    return Fail(*ctx.Err());
  }
  std::lock_guard lock(mu);
  return result;
}

void ProcessCore::End() {
  if (!exited.IsSet()) Request(false);
  if (io.joinable()) io.join();
}

bool ProcessOutput::Out(std::string_view chunk) {
  if (opts_.OnStdoutLine) {
    line_.append(chunk);
    size_t start = 0;
    while (true) {
      size_t nl = line_.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view l(line_.data() + start, nl - start);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (l.size() > opts_.MaxLine) {
        FailOut(Error("line too long"));
        return false;
      }
      // Called without holding mu, because the callback may call Stop, which locks it.
      opts_.OnStdoutLine(l);
      start = nl + 1;
    }
    line_.erase(0, start);
    // An unfinished line is limited too, or output without "\n" would grow the buffer without end.
    if (line_.size() > opts_.MaxLine) {
      FailOut(Error("line too long"));
      return false;
    }
    return true;
  }
  if (opts_.OnStdout) {
    opts_.OnStdout(chunk);
    return true;
  }
  collect(result_.Stdout, result_.StdoutTruncated, opts_.MaxStdout, chunk);
  return true;
}

void ProcessOutput::Err(std::string_view chunk) {
  if (opts_.OnStderr) {
    opts_.OnStderr(chunk);
    return;
  }
  collect(result_.Stderr, result_.StderrTruncated, opts_.MaxStderr, chunk);
}

void ProcessOutput::collect(std::string& into, bool& truncated, size_t cap, std::string_view chunk) {
  std::lock_guard lock(mu_);
  // With a cap of 10 and 8 bytes held, a chunk of 5 adds 2 and sets the flag.
  size_t room = cap > into.size() ? cap - into.size() : 0;
  if (chunk.size() > room) truncated = true;
  into.append(chunk.substr(0, room));
}

void ProcessOutput::FailOut(Error e) {
  {
    std::lock_guard lock(mu_);
    // The first error is kept.
    if (!result_.StdoutErr) result_.StdoutErr = std::move(e);
  }
  line_.clear();
}

void ProcessOutput::Finish() {
  if (opts_.OnStdoutLine && !line_.empty()) {
    std::string_view l(line_);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    opts_.OnStdoutLine(l);
    line_.clear();
  }
}

}  // namespace detail

Result<ProcessResult> RunProcess(const Context& ctx, ProcessOptions opts) {
  // A context that has already ended starts no process.
  if (auto err = ctx.Err()) return Fail(*err);
  auto p = Process::Start(std::move(opts));
  if (!p) return Fail(p.error());
  return (*p)->Wait(ctx);
}

}  // namespace ostrel::base
