// What the reader's features hand to the desktop, recorded: an xdg-open
// first on PATH that writes each address or file it is asked to open to a
// log instead of opening it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace ostrel::app::testing {

class DesktopRecorder {
 public:
  DesktopRecorder() {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::path script = dir_.path() / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << log().string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_ = path ? path : "";
    setenv("PATH", ((dir_.path() / "bin").string() + ":" + old_).c_str(), 1);
  }
  ~DesktopRecorder() { setenv("PATH", old_.c_str(), 1); }
  DesktopRecorder(const DesktopRecorder&) = delete;
  DesktopRecorder& operator=(const DesktopRecorder&) = delete;

  // What was opened so far, in order (the opener runs detached: wait for it).
  std::vector<std::string> opened() const {
    std::ifstream in(log());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path log() const { return dir_.path() / "opened.log"; }
  ostrel::testing::TempDir dir_{"ostrel-desktop"};
  std::string old_;
};

}  // namespace ostrel::app::testing
