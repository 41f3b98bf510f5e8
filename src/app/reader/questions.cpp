/*
 * Keeps questions in a queue and shows the front one in an alert: ask opens it when nothing was
 * waiting, and the watcher in view moves on after each close.
 */
#include "app/reader/questions.h"

#include "app/common/services.h"
#include "ui/controls/overlays.h"

namespace ostrel::app {

Questions::Questions(Services& s) : s_(s) {}

void Questions::ask(Prompt p) {
  prompts_.push_back(std::make_shared<Prompt>(std::move(p)));
  // Others are waiting already, so the close handler will reach this one in its turn.
  if (prompts_.size() > 1) return;
  answered_ = std::make_shared<bool>(false);
  shown_.Set(shown_.Peek() + 1);
  open_.Set(true);
}

void Questions::view() {
  ui::Dynamic<int>(shown_.Reader(), [this](int) {
    if (prompts_.empty()) return;
    std::shared_ptr<Prompt> p = prompts_.front();
    std::shared_ptr<bool> answered = answered_;
    ui::AlertProps props;
    props.title = p->Title;
    props.message = p->Message;
    props.key = "question";
    for (size_t i = 0; i < p->Buttons.size(); ++i) {
      ui::AlertButton b;
      b.label = p->Buttons[i];
      b.destructive = p->RiskyLast && i + 1 == p->Buttons.size();
      // Holds its own prompt and flag rather than reading the members, which belong to the next
      // question once the queue has moved on. The flag is shared with the close handler, so Answer
      // runs once.
      b.action = [p, answered, i] {
        if (*answered) return;
        *answered = true;
        if (p->Answer) p->Answer(static_cast<int>(i));
      };
      props.buttons.push_back(std::move(b));
    }
    ui::Alert(open_, std::move(props));
  });
  // A closed alert moves to the next question; one closed without a button
  // is answered -1. Posted, because a button closes the alert before its
  // action runs.
  ui::Watch<bool>(open_.Reader(), [this](const bool& open) {
    if (open) return;
    s_.update([this] {
      if (prompts_.empty() || open_.Peek()) return;
      std::shared_ptr<Prompt> p = prompts_.front();
      prompts_.pop_front();
      if (!*answered_) {
        *answered_ = true;
        if (p->Answer) p->Answer(-1);
      }
      if (prompts_.empty()) return;
      answered_ = std::make_shared<bool>(false);
      shown_.Set(shown_.Peek() + 1);
      open_.Set(true);
    });
  });
}

}  // namespace ostrel::app
