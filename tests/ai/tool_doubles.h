// Doubles of the assistant tools: shell scripts in a temporary search path
// and home folder, with the environment pointed at them for one test.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/find.h"
#include "ai/kind.h"
#include "base/json.h"
#include "temp_dir.h"

namespace ostrel::ai::testing {

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& content, int mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Claude Code's stream lines: a piece of answer text, and the final result.
inline std::string delta(const std::string& text) {
  base::Json j = {{"type", "stream_event"},
                  {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}};
  return base::Dump(j);
}
inline std::string result(const std::string& text) {
  return base::Dump(base::Json{{"type", "result"}, {"is_error", false}, {"result", text}});
}

// A process is gone when it no longer exists or is a zombie nobody reaped;
// waits up to 3 s for that.
inline bool goneSoon(int pid) {
  for (int i = 0; i < 300; ++i) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The process ID a double wrote into path (0 when none).
inline int pidIn(const std::string& path) { return std::atoi(readFile(path).c_str()); }

// Splits what a double recorded with printf '%s\0' "$@".
inline std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = tmp.file("bin");
    home = tmp.file("home");
    rec = tmp.file("rec");
    for (const auto& d : {bin, home, rec}) std::filesystem::create_directories(d);
    keep("PATH");
    keep("HOME");
    keep("SHELL");
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    // A login shell that knows nothing, unless a test says otherwise.
    ::setenv("SHELL", "/bin/false", 1);
    forgetFound();
    SetAppleHelper("");
  }
  void TearDown() override {
    for (auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    forgetFound();
    SetAppleHelper("");
  }

  // An executable sh script at path whose body follows "#!/bin/sh".
  static std::string script(const std::string& path, const std::string& body, int mode = 0755) {
    writeFile(path, "#!/bin/sh\n" + body + "\n", mode);
    return path;
  }
  // A tool double named name in dir (default: the temporary search path).
  // It records its arguments, standard input, working folder and search path
  // under rec/<name>.args, .in, .pwd and .path, then runs body.
  std::string tool(const std::string& name, const std::string& body, std::string dir = "") {
    std::string r = rec + "/" + name;
    return script((dir.empty() ? bin : dir) + "/" + name,
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + r + ".args'\n" + "cat > '" + r +
                      ".in'\npwd > '" + r + ".pwd'\nprintf '%s' \"$PATH\" > '" + r + ".path'\n" + body);
  }
  // Body lines printing each text on a line of its own, as given.
  std::string prints(const std::vector<std::string>& lines) {
    std::string fixture = rec + "/out" + std::to_string(outputs++);
    std::string all;
    for (auto& l : lines) all += l + "\n";
    writeFile(fixture, all);
    return "cat '" + fixture + "'";
  }
  std::vector<std::string> args(const std::string& name) { return splitNul(readFile(rec + "/" + name + ".args")); }
  std::string input(const std::string& name) { return readFile(rec + "/" + name + ".in"); }

  void keep(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  ostrel::testing::TempDir tmp{"ostrel-ai"};
  std::string bin, home, rec;
  int outputs = 0;
  std::map<std::string, std::optional<std::string>> saved;
};

}  // namespace ostrel::ai::testing
