// What the composers ask of the mail list, which the application wires:
// the listed message a draft is opened from.
#pragma once

#include "store/records.h"

namespace ostrel::app {

class ComposerHost {
 public:
  // The listed message the mail selection leads to: the selected
  // conversation's latest, or its selected message; null when none.
  virtual const store::Message* selectedListMessage() = 0;

 protected:
  ~ComposerHost() = default;
};

}  // namespace ostrel::app
