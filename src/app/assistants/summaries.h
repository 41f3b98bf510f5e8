// The conversation summary card: its state, which follows the conversation
// open in the reader, the run that writes it, and the key a summary is
// stored under.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class Services;
class AssistantRunner;
struct Reader;

class SummaryCard {
 public:
  // Makes the card's state follow the open conversation until stopFollowing.
  SummaryCard(Services& s, AssistantRunner& runner, Reader& reader);

  // The menu command: summarize, through update.
  void Summarize();
  // Starts a summary of the open conversation, unless one runs, nothing is
  // open or the assistants are off. Every caller passes true.
  void summarize(bool force);
  // The open conversation's summary key; empty while the assistants are off
  // or no conversation with messages is open. Tracked.
  std::string openKey() const;
  // Shows the stored summary of key when it comes, unless the card moved on
  // or holds a text already; a failed read is asked again after its back-off.
  void request(const std::string& key);
  // The card above the conversation, while the assistants are on; the
  // reader builds it.
  void card();
  // Ends the watch of the open conversation; at shutdown.
  void stopFollowing() { follow_.Dispose(); }
  // Cancels a run under way and starts over, empty, for key. UI thread.
  void reset(const std::string& key);

  std::string key;  // summary key of the conversation the state belongs to
  ui::Signal<store::Summary> sum{store::Summary{}};
  ui::Signal<bool> shown{false};
  ui::Signal<bool> running{false};
  ui::Signal<std::string> err{std::string()};
  // Stops the run under way, its preparation and its assistant alike.
  base::CancelFunc cancel;

 private:
  // Starts the card over when the open key changed, and asks for the key's
  // stored summary.
  void followOpen();
  // A run's answer: dropped unless run and key are still the card's.
  void done(const std::string& key, uint64_t run, const std::string& agent, const base::Result<std::string>& r);

  Services& s_;
  AssistantRunner& runner_;
  Reader& reader_;
  // Counts the runs started, so that a run stopped while its messages were
  // read and followed by a new one for the same key stays out of it.
  uint64_t run_ = 0;
  // Where the watch of the open conversation's key lives: for the
  // application's life, not the card's, since the reader drops the card
  // with the conversation it belongs to and the state must still see the
  // conversation close.
  ui::Scope follow_;
};

// The key a conversation's summary is stored under: the Message-ID of its
// latest message, else "id:" and that message's store ID.
std::string summaryKey(const store::Message& latest);

}  // namespace ostrel::app
