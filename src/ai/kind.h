// The assistant kinds, what each offers, and how a request runs one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::ai {

// A text naming an assistant; only the entries of Kinds are ever run.
using Kind = std::string;

// Every kind, in the order availability is probed and shown.
inline constexpr std::array<std::string_view, 4> Kinds = {"apple", "claude", "codex", "opencode"};

// True for the entries of Kinds (exact comparison).
bool Known(std::string_view kind);

// The display name ("Claude Code"); any other text comes back unchanged.
std::string Name(std::string_view kind);
// Whether the tool takes a reasoning effort ("claude" and "codex").
bool Efforts(std::string_view kind);
// Characters (code points) of conversation text a prompt may carry: 12000
// for "apple", 40000 for everything else.
int Budget(std::string_view kind);

// How one request runs.
struct Config {
  ai::Kind Kind;
  std::string Model;   // empty: the tool's own default
  std::string Effort;  // empty: none; only "claude" and "codex" use it
  std::string Dir;     // working folder; empty: the system's temporary folder
};

// "no está instalado": every failure of Find wraps it, and so does the
// refusal of a kind outside Kinds.
extern const base::Error ErrNotInstalled;

// The absolute path of the companion program of "apple", set once by the
// application at start (empty when it has none). Safe from any thread.
void SetAppleHelper(std::string path);
std::string AppleHelper();

// The refusal of a kind outside Kinds: "<kind> no está instalado", wrapping
// ErrNotInstalled. Empty for a known kind.
std::optional<base::Error> checkKind(std::string_view kind);

}  // namespace ostrel::ai
