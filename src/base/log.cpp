/*
 * Stamps each line, keeps the latest ones in memory and hands the line to a replaceable output
 * function.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel::base {

Logger::Logger()
    : out_([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      }) {}

Logger& Logger::Default() {
  // Created on first use and never deleted, so code that runs during static destruction can still
  // log.
  static auto* l = new Logger();
  return *l;
}

void Logger::Print(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::function<void(std::string_view)> out;
  std::string line;
  {
    std::lock_guard lock(mu_);
    line = clock_->Now().Format("2006/01/02 15:04:05 ");
    line.append(text);
    lines_.push_back(line);
    while (lines_.size() > kKeep) lines_.pop_front();
    // The function is copied under the lock and called after it, so an output that logs in turn
    // doesn't deadlock.
    out = out_;
  }
  line.push_back('\n');
  if (out) out(line);
}

std::vector<std::string> Logger::Lines() const {
  std::lock_guard lock(mu_);
  return {lines_.begin(), lines_.end()};
}

void Logger::SetOutput(std::function<void(std::string_view)> out) {
  std::lock_guard lock(mu_);
  out_ = std::move(out);
}

void Logger::SetClock(const WallClock& clock) {
  std::lock_guard lock(mu_);
  clock_ = &clock;
}

void FatalLine(std::string_view text) {
  Logger::Default().Print(text);
  // Runs exit handlers and static destructors, but not the destructors of the callers' local
  // objects.
  std::exit(1);
}

}  // namespace ostrel::base
