// The composer's assistant bar: its state on the composer.
#pragma once

#include <string>
#include <string_view>

#include "ui/core/reactive.h"

namespace ostrel::app {

// Only the switch that shows the bar for now; the bar itself fills in the rest.
struct composerAI {
  ui::Signal<bool> open{false};
};

// The configured assistant's name, with " · " and the model when one is set.
std::string agentLabel(std::string_view kind, std::string_view model);

}  // namespace ostrel::app
