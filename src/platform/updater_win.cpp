// The updater library, loaded at run time through declarations of our own, so
// the program starts without it (then it reports itself disabled).
#ifdef _WIN32

#include <windows.h>

#include <ctime>
#include <mutex>

#include "platform/updater.h"
#include "platform/text_win.h"

namespace ostrel::platform::updater_plugin {
namespace {

struct Library {
  HMODULE module = nullptr;
  void (*init)() = nullptr;
  void (*setLang)(const char*) = nullptr;
  void (*setAutomatic)(int) = nullptr;
  int (*getAutomatic)() = nullptr;
  void (*setInterval)(int) = nullptr;
  time_t (*lastCheck)() = nullptr;
  void (*checkWithUI)() = nullptr;
  bool complete() const { return init && setLang && setAutomatic && getAutomatic && setInterval && lastCheck && checkWithUI; }
};

std::mutex mu;
Library lib;
bool registered = false;

ChangeListeners& Listeners() {
  static ChangeListeners l;
  return l;
}

// The program's own folder: the library is taken from there and nowhere
// else, never from the working folder or PATH, where anyone could put one.
std::wstring ProgramFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  size_t cut = buf.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : buf.substr(0, cut);
}

template <class F>
void Load(F*& fn, const char* name) {
  fn = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(lib.module, name)));
}

}  // namespace

base::Status Register(const std::string& language) {
  std::lock_guard lock(mu);
  if (registered) return {};
  registered = true;
  std::wstring folder = ProgramFolder();
  // A full path, and its own dependencies from its folder and System32 only.
  if (!folder.empty()) {
    lib.module = LoadLibraryExW((folder + L"\\WinSparkle.dll").c_str(), nullptr,
                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (!lib.module) return {};  // no updater shipped: the own feed check runs
  Load(lib.init, "win_sparkle_init");
  Load(lib.setLang, "win_sparkle_set_lang");
  Load(lib.setAutomatic, "win_sparkle_set_automatic_check_for_updates");
  Load(lib.getAutomatic, "win_sparkle_get_automatic_check_for_updates");
  Load(lib.setInterval, "win_sparkle_set_update_check_interval");
  Load(lib.lastCheck, "win_sparkle_get_last_check_time");
  Load(lib.checkWithUI, "win_sparkle_check_update_with_ui");
  if (!lib.complete()) {
    FreeLibrary(lib.module);
    lib = Library{};
    return base::Fail(base::Error("the updater library lacks functions it must have"));
  }
  lib.setLang(language.c_str());
  lib.setInterval(24 * 60 * 60);
  lib.init();
  return {};
}

void UseSettingsFile(const std::string&) {}

bool AutomaticChecks() {
  std::lock_guard lock(mu);
  return lib.module && lib.getAutomatic() != 0;
}

void Check() {
  {
    std::lock_guard lock(mu);
    if (!lib.module) return;
    lib.checkWithUI();
  }
  Listeners().Notify();
}

bool Enabled() {
  std::lock_guard lock(mu);
  return lib.module != nullptr;
}

base::Time LastCheck() {
  std::lock_guard lock(mu);
  if (!lib.module) return {};
  time_t t = lib.lastCheck();
  return t > 0 ? base::Time::Unix(static_cast<int64_t>(t)) : base::Time();
}

platform::MenuItem Item() {
  if (!Enabled()) return {};
  return {"Buscar actualizaciones…", [] { Check(); }};
}

std::function<void()> OnChange(std::function<void()> listener) { return Listeners().Add(std::move(listener)); }

void SetAutomaticChecks(bool on) {
  {
    std::lock_guard lock(mu);
    if (!lib.module) return;
    lib.setAutomatic(on ? 1 : 0);
  }
  Listeners().Notify();
}

}  // namespace ostrel::platform::updater_plugin

#endif
