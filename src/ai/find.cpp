/*
 * Locates the program of an assistant and builds the environment it runs in. Find refuses unknown
 * kinds first, then goes from the cheapest source to the slowest: cache, PATH, the installers'
 * folders, and last a login shell. The lock covers only the cache map, so two threads may search
 * for the same kind at once, and the later one to finish overwrites the entry. env reuses the same
 * folder list, so the tool can find other programs there as well.
 */
#include "ai/find.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/context.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"

#ifdef _WIN32
#define environ _environ
#else
#include <pwd.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program.
extern char** environ;
#endif

namespace ostrel::ai {

namespace {

// Hold this for every use of found(). Only successes are stored, so a tool installed after a
// failed search is found on the next call.
std::mutex foundMu;
std::map<std::string, std::string>& found() {
  static std::map<std::string, std::string> cache;
  return cache;
}

#ifdef _WIN32
constexpr const char* kListSep = ";";
#else
constexpr const char* kListSep = ":";
#endif

// Unset and empty variables look the same to callers.
std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string homeDir() {
#ifdef _WIN32
  return envVar("USERPROFILE");
#else
  std::string home = envVar("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  // pw_dir points into buf; the returned string copies it before buf goes away. An entry too long
  // for buf counts as no home folder.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return "";
#endif
}

bool exists(const std::string& path) {
  // The error_code overload does not throw; a path that cannot be checked counts as missing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A file (not a folder) with at least one execute bit.
bool executableEntry(const std::string& path) {
  // stat follows links, so a link to a program qualifies. 0755 & 0111 is nonzero and passes, 0644
  // gives 0 and fails.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

base::Error notInstalled(std::string_view kind) { return base::Errorf("%s %w", Name(kind), ErrNotInstalled); }

}  // namespace

std::vector<std::string> searchDirs() {
  static const char* const below[] = {".local/bin", ".claude/local", ".opencode/bin",
                                      ".bun/bin",   ".npm-global/bin", ".volta/bin"};
  std::string home = homeDir();
  std::vector<std::string> dirs;
  for (const char* d : below) dirs.push_back(home.empty() ? d : (std::filesystem::path(home) / d).string());
  dirs.emplace_back("/opt/homebrew/bin");
  dirs.emplace_back("/usr/local/bin");
  return dirs;
}

base::Result<std::string> fromLoginShell(std::string_view kind) {
  // Only a fixed name may become part of the shell's command text.
  if (!Known(kind)) return base::Fail(ErrNotInstalled);
  std::string shell = envVar("SHELL");
  if (shell.empty()) shell = "/bin/zsh";
  base::ProcessOptions o;
  o.Program = shell;
  // A login shell reads the user's profile, which may extend PATH beyond what this process
  // inherited.
  o.Args = {"-l", "-c", "command -v " + std::string(kind)};
  o.MaxStderr = 16384;
  // Its own limit: a slow profile must not hold up the caller, whatever its context.
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(5));
  auto r = base::RunProcess(ctx, std::move(o));
  cancel();
  if (!r || !r->Success()) return base::Fail(ErrNotInstalled);
  std::string path(base::TrimSpace(r->Stdout));
  // For an alias or a shell function, "command -v" prints a definition or a bare name, which this
  // refuses.
  if (path.empty() || !std::filesystem::path(path).is_absolute()) return base::Fail(ErrNotInstalled);
  return path;
}

base::Result<std::string> Find(std::string_view kind) {
  if (auto refused = checkKind(kind)) return base::Fail(*refused);
  // The helper's path is set by the application, so it is neither searched for nor cached.
  if (kind == "apple") {
    std::string helper = AppleHelper();
    std::error_code ec;
    if (!helper.empty() && std::filesystem::exists(helper, ec) && !std::filesystem::is_directory(helper, ec)) {
      return helper;
    }
    return base::Fail(notInstalled(kind));
  }
  std::string key(kind);
  {
    std::lock_guard lock(foundMu);
    auto it = found().find(key);
    // A cached path that has vanished falls through to a new search, whose result replaces it.
    if (it != found().end() && exists(it->second)) return it->second;
  }
  // The searches run outside the lock: the login shell may take seconds.
  std::string path;
  if (auto p = base::LookPath(key, envVar("PATH"))) {
    // A relative PATH entry would name another file once the tool runs in its own folder.
    std::error_code ec;
    path = std::filesystem::absolute(*p, ec).string();
  } else {
    for (const std::string& dir : searchDirs()) {
      std::string candidate = (std::filesystem::path(dir) / key).string();
      if (executableEntry(candidate)) {
        path = candidate;
        break;
      }
    }
  }
  if (path.empty()) {
    auto p = fromLoginShell(kind);
    if (!p) return base::Fail(notInstalled(kind));
    path = *p;
  }
  std::lock_guard lock(foundMu);
  found()[key] = path;
  return path;
}

std::vector<std::string> env(std::string_view program) {
  std::vector<std::string> path;
  // The program's own folder comes first, so a companion installed beside it wins over one of the
  // same name elsewhere.
  std::string own = std::filesystem::path(program).parent_path().string();
  if (!own.empty()) path.push_back(own);
  for (auto& d : searchDirs()) path.push_back(d);
  // An empty entry would make the tool search its working folder.
  std::string current = envVar("PATH");
  if (!current.empty()) path.push_back(current);
  std::vector<std::string> out;
  out.push_back("PATH=" + base::Join(path, kListSep));
  // The old PATH entry is skipped, leaving just the one built above; the "=" in the test keeps
  // names such as PATHEXT.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("PATH=")) continue;
    out.emplace_back(entry);
  }
  return out;
}

void forgetFound() {
  std::lock_guard lock(foundMu);
  found().clear();
}

}  // namespace ostrel::ai
