// The child the Windows process tests start: "ostrel_child MODE ARGS…".
//   args          each argument as CommandLineToArgvW read it, "\n" after each
//   env NAME      the variable's value and the working folder, on two lines
//   tee           standard input to standard output and to standard error
//   flood N       N bytes to standard output first, then reads all input
//                 and writes its size to standard error
//   write TEXT    TEXT as it is to standard output ("\n" for a new line)
//   out N, err N  N bytes to standard output or standard error
//   exit N TEXT   TEXT to standard error, then exit status N
//   sleep         forever
//   on-break      "ready", then on CTRL_BREAK exits with status 7
//   stubborn      ignores CTRL_BREAK; starts "sleep" as its own child
//                 (inheriting nothing), writes "<pid>\n", sleeps
//   leftover      starts "sleep" holding our output, writes "<pid>\n", exits
//   close-input   closes standard input, waits 200 ms, exits 0
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void put(HANDLE h, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    DWORD n = 0;
    if (!WriteFile(h, s.data() + off, static_cast<DWORD>(s.size() - off), &n, nullptr)) return;
    off += n;
  }
}

HANDLE out() { return GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE err() { return GetStdHandle(STD_ERROR_HANDLE); }

std::string readAll() {
  std::string all;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
  return all;
}

// Starts this program again with mode, inheriting our handles or none.
DWORD startSelf(const wchar_t* mode, bool inherit) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" " + mode;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (inherit) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out();
    si.hStdError = err();
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &pi)) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

BOOL WINAPI exitOnBreak(DWORD type) {
  if (type != CTRL_BREAK_EVENT) return FALSE;
  ExitProcess(7);
}

BOOL WINAPI ignoreAll(DWORD) { return TRUE; }

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  if (args.empty()) return 2;
  const std::string mode = args[0];
  auto num = [&](size_t i) { return i < args.size() ? std::strtoull(args[i].c_str(), nullptr, 10) : 0ull; };

  if (mode == "args") {
    for (size_t i = 1; i < args.size(); ++i) put(out(), args[i] + "\n");
  } else if (mode == "env") {
    const char* v = args.size() > 1 ? std::getenv(args[1].c_str()) : nullptr;
    wchar_t dir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, dir);
    put(out(), std::string(v ? v : "unset") + "\n" + narrow(dir) + "\n");
  } else if (mode == "tee") {
    std::string all = readAll();
    put(out(), all);
    put(err(), all);
  } else if (mode == "flood") {
    put(out(), std::string(num(1), 'x'));
    put(err(), std::to_string(readAll().size()));
  } else if (mode == "write") {
    std::string t = args.size() > 1 ? args[1] : "";
    std::string s;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == 'n' || t[i + 1] == 'r')) {
        s.push_back(t[++i] == 'n' ? '\n' : '\r');
      } else {
        s.push_back(t[i]);
      }
    }
    put(out(), s);
  } else if (mode == "out") {
    put(out(), std::string(num(1), 'o'));
  } else if (mode == "err") {
    put(err(), std::string(num(1), 'e'));
  } else if (mode == "exit") {
    if (args.size() > 2) put(err(), args[2]);
    return static_cast<int>(num(1));
  } else if (mode == "sleep") {
    Sleep(INFINITE);
  } else if (mode == "on-break") {
    SetConsoleCtrlHandler(exitOnBreak, TRUE);
    put(out(), "ready\n");
    Sleep(INFINITE);
  } else if (mode == "stubborn") {
    SetConsoleCtrlHandler(ignoreAll, TRUE);
    DWORD pid = startSelf(L"sleep", false);
    put(out(), std::to_string(pid) + "\n");
    Sleep(INFINITE);
  } else if (mode == "leftover") {
    DWORD pid = startSelf(L"sleep", true);
    put(out(), std::to_string(pid) + "\n");
  } else if (mode == "close-input") {
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    Sleep(200);
  } else {
    return 2;
  }
  return 0;
}
