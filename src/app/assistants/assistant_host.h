// What the assistant features ask of the rest of the application: a reply
// in a composer, the settings window and its queue, a preference.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "store/records.h"

namespace ostrel::app {

enum class ComposeKind;
struct Composer;

class AssistantHost {
 public:
  // A composer of kind answering message; ready runs with it before its window opens.
  virtual void composeReply(ComposeKind kind, std::function<void(const std::shared_ptr<Composer>&)> ready,
                            store::Message message) = 0;
  // The settings window, showing page.
  virtual void openSettingsPage(const std::string& page) = 0;
  // From any thread: fn on the settings window's queue while it is open,
  // else through update.
  virtual void postToSettings(std::function<void()> fn) = 0;
  // Sets a preference and stores it.
  virtual void setPreference(const std::string& key, bool on) = 0;

 protected:
  ~AssistantHost() = default;
};

}  // namespace ostrel::app
