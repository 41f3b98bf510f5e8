// Where the program keeps its data and finds its resources, its version and
// whether it is the active application.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrel::platform {

// The per-user data folder ("userData"): Qt's AppDataLocation for the
// application name, with no organisation folder. Not created here.
base::Result<std::string> UserData();

// The folder of the running program, where its resources live.
std::string Resources();

// The program's version; empty in a development build.
std::string Version();

// True when one of the program's windows has the focus.
bool IsActive();

// The private per-user runtime folder ($XDG_RUNTIME_DIR) when it is set,
// absolute and owned by this user; empty otherwise.
std::string RuntimeDir();

}  // namespace ostrel::platform
