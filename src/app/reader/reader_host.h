// What the reader asks of the rest of the application: the selection and
// its actions on conversations and messages, replies, tags, preferences and
// the assistant's menu. The application implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class ReaderHost {
 public:
  // Selected conversation rows plus selected message rows; tracked.
  virtual int selectedRows() const = 0;
  // The selection's buttons (tool buttons when toolbar).
  virtual void selectionButtons(bool toolbar) = 0;
  // No row selected.
  virtual void clearSelection() = 0;
  // An action code on conversations, or on single messages and their copies.
  virtual void actOnThreads(const std::vector<int64_t>& threads, int action) = 0;
  virtual void actOnMessageIDs(std::vector<int64_t> ids, int action) = 0;
  // Archive, trash or junk of one message, with the move's notice.
  virtual void moveOneMessage(int64_t id, int action) = 0;
  // Sets or clears a flag of one message, undoable under label.
  virtual void flagMessage(const std::string& label, const store::Message& m, const std::string& flag, bool on) = 0;
  // Reply (1), reply to all (2) or forward (3) of the open message, or of m.
  virtual void replyToShown(int kind) = 0;
  virtual void replyToMessage(int kind, const store::Message& m) = 0;
  // Opens m in the composer when it is a draft; empty for any other.
  virtual std::function<void()> draftEditor(const store::Message& m) = 0;
  // Sets or removes a tag on conversations.
  virtual void setThreadTag(std::vector<int64_t> threads, int64_t tagID, bool on) = 0;
  virtual void switchPref(const std::string& key, bool on) = 0;
  // The assistant's button and menu in the reader's toolbar.
  virtual void assistantMenu() = 0;
  // Whether the window leaves the reader room to read beside the context
  // panel; reactive. While a view is built.
  virtual ui::Getter<bool> readerContextFits() = 0;

 protected:
  ~ReaderHost() = default;
};

}  // namespace ostrel::app
