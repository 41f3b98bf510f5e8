// What the bodies of the reader's cards ask of the application object:
// whether the main content is in a host's window, and where a body's
// "mailto:" link goes.
#pragma once

#include <string>

namespace ostrel::app {

class ReaderHost {
 public:
  // The main content is built in a host's window rather than a main window.
  virtual bool mainViewHosted() const = 0;
  // A new composer for a "mailto:" link.
  virtual void openMailLink(const std::string& url) = 0;

 protected:
  ~ReaderHost() = default;
};

}  // namespace ostrel::app
