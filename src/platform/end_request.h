// Ending from outside: the system asks the program to end (SIGTERM, SIGINT or
// SIGHUP here; the end of the Windows session there), and the program ends as
// on its own quit instead of dying with its store open.
#pragma once

#include <functional>
#include <memory>

namespace ostrel::platform {

enum class EndRequest {
  // A signal: the quit may return to the event loop, which then ends and
  // the shutdown runs after it.
  Quit,
  // The Windows session ends: the process may be ended as soon as the call
  // returns, so the quit and the shutdown must be done within it.
  SessionEnds,
};

class EndWatch {
 public:
  // Calls onEnd on the UI thread at the first request (later ones are
  // ignored; a second SIGINT or SIGTERM ends the process at once, as without
  // the watch). Needs the QCoreApplication; one watch at a time.
  static std::unique_ptr<EndWatch> Start(std::function<void(EndRequest)> onEnd);
  // Puts back what the signals did before.
  virtual ~EndWatch() = default;

 protected:
  EndWatch() = default;
};

}  // namespace ostrel::platform
