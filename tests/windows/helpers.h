// What the Windows tests share: the child program beside the test binary, a
// temporary folder, a variable set for one test, and whether a process ended.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "base/text_win.h"

namespace ostrel::test {

inline std::string ChildPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return base::Narrow((std::filesystem::path(self).parent_path() / L"ostrel_child.exe").wstring());
}

struct TempDir {
  std::string path;
  TempDir() {
    std::random_device rd;
    auto p = std::filesystem::temp_directory_path() / (L"ostrel_win_" + std::to_wstring(rd()));
    std::filesystem::create_directories(p);
    path = base::Narrow(p.wstring());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(base::Wide(path)), ec);
  }
};

struct EnvOverride {
  std::wstring name;
  std::optional<std::wstring> old;
  EnvOverride(const std::string& n, const std::string& value) : name(base::Wide(n)) {
    if (const wchar_t* v = _wgetenv(name.c_str())) old = v;
    _wputenv_s(name.c_str(), base::Wide(value).c_str());
  }
  ~EnvOverride() { _wputenv_s(name.c_str(), old ? old->c_str() : L""); }
};

// Wine shows itself through an export of its ntdll.
inline bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// True when the process with this id has ended (or never was) within 10 s.
inline bool GoneSoon(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  bool gone = WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

}  // namespace ostrel::test
