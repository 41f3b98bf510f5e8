// The application object: builds and owns the store, the sync engine, the
// reactive state and the main window; starts them in order and takes them
// down in a fixed order with bounded waits. Every reactive value, window and
// view lives on the UI thread; work crosses to it through update.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/mail/actions.h"
#include "app/assistants/assistant.h"
#include "app/assistants/assistant_host.h"
#include "app/accounts/avatars.h"
#include "app/reader/bodies.h"
#include "app/common/background.h"
#include "app/composer/composer_host.h"
#include "app/accounts/credentials.h"
#include "app/accounts/account_details.h"
#include "app/accounts/account_form.h"
#include "app/accounts/account_setup.h"
#include "app/data/mail.h"
#include "app/data/settings.h"
#include "app/shell/dialogs.h"
#include "app/shell/links.h"
#include "app/shell/engine_events.h"
#include "app/shell/main_dialogs.h"
#include "app/mail/folder_dialogs.h"
#include "app/mail/mail_menus_host.h"
#include "app/mail/mail_menus.h"
#include "app/mail/mail_ops.h"
#include "app/common/latest.h"
#include "app/common/services.h"
#include "app/shell/main_window.h"
#include "app/model/composer.h"
#include "app/model/outbox.h"
#include "app/common/prefs.h"
#include "app/common/queries.h"
#include "app/reader/reader.h"
#include "app/shell/views/menu.h"
#include "app/mail/views/sidebar.h"
#include "app/settings/operations_window.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_list_host.h"
#include "app/mail/sidebar_rows_host.h"
#include "app/settings/settings_window.h"
#include "app/common/state.h"
#include "app/settings/updates_state.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/engine.h"
#include "mime/build.h"
#include "platform/dialogs.h"
#include "platform/login.h"
#include "platform/notifications.h"
#include "platform/passwords.h"
#include "platform/updater.h"
#include "store/records.h"
#include "store/records_extra.h"
#include "ui/controls/windows.h"
#include "ui/core/content_rules.h"
#include "ui/core/reactive.h"
#include "ui/menu.h"
#include "accounts/accounts.h"
#include "embed/models.h"
#include "engine/timings.h"
#include "oauth/signin.h"

namespace ostrel::embed {
class Runtime;
}
namespace ostrel::logos {
class Finder;
}
namespace ostrel::mime {
class List;
}

namespace ostrel::app {

class Assistants;
class Composers;
struct Composer;
class MessageSources;
class Questions;
class Attachments;
class ReaderFeatures;
class ReaderTools;
class AttachmentsPane;
class ContactsPane;
class ContextPane;
class DaysPane;
class ExplorePane;
class SidebarRows;
class MainDialogs;
class NewMailNotices;
class Preferences;
class MenuCommands;
class Shortcuts;
enum class ComposeKind;

class App final : public Services,
                  public AssistantHost,
                  public SidebarFolding,
                  public SettingsAIPage,
                  public ComposerHost,
                  public MailListHost,
                  public MailMenusHost,
                  public SidebarRowsHost {
 public:
  // Builds everything the application owns; only opening the store can
  // fail, and then nothing else is built. Creates no folder.
  static base::Result<std::unique_ptr<App>> New(Options opts);
  // Closes when Close was not called; deletes the window (and its web
  // views) before anything they use.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Creates the main window (hidden when "startHidden" is on and this
  // launch was made at login), then Start. Once, on the platform's ready.
  base::Status Open();
  // What Open does after making its window: posts the tracker load, starts
  // the background refreshes and the engine; the engine's error is returned.
  base::Status Start();
  // The main content, for a host that made its own window: call it while
  // that window builds; the functions queued so far are posted then.
  void View();
  // Shutdown, once: assistant work, the background context, the timers, the
  // engine (3 s), the counted background work (3 s), the store.
  void Close();
  // Shows the main window (through update); nothing while there is none.
  void Show();
  // From any thread: a "mailto:" link, opened in a new composer with the
  // main window shown and raised; links that come before the first sidebar
  // data wait for it and then open in arrival order (links.cpp).
  void OpenMailto(const std::string& url);

  // What the tests switch, as the settings do.
  void setPref(const std::string& key, bool on);

  // ---- The links that go against the order of building ----
  // Each feature takes the features built before it; what one asks of a
  // feature built after it goes through these host functions, one forward
  // each (app.cpp builds them in order).

  // The composers (ComposerHost) ask the list and the mail actions.
  const store::Message* selectedListMessage() override { return mailList->selectedMessage(); }
  void offerUndo(std::shared_ptr<Undoable> record) override { mailActions->offerUndo(std::move(record)); }

  // The assistants (AssistantHost) ask the composers; the settings window
  // (SettingsAIPage) asks the assistants.
  void composeReply(ComposeKind kind, std::function<void(const std::shared_ptr<Composer>&)> ready,
                    store::Message message) override;
  void aiPage() override;

  // The list (MailListHost) asks the search bar, the reader column, the
  // mail actions and menus, and the quick filter's button.
  void searchField() override { searchBar->build(); }
  std::pair<int64_t, int64_t> readerShows() override { return column->shows(); }
  void openInReader(int64_t thread, int64_t only) override { column->openInReader(thread, only); }
  void fillThreadMenu(ui::Menu& menu, const store::ThreadSummary& t) override { mailMenus->threadMenu(menu, t); }
  void actOnSelectedRows(int action) override { mailActions->actOnSelection(action); }
  void fillMoveMenu(ui::Menu& menu, const std::vector<int64_t>& threads, int64_t accountID,
                    int64_t currentFolder) override {
    mailMenus->moveMenu(menu, threads, accountID, currentFolder);
  }
  void quickFilterButton() override;
  ActionWork messageWork() override { return mailActions->work(); }

  // The mail menus (MailMenusHost) ask the reader tools and "Por día".
  void tagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried) override;
  void daysOf(const std::string& address) override;

