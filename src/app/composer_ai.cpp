// The composer's assistant bar.
#include "app/composer_ai.h"

#include "ai/kind.h"

namespace ostrel::app {

std::string agentLabel(std::string_view kind, std::string_view model) {
  std::string out = ai::Name(kind);
  if (!model.empty()) out += " · " + std::string(model);
  return out;
}

}  // namespace ostrel::app
