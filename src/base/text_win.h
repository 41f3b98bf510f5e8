// UTF-8 and UTF-16 for the Windows calls, and the system's text for an error code.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <string>

namespace ostrel::base {

inline std::wstring Wide(const std::string& s) {
  // A zero length makes MultiByteToWideChar fail, so the empty string is answered here.
  if (s.empty()) return {};
  // The call without a buffer returns the length needed; as the input length is explicit, no
  // terminator is counted and out ends up exactly as long as the text.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The default argument is read at the call, before a Windows call in the body can replace the
// thread's last error.
inline std::string LastErrorText(DWORD code = GetLastError()) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  // FormatMessageW allocated buf, so it is released once copied into text.
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
  return Narrow(text);
}

}  // namespace ostrel::base

#endif
