// What the assistant features ask of the composers, which are built after
// them because the composers run the assistant: a reply in a composer.
#pragma once

#include <functional>
#include <memory>

#include "store/records.h"

namespace ostrel::app {

enum class ComposeKind;
struct Composer;

class AssistantHost {
 public:
  // A composer of kind answering message; ready runs with it before its window opens.
  virtual void composeReply(ComposeKind kind, std::function<void(const std::shared_ptr<Composer>&)> ready,
                            store::Message message) = 0;

 protected:
  ~AssistantHost() = default;
};

}  // namespace ostrel::app
