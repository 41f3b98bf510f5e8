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

class AccountSetup;
class Composers;
class MailActions;
class MailOps;
class Services;

class MainDialogs {
 public:
  // The account dialog is account setup's; filters, tags and the outbox's
  // commands are stored by the mail operations; an outbox entry, and a send
  // undone, go back to a composer through the composers; the undo bar's
  // other records are undone by the mail actions.
  MainDialogs(Services& s, AccountSetup& accounts, MailOps& ops, Composers& composers, MailActions& actions);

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
  AccountSetup& accounts_;
  MailOps& ops_;
  Composers& composers_;
  MailActions& actions_;
};

}  // namespace ostrel::app
