// Open at login through the user's Run key; the launch carries "--autostart".
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "platform/login.h"
#include "platform/text_win.h"

namespace ostrel::platform {
namespace {

const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* kValue = L"Ostrel";

std::string ProgramPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n < buf.size()) return Narrow(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

SystemOpenAtLogin::SystemOpenAtLogin(std::string program, std::string configHome)
    : program_(std::move(program)), configHome_(std::move(configHome)) {
  if (program_.empty()) program_ = ProgramPath();
}

std::string SystemOpenAtLogin::EntryPath() const { return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Ostrel"; }

bool SystemOpenAtLogin::IsOn() {
  DWORD type = 0;
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, &type, nullptr, nullptr) == ERROR_SUCCESS;
}

base::Status SystemOpenAtLogin::Set(bool on) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return base::Fail(base::Errorf("open the Run key: %s", LastErrorText(static_cast<DWORD>(st))));
  if (on) {
    std::wstring command = L"\"" + Wide(program_) + L"\" --autostart";
    st = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    st = RegDeleteValueW(key, kValue);
    if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return base::Fail(base::Errorf("change the Run key: %s", LastErrorText(static_cast<DWORD>(st))));
  return {};
}

bool LaunchedAtLogin(std::vector<std::string>* args) {
  static std::once_flag once;
  static bool atLogin = false;
  std::call_once(once, [args] {
    if (!args) return;
    auto it = std::find(args->begin(), args->end(), "--autostart");
    atLogin = it != args->end();
    args->erase(std::remove(args->begin(), args->end(), "--autostart"), args->end());
  });
  return atLogin;
}

}  // namespace ostrel::platform

#endif
