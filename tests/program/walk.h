// The walk's surroundings: the display, the home and the process
// environment the program runs in, made before its QApplication.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.h"

namespace ostrel::testing {

struct Walker {
  Display display;
  Home home;

  // The program's environment in this process: the test's display on the
  // xcb platform, its home, demo mode and a temporary folder of its own
  // (which must be empty again after quitting).
  void enter() {
    QProcessEnvironment env = home.Environment(display);
    for (const QString& k : env.keys()) setenv(k.toUtf8().constData(), env.value(k).toUtf8().constData(), 1);
    for (const char* v : {"XAUTHORITY", "WAYLAND_DISPLAY", "SESSION_MANAGER"}) unsetenv(v);
    setenv("OSTREL_DEMO", "1", 1);
    std::filesystem::create_directories(tmp());
    setenv("TMPDIR", tmp().c_str(), 1);
    // The desktop's opener records what it is handed instead of opening it.
    std::filesystem::path bin = home.dir().path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << openedLog() << "\"\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + (path ? path : "")).c_str(), 1);
  }
  std::string openedLog() const { return home.dir().file("opened.log"); }
  // What the desktop was asked to open, in order.
  std::vector<std::string> opened() const {
    std::ifstream in(openedLog());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string tmp() const { return home.dir().file("tmp"); }
};

// Set by the walk's main while the tests run.
extern Walker* walker;

}  // namespace ostrel::testing
