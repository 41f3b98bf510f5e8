// What open.cpp shares with the per-system back-ends.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrel::platform {

// Starts the system's default program for a path or a web address.
base::Status Launch(const std::string& target);
bool HasExecuteBit(const std::string& path);

// A mail attachment's name made safe as one file name in our folder.
std::string CleanAttachmentName(const std::string& name);
// The n-th name tried for clean: "a.pdf", "a (2).pdf", "a (3).pdf"…
std::string AttachmentCandidate(const std::string& clean, int n);

}  // namespace ostrel::platform
