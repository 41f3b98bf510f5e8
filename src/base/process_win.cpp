// Child processes on Windows: not built yet. The interface is the same; the
// implementation will use CreateProcess with CREATE_NO_WINDOW (HideWindow), a
// job object for the process tree and overlapped pipes in one wait loop.
#ifdef _WIN32

#include "base/format.h"
#include "base/process.h"

namespace ostrel::base {

struct Process::Impl {
  Event exited;
};

std::optional<Error> ProcessResult::ExitError() const {
  if (ExitCode == 0) return std::nullopt;
  return Errorf("exit status %d", ExitCode);
}

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;

Result<std::unique_ptr<Process>> Process::Start(ProcessOptions opts) {
  return Fail(Errorf("start %s: child processes are not supported on this system yet", opts.Program));
}

int Process::Pid() const { return -1; }
const Event& Process::Exited() const { return impl_->exited; }
void Process::Stop() {}
void Process::Kill() {}
Result<ProcessResult> Process::Wait(const Context&) { return Fail(Error("process: not started")); }

Result<ProcessResult> RunProcess(const Context& ctx, ProcessOptions opts) {
  if (auto err = ctx.Err()) return Fail(*err);
  auto p = Process::Start(std::move(opts));
  if (!p) return Fail(p.error());
  return (*p)->Wait(ctx);
}

Result<std::string> LookPath(std::string_view name, std::string_view) {
  return Fail(Errorf("%s: executable file not found in $PATH", name));
}

}  // namespace ostrel::base

#endif  // _WIN32
