// The program's one logger. Each line starts with the local date and time
// ("2026/12/21 14:05:09 ") and goes to standard error and to an in-memory
// buffer of the last 1000 lines. Never log a password, token or message body.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/time.h"

namespace ostrel::base {

class Logger {
 public:
  static constexpr size_t kKeep = 1000;

  Logger();
  // The program's logger.
  static Logger& Default();

  // Writes one line (a trailing newline is dropped; inner newlines are kept).
  void Print(std::string_view text);
  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    Print(Sprintf(format, args...));
  }

  // A snapshot of the kept lines, oldest first, each with its time prefix.
  std::vector<std::string> Lines() const;

  // Replaces where lines go (standard error by default); tests capture them.
  void SetOutput(std::function<void(std::string_view line)> out);
  // Replaces the clock that stamps lines (SystemWallClock() by default);
  // clock must outlive its use here.
  void SetClock(const WallClock& clock);

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
  std::function<void(std::string_view)> out_;
  const WallClock* clock_ = &SystemWallClock();
};

template <class... A>
void Logf(std::string_view format, const A&... args) {
  Logger::Default().Print(Sprintf(format, args...));
}

// Logs the line and ends the program with status 1.
[[noreturn]] void FatalLine(std::string_view text);
template <class... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  FatalLine(Sprintf(format, args...));
}

}  // namespace ostrel::base
