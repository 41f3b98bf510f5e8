// Child processes on Windows: CreateProcessW into a job object that holds the
// whole tree, overlapped named pipes for the three standard streams, and one
// I/O thread per child that waits on them, the process and stop requests.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/process.h"
#include "base/process_output.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_win.h"

namespace ostrel::base {

namespace {

// What Kill gives the job; with our own kill noted, the result reads as the
// POSIX back-end's "signal: killed".
constexpr UINT kKilledCode = 1;
constexpr int kKilledSignal = 9;

using SteadyTime = std::chrono::steady_clock::time_point;

std::string lowerFirst(std::string s) {
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The POSIX texts for the errors both systems have, so callers and people
// read one wording.
std::string errorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return "exec format error";
    case ERROR_DIRECTORY:
      return "not a directory";
    default:
      return lowerFirst(LastErrorText(code));
  }
}

std::string getEnv(const char* name) {
  const wchar_t* v = _wgetenv(Wide(name).c_str());
  return v ? Narrow(v) : std::string();
}

bool hasSeparator(std::string_view s) { return s.find_first_of("\\/") != std::string_view::npos; }

// A regular file (or what a link leads to), not a folder.
bool isFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> pathExts() {
  std::string list = getEnv("PATHEXT");
  if (list.empty()) list = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> exts;
  for (std::string_view e : Split(list, ";")) {
    if (e.empty()) continue;
    std::string x = ToLowerASCII(e);
    if (x[0] != '.') x.insert(x.begin(), '.');
    exts.push_back(std::move(x));
  }
  return exts;
}

std::string extensionOf(std::string_view name) {
  size_t cut = name.find_last_of("\\/");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : ToLowerASCII(base.substr(dot));
}

// The files name may mean: itself when its extension is one PATHEXT lists,
// then name plus each PATHEXT extension in order.
std::optional<std::string> findExecutable(const std::string& name, const std::vector<std::string>& exts) {
  std::string ext = extensionOf(name);
  if (!ext.empty() && std::find(exts.begin(), exts.end(), ext) != exts.end() && isFile(name)) return name;
  for (const auto& e : exts) {
    std::string p = name + e;
    if (isFile(p)) return p;
  }
  return std::nullopt;
}

bool absolutePath(std::string_view p) {
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');  // \\server\share
}

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal except before a quote, where they are doubled, and
// the whole is quoted when it is empty or holds a blank or a quote.
void appendArg(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd.push_back(L'"');
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      cmd.append(slashes * 2 + 1, L'\\');
    } else {
      cmd.append(slashes, L'\\');
    }
    slashes = 0;
    cmd.push_back(c);
  }
  cmd.append(slashes * 2, L'\\');  // before the closing quote
  cmd.push_back(L'"');
}

// cmd.exe reads a batch file's command line with rules of its own (%
// expansion, & | < > ^ and quotes), which no quoting makes safe for every
// text; arguments that hold them are refused instead.
bool batchSafe(const std::string& arg) {
  return arg.find_first_of("%^&|<>!\"\r\n") == std::string::npos;
}

