// The main window's dialog layer as a feature: the undo bars it shows for
// the dialogs record, the short notices, the account modals' place, and the
// filter, tag and outbox dialogs with their actions. UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "store/records.h"

namespace ostrel::ui {
class Element;
}

namespace ostrel::app {

class Services;

// What the dialog layer asks of the rest of the application.
class MainDialogsHost {
 public:
  // The account dialog and its removal confirmation, in the view being built.
  virtual void accountModals() = 0;
  // Stores a filter or a tag from its dialog (ID 0: a new one).
  virtual void storeFilter(store::Filter f) = 0;
  virtual void storeTag(store::Tag t) = 0;
  // The outbox entry's commands, given the entry's current status.
  virtual void retryOutboxEntry(int64_t id, std::string status) = 0;
  virtual void sendOutboxEntry(int64_t id) = 0;
  virtual void cancelOutboxEntry(int64_t id, std::string status) = 0;
  // A composer's entry back to the drafts, or open again in a composer.
  virtual void outboxEntryToDrafts(int64_t id, std::string status) = 0;
  virtual void editOutboxEntry(int64_t id, std::string status) = 0;

 protected:
  ~MainDialogsHost() = default;
};

class MainDialogs {
 public:
  MainDialogs(Services& s, MainDialogsHost& host);

  // The layer: the undo bars, the account modals (while not in the settings
  // window), the filter, tag and outbox dialogs. Once, while the main
  // window's content is built, inside its notices.
  void build();
  // A notice titled text in the window being built, else the main window
  // (logged while there is none); the same text twice is one notice.
  void showToast(const std::string& text);
  // Opens the filter dialog on a copy of f (ID 0: a new filter).
  void openFilter(store::Filter f);
  // Opens the tag dialog on t (ID 0: a new tag).
  void openTag(store::Tag t);
  // An outbox row's action (0 retry, 1 send now, 2 cancel, 3 edit) with the
  // entry's current status; nothing for an entry no longer listed.
  void outboxAction(int64_t id, uint8_t action);

 private:
  // The dialogs' contents, built into their panel while their flags are true.
  void filterDialog(ui::Element& dialog);
  void tagDialog(ui::Element& dialog);
  void outboxDialog(ui::Element& dialog);

  Services& s_;
  MainDialogsHost& host_;
};

}  // namespace ostrel::app
