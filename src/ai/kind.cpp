#include "ai/kind.h"

#include <mutex>

#include "base/format.h"

namespace ostrel::ai {

const base::Error ErrNotInstalled("no está instalado");

namespace {

std::mutex helperMu;
std::string& helperPath() {
  static std::string path;
  return path;
}

}  // namespace

bool Known(std::string_view kind) {
  for (std::string_view k : Kinds) {
    if (k == kind) return true;
  }
  return false;
}

std::string Name(std::string_view kind) {
  if (kind == "apple") return "Apple Intelligence";
  if (kind == "claude") return "Claude Code";
  if (kind == "codex") return "Codex";
  if (kind == "opencode") return "OpenCode";
  return std::string(kind);
}

bool Efforts(std::string_view kind) { return kind == "claude" || kind == "codex"; }

int Budget(std::string_view kind) { return kind == "apple" ? 12000 : 40000; }

void SetAppleHelper(std::string path) {
  std::lock_guard lock(helperMu);
  helperPath() = std::move(path);
}

std::string AppleHelper() {
  std::lock_guard lock(helperMu);
  return helperPath();
}

std::optional<base::Error> checkKind(std::string_view kind) {
  if (Known(kind)) return std::nullopt;
  // A setting can hold any text: refusing it here keeps it from ever becoming
  // a path component or part of the login shell's command.
  return base::Errorf("%s %w", kind, ErrNotInstalled);
}

}  // namespace ostrel::ai
