// What the composers ask of the mail features, which are built after them
// and the application wires: the listed message a draft is opened from, and
// the undo bar's offer of a send's undo.
#pragma once

#include <memory>

#include "store/records.h"

namespace ostrel::app {

struct Undoable;

class ComposerHost {
 public:
  // The listed message the mail selection leads to: the selected
  // conversation's latest, or its selected message; null when none.
  virtual const store::Message* selectedListMessage() = 0;
  // Offers the undo of a send in the undo bar.
  virtual void offerUndo(std::shared_ptr<Undoable> record) = 0;

 protected:
  ~ComposerHost() = default;
};

}  // namespace ostrel::app