  // The sidebar's sections (SidebarRowsHost) and account setup
  // (SidebarFolding) ask the main window, built last.
  void foldableSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                       const ui::Builder& rows) override;
  void mailboxRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
                  ui::Getter<int64_t> count, bool strong, const store::View& v) override;
  ui::Signal<bool> sidebarFold(const std::string& key) override;
  bool showsMailbox(const store::View& v) const override;
  void showMailbox(const store::View& v) override;
  void foldNewAccount(int64_t accountID) override;

  // ---- The features, in the order they are built (UI thread) ----
  // Each is built after the ones it takes, so the members go in reverse:
  // a feature always goes before what it uses.

  // Built with the application object, before the engine can send.
  std::unique_ptr<NewMailNotices> newMail;
  std::shared_ptr<logos::Finder> logos;
  std::unique_ptr<ImageCache> images;
  ui::Signal<float> sidebarWidth;
  ui::Signal<float> listWidth;
  std::unique_ptr<Preferences> preferences;
  std::shared_ptr<embed::Runtime> embeddingRuntime;
  Reader reader;
  std::unique_ptr<MessageSources> sources;
  std::unique_ptr<Questions> questions;
  std::unique_ptr<Attachments> attachments;
  std::unique_ptr<ReaderFeatures> features;
  std::unique_ptr<MailOps> mailOps;
  std::unique_ptr<AccountSetup> accountSetup;
  std::unique_ptr<OperationsWindow> ops;
  std::unique_ptr<SettingsWindow> settings;
  std::unique_ptr<Assistants> assistants;
  std::unique_ptr<Composers> composers;
  // The list column, built with the composers it opens drafts in.
  std::unique_ptr<MailList> mailList;
  std::unique_ptr<Links> links;
  std::unique_ptr<MailActions> mailActions;
  std::unique_ptr<MainDialogs> mainDialogs;
  std::unique_ptr<SearchBar> searchBar;
  std::unique_ptr<MailMenus> mailMenus;
  std::unique_ptr<FolderDialogs> folderDialogs;
  std::unique_ptr<SidebarRows> sidebarSections;
  std::unique_ptr<DaysPane> days;
  std::unique_ptr<AttachmentsPane> gallery;
  std::unique_ptr<ExplorePane> explore;
  std::unique_ptr<ContextPane> context;
  std::unique_ptr<ContactsPane> contacts;
  std::unique_ptr<Bodies> bodies;
  std::unique_ptr<ReaderTools> tools;
  std::unique_ptr<ReaderColumn> column;
  // Built after every feature the events reach; the engine's sink reaches
  // them from then on.
  std::unique_ptr<EngineEvents> events;
  // The window-wide commands: they run most features.
  std::unique_ptr<MenuCommands> menuCommands;
  // Built last, once every feature its views hold exists.
  std::unique_ptr<Shortcuts> shortcuts;
  std::unique_ptr<MainWindow> mainWindow;

 private:
  App(Options o, std::shared_ptr<store::Store> store, const data::Settings& settings);
  void buildMainView();
  void waitBackground();

  bool closed_ = false;
  bool launchedAtLogin_ = false;
  ui::Scope viewScope_;
  std::function<void()> stopEvents_;
  // The application's signals are Qt's for the process; this App must leave them first.
  std::function<void()> stopAppSignals_;
};

}  // namespace ostrel::app
