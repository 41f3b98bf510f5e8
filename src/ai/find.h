// Finding an assistant's program: the search path, the folders the tools'
// installers use, then the login shell; found paths are cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/kind.h"
#include "base/error.h"

namespace ostrel::ai {

// The absolute path of the kind's program. "apple" is AppleHelper when that
// names an existing non-folder. The others: the cached path while it still
// exists, else this process's PATH, else the first entry of searchDirs that
// is an executable file, else the login shell (at most 5 s). Refuses with
// "<Name> no está instalado" (wrapping ErrNotInstalled); a kind outside
// Kinds is refused before anything is searched.
base::Result<std::string> Find(std::string_view kind);

// The folders the tools' installers put programs in, in search order: below
// the home folder ".local/bin", ".claude/local", ".opencode/bin", ".bun/bin",
// ".npm-global/bin", ".volta/bin" (relative when there is no home folder),
// then "/opt/homebrew/bin" and "/usr/local/bin".
std::vector<std::string> searchDirs();

// Asks $SHELL (else /bin/zsh) as a login shell for "command -v <kind>", under
// a 5 s limit of its own. Refuses with ErrNotInstalled when the shell fails
// or answers something that is not an absolute path, and for any kind outside
// Kinds.
base::Result<std::string> fromLoginShell(std::string_view kind);

// The environment of a tool's process: PATH is the program's own folder, then
// searchDirs, then this process's PATH; every other variable is kept.
std::vector<std::string> env(std::string_view program);

// Empties the found-program cache; only tests need it.
void forgetFound();

}  // namespace ostrel::ai
