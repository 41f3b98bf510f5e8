// The main window's menu bar: the commands its items run, the items bound to
// them, and the state its message and selection items are enabled by.
#pragma once

#include <cstdint>
#include <functional>

#include "app/shell/views/menu.h"

namespace ostrel::app {

class Assistants;
class Composers;
class ContextPane;
class MailActions;
class MailList;
class MailOps;
class OperationsWindow;
class ReaderFeatures;
class ReaderTools;
class Services;
class SettingsWindow;
struct Reader;

// What the menu's enabled state depends on.
struct MenuState {
  bool mail = false;   // the main window shows the mail section
  int count = 0;       // selected rows, conversations and messages
  int64_t thread = 0;  // the conversation open in the reader; 0: none
  bool operator==(const MenuState&) const = default;
};

// The two groups' wanted state: the message items while mail shows one
// open conversation with at most one row selected, the selection items
// while mail shows a selection.
struct MenuEnabled {
  bool message = false;
  bool selection = false;
  bool operator==(const MenuEnabled&) const = default;
};
MenuEnabled menuEnabled(const MenuState& s);

// The features the commands run, all built before the menu.
struct MenuFeatures {
  Reader& reader;
  MailList& mailList;
  MailActions& mailActions;
  MailOps& mailOps;
  Composers& composers;
  ReaderFeatures& readerFeatures;
  ReaderTools& readerTools;
  SettingsWindow& settings;
  OperationsWindow& operations;
  Assistants& assistants;
  ContextPane& context;
};

// The program's window-wide commands, as the menu bar, the platform and the
// start-up run them.
class MenuCommands {
 public:
  MenuCommands(Services& s, MenuFeatures f);

  // The menu's items bound to the commands below, with the updater's item
  // when there is an updater.
  render::ApplicationMenu Menu();
  // Installs Menu as w's menu bar and applies the enabled state. Once.
  ui::MenuBar& installMenuBar(ui::Window& w);
  // Applies the enabled state again whenever the section, the selection's
  // size or the open conversation changes; while the main window's content
  // is built.
  void watchMenu();

  // The commands; from any thread: each posts its work to the UI thread,
  // SyncNow starts a sync of every account.
  void NewMessage();
  void SyncNow();
  void Reply();
  void ReplyAll();
  void Forward();
  void Archive();
  void Delete();
  void Junk();
  void ToggleRead();
  // Stars when a selected conversation is unstarred or a selected message
  // unflagged, else unstars.
  void ToggleStar();
  void PrintMessage();
  void ViewSource();
  // +10, -10, 0 (back to 100 %); nothing while no conversation is open.
  void ZoomMessage(int step);
  void Search();
  // The mail section with the shortcut help open.
  void OpenShortcutHelp();
  void OpenSettings();
  void OpenOperations();
  // Quits with quitting set first, so that a composer that is sending
  // closes too; cleared again when the quit does not happen.
  void Quit();

 private:
  // Sets the two groups from the section, the selection and the reader;
  // nothing before the menu bar is installed.
  void refresh();

  Services& s_;
  MenuFeatures f_;
  // The installed bar's enabler; empty until installMenuBar.
  std::function<int(bool message, bool selection)> enable_;
};

}  // namespace ostrel::app
