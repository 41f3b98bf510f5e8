// The main window's content: the sidebar (its rows' frame, the sync
// indicator and the footer), the section shown beside it, and the icon set
// the views draw with. The sidebar's fold state and the launcher's badge
// belong here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/common/icons.h"
#include "app/common/section.h"
#include "ui/core/reactive.h"

namespace ostrel::platform {
class Badge;
}
namespace ostrel::store {
struct View;
}
namespace ostrel::render {
struct SyncState;
}
namespace ostrel::ui {
class Svg;
}

namespace ostrel::app {

class AccountSetup;
class AttachmentsPane;
class Composers;
class ContactsPane;
class ContextPane;
class DaysPane;
class EngineEvents;
class ExplorePane;
class FolderDialogs;
class MailList;
class MailMenus;
class MailOps;
class MainDialogs;
class MenuCommands;
class OperationsWindow;
class ReaderColumn;
class Services;
class SettingsWindow;
class Shortcuts;
class SidebarRows;

// The icons, loaded once on first use (UI thread).
const Icons& appIcons();

// The features whose views the window holds; all built before it.
struct MainWindowParts {
  MailList& list;
  SidebarRows& sidebarRows;
  ReaderColumn& reader;
  ContextPane& context;
  ContactsPane& contacts;
  AttachmentsPane& gallery;
  DaysPane& days;
  ExplorePane& explore;
  MainDialogs& dialogs;
  FolderDialogs& folderDialogs;
  MailMenus& menus;
  MailOps& ops;
  EngineEvents& events;
  AccountSetup& accountSetup;
  OperationsWindow& operations;
  SettingsWindow& settings;
  Composers& composers;
  Shortcuts& shortcuts;
  MenuCommands& menu;  // its enabled state follows the window
};

class MainWindow {
 public:
  // The pane widths are the application's: they are kept across starts and
  // read by the panes. badge is the platform's, or none until the window
  // exists (then the system's).
  MainWindow(Services& s, MainWindowParts parts, ui::Signal<float>& sidebarWidth, ui::Signal<float>& listWidth,
             std::shared_ptr<platform::Badge> badge);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window's content: the sidebar and the section shown.
  void build();
  // The sidebar inside its error boundary ("Reintentar" reloads it).
  void sidebar();
  // The empty state without accounts, else the sidebar's sections.
  void sidebarRows();
  // A foldable section whose open state is folds[key] (false when new).
  void sidebarSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                      const ui::Builder& rows);
  // A row standing for v: highlighted while isView(v), a click shows it; a
  // menu "Marcar todo como leído" except for drafts and sent.
  void viewRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
               ui::Getter<int64_t> count, bool strong, const store::View& v);
  // The mail section shows v (the search text is not compared); tracked.
  bool isView(const store::View& v) const;
  // The mail section with v (through the list's setView).
  void showView(const store::View& v);
  // Syncing when an account connects or syncs; the last failing account's
  // "address: error" in account order.
  render::SyncState syncState() const;
  void syncIndicator();
  // Contacts, "Por día", explore, attachments and settings.
  void sidebarFooter();
  // The fold state of a sidebar section, made closed when new.
  ui::Signal<bool> fold(const std::string& key);
  // The new account's sidebar section, closed.
  void foldNewAccount(int64_t accountID);

  // Open state of the sidebar's sections by key; the four groups start open.
  std::map<std::string, ui::Signal<bool>> folds;
  std::shared_ptr<platform::Badge> badge;

 private:
  Services& s_;
  MainWindowParts parts_;
  ui::Signal<float>& sidebarWidth_;
  ui::Signal<float>& listWidth_;
};

}  // namespace ostrel::app
