// The controls around the reader's cards: the toolbar over the reader, the
// "more" menu of each card and the tag menu of open conversations.
#pragma once

#include <functional>

namespace ostrel::app {

// The family's state on App.
struct ReaderTools {
  // The assistant button of the toolbar; set by the assistant feature.
  std::function<void()> ai;
};

}  // namespace ostrel::app
