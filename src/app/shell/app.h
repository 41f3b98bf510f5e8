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
#include "app/mail/mail_actions_host.h"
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
#include "app/settings/settings_window.h"
#include "app/reader/reader_host.h"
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
                  public ReaderHost,
                  public AssistantHost,
                  public SidebarFolding,
                  public SettingsAIPage,
                  public ComposerHost,
                  public MailListHost,
                  public MailActionsHost,
                  public SidebarRowsHost,
                  public EngineEventsHost {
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

  // ---- Engine events (engine_events.cpp) ----

  // What the engine events ask of the rest.
  data::MailboxKey shownMailbox() const override { return mailList->currentMailbox(); }
  std::optional<int64_t> readerConversation() override { return column->openConversation(); }
  void dropConversations(const std::set<int64_t>& threads) override;
  bool suggestionsShown() override { return mailList->search.showSuggest.Peek(); }
  void refreshSuggestions() override;
  void resolvePendingThread() override { links->resolveThread(); }
  void openWaitingLinks() override { links->openWaitingLinks(); }
  void reloadContacts() override;
  void reloadAttachments() override;
  void reloadDays() override;
  void reloadExploreStatus() override;

  // ---- Preferences (settings/preferences.cpp) ----

  // What the reader, the assistants and the tests switch.
  void setPref(const std::string& key, bool on);

  // ---- Links (links.cpp); UI thread ----

  // What the mail actions open.
  void showThread(int64_t thread) { links->showThread(thread); }
  // What the list's links ask (MailListHost).
  void composeLink(const std::string& link) override;
  bool sidebarArrived() const override { return events->sidebarLoaded; }
  std::shared_ptr<Composer> blankComposer() override;
  void openNewComposer(std::shared_ptr<Composer> c) override;

  // ---- What the composers ask (app.cpp) ----

  void openAccountDialog() override;
  void showAttachment(mime::Part part) override;
  base::CancelFunc runAssistant(std::string system, std::string prompt, ui::PostFunc post, AIPartial partial,
                                AIDone done) override;
  ai::Config assistantConfig() const override;
  std::set<std::string, std::less<>> ownAddresses() const override;
  const store::Message* selectedListMessage() override;
  void offerUndo(std::shared_ptr<Undoable> record) override;

  // ---- What the sidebar's sections ask (SidebarRowsHost; sidebar_rows.cpp) ----

  void foldableSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                       const ui::Builder& rows) override;
  void mailboxRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
                  ui::Getter<int64_t> count, bool strong, const store::View& v) override;
  ui::Signal<bool> sidebarFold(const std::string& key) override;
  bool showsMailbox(const store::View& v) const override;
  void showMailbox(const store::View& v) override;
  void editFilter(store::Filter f) override;
  void editTag(store::Tag t) override;

  // ---- Search bar (search_bar.cpp); UI thread ----

  // What the mail actions ask of the search bar.
  void searchFrom(const std::string& address) { searchBar->searchFrom(address); }
  // What the list asks (MailListHost).
  void searchField() override { searchBar->build(); }

  // ---- Thread list (thread_list.cpp); UI thread ----

  // What the list asks (MailListHost).
  std::pair<int64_t, int64_t> readerShows() override { return column->shows(); }
  void openInReader(int64_t thread, int64_t only) override { column->openInReader(thread, only); }
  void fillThreadMenu(ui::Menu& menu, const store::ThreadSummary& t) override { mailMenus->threadMenu(menu, t); }
  bool editSelectedDraft() override;
  void senderPicture(const std::string& name, const std::string& email, float size) override {
    images->senderAvatar(name, email, size);
  }
  ui::Element& accountPicture(int64_t accountID, float size) override {
    return images->accountAvatarOf(accountID, size);
  }

  // ---- Selection (selection.cpp); UI thread ----

  // What the selection asks (MailListHost).
  void actOnSelectedRows(int action) override { mailActions->actOnSelection(action); }
  void fillMoveMenu(ui::Menu& menu, const std::vector<int64_t>& threads, int64_t accountID,
                    int64_t currentFolder) override {
    mailMenus->moveMenu(menu, threads, accountID, currentFolder);
  }
  void quickFilterButton() override;
  // ---- What the reader asks of the mail menus ----

  void personMenu(ui::Menu& menu, const std::string& name, const std::string& email) {
    mailMenus->personMenu(menu, name, email);
  }

  // ---- Assistants (assistants/) ----

  // The assistant runs and configuration, for the composer's assistant bar.
  base::CancelFunc askAI(std::string system, std::string prompt, ui::PostFunc post, AIPartial partial,
                         AIDone done);
  // The assistant configuration, a tracked read of the settings.
  ai::Config aiConfigValue() const;
  // From any thread: fn on the settings window's queue while it is open,
  // else through update.
  void updateSettings(std::function<void()> fn);
  // What the assistants ask of the rest, forwarded to the members above.
  void composeReply(ComposeKind kind, std::function<void(const std::shared_ptr<Composer>&)> ready,
                    store::Message message) override;
  void openSettingsPage(const std::string& page) override;
  void postToSettings(std::function<void()> fn) override;
  void setPreference(const std::string& key, bool on) override;
  // What the settings window asks of the assistants.
  void aiPage() override;

  // ---- Expanded conversations (expanded.cpp); UI thread ----

  // What the expanded conversations ask (MailListHost).
  ActionWork messageWork() override { return mailActions->work(); }
  void answerMessage(int kind, const store::Message& m) override { mailActions->replyWith(kind, m); }
  std::function<void()> draftCommand(const store::Message& m) override;

  // ---- What the mail actions and menus ask (MailActionsHost) ----

  ThreadList& conversationList() override { return mailList->list; }
  int searchScope() const override { return mailList->search.scope.Peek(); }
  std::vector<int64_t> selectedConversations() const override { return mailList->selectedThreads(); }
  std::vector<int64_t> selectedMessageRows() const override { return mailList->selectedMessages(); }
  int selectedRowCount() const override { return mailList->selectionCount(); }
  void actOnMessageRows(std::vector<int64_t> ids, int action) override { mailList->actOnMessages(std::move(ids), action); }
  void composeAnswer(ComposeKind kind, const store::Message& m) override { composeReply(kind, nullptr, m); }
  std::function<void()> editDraftOf(const store::Message& m) override { return draftEditor(m); }
  void tagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried) override;
  void writeTo(const std::string& address) override { links->composeTo(address); }
  void searchSender(const std::string& address) override { searchFrom(address); }
  void daysOf(const std::string& address) override;
  void openThread(int64_t thread) override { showThread(thread); }

  // ---- What the reader asks of the rest (ReaderHost); UI thread ----

  int selectedRows() const override { return mailList->selectionCount(); }
  void selectionButtons(bool toolbar) override { mailList->selectionActions(toolbar); }
  void clearSelection() override { mailList->list.selection.Clear(); }
  void actOnThreads(const std::vector<int64_t>& threads, int action) override { mailActions->act(threads, action); }
  void actOnMessageIDs(std::vector<int64_t> ids, int action) override { mailList->actOnMessages(std::move(ids), action); }
  void moveOneMessage(int64_t id, int action) override { mailMenus->moveMessage(id, action); }
  void flagMessage(const std::string& label, const store::Message& m, const std::string& flag, bool on) override {
    mailActions->flagThreads(label, {m.ThreadID}, {m.ID}, store::View{}, flag, on);
  }
  void replyToShown(int kind) override { mailActions->replyToOpen(kind); }
  void replyToMessage(int kind, const store::Message& m) override { mailActions->replyWith(kind, m); }
  std::function<void()> draftEditor(const store::Message& m) override;
  void setThreadTag(std::vector<int64_t> threads, int64_t tagID, bool on) override {
    mailOps->setTag(std::move(threads), tagID, on);
  }
  void switchPref(const std::string& key, bool on) override { setPref(key, on); }
  void assistantMenu() override;
  void selectedRowsPanel() override { mailList->selectionPanel(); }
  void markRead(std::vector<int64_t> ids) override { mailOps->setSeen(std::move(ids), true); }
  float sidePanesWidth() const override { return sidebarWidth.Get() + listWidth.Get(); }
  bool hasContactPanel() const override { return context != nullptr; }
  void showContactPanel() override;
  void accountAvatar(int64_t accountID, float size) override { images->accountAvatarOf(accountID, size); }
  void senderAvatar(const std::string& name, const std::string& email, float size) override {
    images->senderAvatar(name, email, size);
  }
  void fillPersonMenu(ui::Menu& menu, const std::string& name, const std::string& email) override {
    personMenu(menu, name, email);
  }
  void fillRecipientsMenu(ui::Menu& menu, const store::Message& m) override { mailMenus->recipientsMenu(menu, m); }
  bool mainViewHosted() const override { return viewHosted; }
  ui::ContentRulesPtr blockedContentRules() const override;
  void openMailLink(const std::string& url) override { composeLink(url); }
  void translationBanner(int64_t message) override;
  void allowRemoteFrom(std::string sender) override { mailOps->allowRemote(std::move(sender)); }
  void attachmentMenu(ui::Menu& menu, const mime::Part& part) override { mailMenus->partAttachmentMenu(menu, part); }
  void readerToolbar() override;
  void fillCardMenu(ui::Menu& menu, const store::Message& m) override;
  void cardContent(int64_t message) override;
  void summaryCard() override;

  // ---- State (UI thread) ----

  std::shared_ptr<embed::Runtime> embeddingRuntime;
  std::shared_ptr<logos::Finder> logos;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<MainDialogs> mainDialogs;
  // Built with the application object, before the engine can send.
  std::unique_ptr<NewMailNotices> newMail;
  std::unique_ptr<EngineEvents> events;

  ui::Signal<float> sidebarWidth;
  ui::Signal<float> listWidth;

  std::unique_ptr<Assistants> assistants;  // once the reader and the composers are wired
  std::unique_ptr<AccountSetup> accountSetup;
  std::unique_ptr<OperationsWindow> ops;
  std::unique_ptr<SettingsWindow> settings;
  Reader reader;
  std::unique_ptr<ReaderColumn> column;

  std::unique_ptr<Composers> composers;
  std::unique_ptr<Questions> questions;
  std::unique_ptr<Attachments> attachments;
  std::unique_ptr<Bodies> bodies;
  std::unique_ptr<ReaderTools> tools;
  std::unique_ptr<ReaderFeatures> features;
  bool viewHosted = false;  // View built the main content in a host's window
  std::unique_ptr<MessageSources> sources;
  std::unique_ptr<DaysPane> days;
  std::unique_ptr<AttachmentsPane> gallery;
  std::unique_ptr<ExplorePane> explore;
  std::unique_ptr<ContextPane> context;
  std::unique_ptr<ContactsPane> contacts;

  std::unique_ptr<ImageCache> images;
  // The list column, built with the application.
  std::unique_ptr<MailList> mailList;
  std::unique_ptr<Links> links;
  std::unique_ptr<SearchBar> searchBar;
  std::unique_ptr<MailOps> mailOps;
  std::unique_ptr<MailActions> mailActions;
  std::unique_ptr<MailMenus> mailMenus;
  std::unique_ptr<FolderDialogs> folderDialogs;
  std::unique_ptr<SidebarRows> sidebarSections;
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
  // The new account's sidebar section, closed (asked by account setup).
  void foldNewAccount(int64_t accountID) override;
  // The application's signals are Qt's for the process; this App must leave them first.
  std::function<void()> stopAppSignals_;
};

}  // namespace ostrel::app
