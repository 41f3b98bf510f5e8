// The questions the application puts to the user on its main window, one at
// a time in the order they were asked. Owns the waiting questions and the
// alert that shows the front one.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/reactive.h"

namespace ostrel::app {

class Services;

// A question on the main window: its buttons left to right; answer gets the
// index chosen, or -1 when it was dismissed (Escape) or never shown.
struct Prompt {
  std::string Title;
  std::string Message;
  std::vector<std::string> Buttons;
  bool RiskyLast = false;  // the last button is drawn as dangerous and is not the default
  std::function<void(int)> Answer;
};

// UI thread.
class Questions {
 public:
  explicit Questions(Services& s);
  Questions(const Questions&) = delete;
  Questions& operator=(const Questions&) = delete;

  // Puts the question on the main window after those already waiting.
  void ask(Prompt p);
  // The alert that shows the questions; built once with the main window.
  void view();
  // The questions not yet answered; the front one is shown.
  const std::deque<std::shared_ptr<Prompt>>& waiting() const { return prompts_; }

 private:
  Services& s_;
  std::deque<std::shared_ptr<Prompt>> prompts_;
  std::shared_ptr<bool> answered_;
  ui::Signal<int> shown_{0};  // bumped for each question shown
  ui::Signal<bool> open_{false};
};

}  // namespace ostrel::app
