// The conversation summary card: its state, which follows the conversation
// open in the reader, and the key a summary is stored under.
#pragma once

#include <string>

#include "base/context.h"
#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

struct summaryState {
  std::string key;  // summary key of the conversation the state belongs to
  ui::Signal<store::Summary> sum;
  ui::Signal<bool> shown;
  ui::Signal<bool> running;
  ui::Signal<std::string> err;
  // Stops the run under way, its preparation and its assistant alike.
  base::CancelFunc cancel;
  // Counts the runs started, so that a run stopped while its messages were
  // read and followed by a new one for the same key stays out of it.
  uint64_t run = 0;
  // Where the watch of the open conversation's key lives.
  ui::Scope follow;

  // Cancels a run under way and starts over, empty, for key. UI thread.
  void reset(const std::string& key);
};

// The key a conversation's summary is stored under: the Message-ID of its
// latest message, else "id:" and that message's store ID.
std::string summaryKey(const store::Message& latest);

}  // namespace ostrel::app