// The environment block: sorted by name without regard to case, as Windows
// expects, in UTF-16, each entry ended by a NUL and the block by another.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  bool hasRoot = false;
  for (const auto& e : env) {
    if (e.empty()) continue;
    // An "=C:" entry (a drive's current folder) starts with "=", so the name
    // ends at the first "=" after the first character.
    size_t eq = e.find('=', 1);
    std::string name = ToLowerASCII(e.substr(0, eq));
    if (name == "systemroot") hasRoot = true;
    entries.push_back(Wide(e));
  }
  // Without SYSTEMROOT a child cannot load the system's sockets and crypto.
  if (!hasRoot) {
    std::string root = getEnv("SYSTEMROOT");
    if (!root.empty()) entries.push_back(Wide("SYSTEMROOT=" + root));
  }
  auto nameOf = [](const std::wstring& e) {
    size_t eq = e.find(L'=', 1);
    return std::wstring_view(e).substr(0, eq);
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    auto x = nameOf(a), y = nameOf(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

void closeHandle(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { closeHandle(h); }
  HANDLE release() {
    HANDLE x = h;
    h = nullptr;
    return x;
  }
};

// Our end of one standard stream with its one overlapped operation.
struct Stream {
  HANDLE h = nullptr;
  HANDLE ev = nullptr;  // manual-reset, set when the operation completes
  OVERLAPPED ov{};
  bool pending = false;
  char buf[65536];

  bool open() const { return h != nullptr; }
  // Cancels the operation in flight and waits for it to let go of the buffer.
  void close() {
    if (!h) return;
    if (pending) {
      CancelIoEx(h, &ov);
      DWORD n = 0;
      GetOverlappedResult(h, &ov, &n, TRUE);
      pending = false;
    }
    closeHandle(h);
  }
  void arm() {
    ResetEvent(ev);
    ov = OVERLAPPED{};
    ov.hEvent = ev;
  }
  bool done() const { return pending && WaitForSingleObject(ev, 0) == WAIT_OBJECT_0; }
};

std::atomic<unsigned> pipeSerial{0};

// An overlapped pipe end for us and an inheritable, synchronous one for the
// child (inbound: the child writes).
Status makePipe(bool inbound, HANDLE& ours, HANDLE& theirs) {
  std::wstring name = Wide(Sprintf("\\\\.\\pipe\\ostrel-%d-%d-%d", static_cast<long long>(GetCurrentProcessId()),
                                   static_cast<long long>(pipeSerial.fetch_add(1)),
                                   static_cast<long long>(GetTickCount64())));
  DWORD access = (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  ours = CreateNamedPipeW(name.c_str(), access, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          1, 65536, 65536, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) {
    ours = nullptr;
    return Fail(Errorf("pipe: %s", errorText(GetLastError())));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  theirs = CreateFileW(name.c_str(), inbound ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                       0, &sa, OPEN_EXISTING, 0, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    theirs = nullptr;
    closeHandle(ours);
    return Fail(Errorf("pipe: %s", errorText(e)));
  }
  return {};
}

// Whether this process has a console a child can share.
bool haveConsole() {
  DWORD ids[1];
  return GetConsoleProcessList(ids, 1) > 0;
}

// Attaching to a child's console to signal it is process-wide: one at a time.
std::mutex consoleMu;

BOOL WINAPI swallowBreak(DWORD type) { return type == CTRL_BREAK_EVENT ? TRUE : FALSE; }

}  // namespace

std::optional<Error> ProcessResult::ExitError() const {
  if (ExitCode == 0) return std::nullopt;
  if (Signal == kKilledSignal) return Error("signal: killed");
  if (Signal != 0) return Errorf("signal: %d", Signal);
  // NTSTATUS codes (0xC0000005 and the like) read better unsigned.
  return Errorf("exit status %d", static_cast<long long>(static_cast<uint32_t>(ExitCode)));
}

struct Process::Impl : detail::ProcessCore {
  ProcessOptions opts;
  DWORD pid = 0;
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE wakeEv = nullptr;  // auto-reset
  bool sharesConsole = false;
  Stream in, out, err;

  // I/O thread state.
  size_t inOff = 0;
  detail::ProcessOutput output{opts, result, mu};

  Impl() {
    in.ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    out.ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    err.ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wakeEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }

  ~Impl() {
    in.close();
    out.close();
    err.close();
    for (HANDLE* h : {&in.ev, &out.ev, &err.ev, &wakeEv, &process}) closeHandle(*h);
    // The job ends whatever of the tree is still alive (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE).
    closeHandle(job);
  }

  bool ready() const { return in.ev && out.ev && err.ev && wakeEv; }

  void wake() override { SetEvent(wakeEv); }

  // A console child's polite request: CTRL_BREAK to its own process group,
  // which its children share unless they made groups of their own. A child
  // without a console of ours is reached by attaching to its console.
  void askToEnd() {
    if (sharesConsole) {
      GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid);
      return;
    }
    std::lock_guard lock(consoleMu);
    if (!AttachConsole(pid)) return;  // a program without a console: only the job's end reaches it
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(swallowBreak, TRUE); });
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid);
    FreeConsole();
  }

  void killTree() { TerminateJobObject(job, kKilledCode); }

  bool tryReap(bool killSent) {
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    std::lock_guard lock(mu);
    if (killSent && code == kKilledCode) {
      result.ExitCode = -1;
      result.Signal = kKilledSignal;
    } else {
      result.ExitCode = static_cast<int>(code);
    }
    return true;
  }

  void startRead(Stream& s) {
    s.arm();
    if (ReadFile(s.h, s.buf, sizeof s.buf, nullptr, &s.ov) || GetLastError() == ERROR_IO_PENDING) {
      s.pending = true;  // a read that completed at once has set the event too
      return;
    }
    readFailed(s, GetLastError());
  }

  void readFailed(Stream& s, DWORD code) {
    bool isOut = &s == &out;
    if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF && code != ERROR_OPERATION_ABORTED && isOut) {
      output.FailOut(Errorf("read standard output: %s", errorText(code)));
    }
    s.close();
  }

  void finishRead(Stream& s) {
    DWORD n = 0;
    BOOL ok = GetOverlappedResult(s.h, &s.ov, &n, FALSE);
    s.pending = false;
    if (!ok) {
      readFailed(s, GetLastError());
      return;
    }
    std::string_view chunk(s.buf, n);
    if (&s == &out) {
      if (!output.Out(chunk)) out.close();
    } else {
      output.Err(chunk);
    }
  }

  void startWrite() {
    if (inOff >= opts.Stdin.size()) {
      in.close();
      return;
    }
    in.arm();
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(sizeof in.buf, opts.Stdin.size() - inOff));
    if (WriteFile(in.h, opts.Stdin.data() + inOff, chunk, nullptr, &in.ov) || GetLastError() == ERROR_IO_PENDING) {
      in.pending = true;
      return;
    }
    in.close();  // the child closed its input: not our failure
  }

  void finishWrite() {
    DWORD n = 0;
    BOOL ok = GetOverlappedResult(in.h, &in.ov, &n, FALSE);
    in.pending = false;
    if (!ok) {
      in.close();
      return;
    }
    inOff += n;
  }

  void loop() {
    bool reaped = false, termSent = false, killSent = false;
    std::optional<SteadyTime> killAt, closeAt;
    auto closeOutputs = [&] {
      out.close();
      err.close();
    };
    while (true) {
      auto now = std::chrono::steady_clock::now();
      bool stopReq, killReq;
      {
        std::lock_guard lock(mu);
        stopReq = stopRequested;
        killReq = killRequested;
      }
      if (killReq && !killSent) {
        killTree();
        killSent = true;
        closeOutputs();
      }
      if (stopReq && !termSent && !killSent) {
        if (!reaped) askToEnd();
        termSent = true;
        killAt = now + opts.Grace;
      }
      if (killAt && now >= *killAt) {
        if (!killSent) killTree();
        killSent = true;
        killAt.reset();
        closeOutputs();
      }
      if (closeAt && now >= *closeAt) {
        closeOutputs();
        closeAt.reset();
      }
      if (!reaped && tryReap(killSent)) {
        reaped = true;
        in.close();
        if ((out.open() || err.open()) && !closeAt) closeAt = now + opts.StreamGrace;
      }
      if (reaped && !out.open() && !err.open()) break;

      if (in.open() && !in.pending) startWrite();
      if (out.open() && !out.pending) startRead(out);
      if (err.open() && !err.pending) startRead(err);

      HANDLE waits[5];
      DWORD n = 0;
      waits[n++] = wakeEv;
      if (!reaped) waits[n++] = process;
      for (Stream* s : {&in, &out, &err}) {
        if (s->open() && s->pending) waits[n++] = s->ev;
      }
      DWORD timeout = INFINITE;
      for (const auto& t : {killAt, closeAt}) {
        if (!t) continue;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*t - now).count();
        DWORD m = static_cast<DWORD>(std::clamp<long long>(ms, 0, 1 << 30));
        timeout = std::min(timeout, m);
      }
      WaitForMultipleObjects(n, waits, FALSE, timeout);
      // Every completed operation is served, not only the first the wait
      // names, so a flooding stream cannot starve the others.
      if (in.done()) finishWrite();
      if (out.done()) finishRead(out);
      if (err.done()) finishRead(err);
    }
    output.Finish();
    in.close();
    closeOutputs();
    exited.Set();
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Process>> Process::Start(ProcessOptions opts) {
  if (opts.Program.empty()) return Fail(Error("start: no program given"));
  const std::string prog = opts.Program;
  if (!opts.Dir.empty()) {
    DWORD attrs = GetFileAttributesW(Wide(opts.Dir).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      return Fail(Errorf("start %s: chdir %s: %s", prog, opts.Dir, errorText(GetLastError())));
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Fail(Errorf("start %s: chdir %s: not a directory", prog, opts.Dir));
  }
  // Resolved here, never by CreateProcess, whose own search starts in the
  // program's folder and the current folder.
  std::string path;
  if (hasSeparator(prog)) {
    auto found = isFile(prog) ? std::optional<std::string>(prog) : findExecutable(prog, pathExts());
    if (!found) return Fail(Errorf("start %s: no such file or directory", prog));
    path = *found;
  } else {
    auto found = LookPath(prog, getEnv("PATH"));
    if (!found) return Fail(Errorf("start %s: no such file or directory", prog));
    path = *found;
  }

  std::wstring app = Wide(path);
  std::wstring cmd;
  std::string ext = extensionOf(path);
  if (ext == ".bat" || ext == ".cmd") {
    for (const auto& a : opts.Args) {
      if (!batchSafe(a)) return Fail(Errorf("start %s: argument %q cannot be passed safely to a batch file", prog, a));
    }
    std::string root = getEnv("SYSTEMROOT");
    if (root.empty()) root = "C:\\Windows";
    app = Wide(root + "\\System32\\cmd.exe");
    // /s /c "…": cmd drops the outer quotes and runs the rest as it stands.
    std::wstring inner;
    appendArg(inner, Wide(path));
    for (const auto& a : opts.Args) appendArg(inner, Wide(a));
    cmd = L"cmd.exe /d /e:off /v:off /s /c \"" + inner + L"\"";
  } else {
    appendArg(cmd, Wide(path));
    for (const auto& a : opts.Args) appendArg(cmd, Wide(a));
  }

  auto impl = std::make_unique<Impl>();
  if (!impl->ready()) return Fail(Errorf("start %s: event: %s", prog, errorText(GetLastError())));
  HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
  if (auto st = makePipe(false, impl->in.h, childIn); !st) return Fail(Errorf("start %s: %w", prog, st.error()));
  OwnedHandle ci(childIn);
  if (auto st = makePipe(true, impl->out.h, childOut); !st) return Fail(Errorf("start %s: %w", prog, st.error()));
  OwnedHandle co(childOut);
  if (auto st = makePipe(true, impl->err.h, childErr); !st) return Fail(Errorf("start %s: %w", prog, st.error()));
  OwnedHandle ce(childErr);

  impl->job = CreateJobObjectW(nullptr, nullptr);
  if (!impl->job) return Fail(Errorf("start %s: job object: %s", prog, errorText(GetLastError())));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(impl->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return Fail(Errorf("start %s: job object: %s", prog, errorText(GetLastError())));
  }

  // Only the three pipe ends are inherited, whatever else is inheritable.
  HANDLE inherit[3] = {childIn, childOut, childErr};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return Fail(Errorf("start %s: %s", prog, errorText(GetLastError())));
  }
  struct AttrsDone {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrsDone() { DeleteProcThreadAttributeList(a); }
  } attrsDone{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr)) {
    return Fail(Errorf("start %s: %s", prog, errorText(GetLastError())));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = childIn;
  si.StartupInfo.hStdOutput = childOut;
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = attrs;
  if (opts.HideWindow) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  // Sharing a console we already have opens no window and lets the break
  // reach the child directly; a program without one (the GUI) gives the child
  // a console of its own, without a window when asked.
  std::wstring envBlock;
  if (opts.Env) envBlock = environmentBlock(*opts.Env);
  std::wstring dir = Wide(opts.Dir);
  PROCESS_INFORMATION pi{};
  {
    // Not while a stop borrows another child's console.
    std::lock_guard lock(consoleMu);
    impl->sharesConsole = haveConsole();
    if (!impl->sharesConsole) flags |= opts.HideWindow ? CREATE_NO_WINDOW : CREATE_NEW_CONSOLE;
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, opts.Env ? envBlock.data() : nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
      return Fail(Errorf("start %s: %s", prog, errorText(GetLastError())));
    }
  }
  OwnedHandle thread(pi.hThread);
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  // In the job before it runs a single instruction, so every child it makes is too.
  if (!AssignProcessToJobObject(impl->job, pi.hProcess)) {
    DWORD e = GetLastError();
    TerminateProcess(pi.hProcess, kKilledCode);
    WaitForSingleObject(pi.hProcess, INFINITE);
    return Fail(Errorf("start %s: job object: %s", prog, errorText(e)));
  }
  ResumeThread(pi.hThread);

  impl->opts = std::move(opts);
  if (impl->opts.Stdin.empty()) impl->in.close();
  Impl* raw = impl.get();
  impl->io = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Process::~Process() {
  if (impl_) impl_->End();
}

int Process::Pid() const { return static_cast<int>(impl_->pid); }
const Event& Process::Exited() const { return impl_->exited; }
void Process::Stop() { impl_->Request(false); }
void Process::Kill() { impl_->Request(true); }
Result<ProcessResult> Process::Wait(const Context& ctx) { return impl_->Wait(ctx); }

Result<std::string> LookPath(std::string_view name, std::string_view pathList) {
  if (name.empty()) return Fail(Error("executable file not found in $PATH"));
  auto exts = pathExts();
  std::string n(name);
  if (hasSeparator(n)) {
    if (auto p = findExecutable(n, exts)) return *p;
    return Fail(Errorf("%s: not an executable file", n));
  }
  for (std::string_view dir : Split(pathList, ";")) {
    // Quotes around an entry are allowed in PATH; an empty or relative entry
    // would mean the current folder, which is never searched.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty() || !absolutePath(dir)) continue;
    std::string d(dir);
    if (d.back() != '\\' && d.back() != '/') d.push_back('\\');
    if (auto p = findExecutable(d + n, exts)) return *p;
  }
  return Fail(Errorf("%s: executable file not found in $PATH", name));
}

}  // namespace ostrel::base

#endif  // _WIN32
