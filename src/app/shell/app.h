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
#include "app/panes/panes_host.h"
#include "app/shell/dialogs.h"
#include "app/shell/engine_events.h"
#include "app/shell/main_dialogs.h"
#include "app/mail/folder_dialogs.h"
#include "app/common/latest.h"
#include "app/common/services.h"
#include "app/shell/main_window.h"
#include "app/model/composer.h"
#include "app/model/outbox.h"
#include "app/common/prefs.h"
#include "app/common/queries.h"
#include "app/reader/reader.h"
#include "app/shell/menu_bar.h"
#include "app/shell/views/menu.h"
#include "app/mail/views/sidebar.h"
#include "app/settings/operations_window.h"
#include "app/mail/search_bar.h"
#include "app/mail/selection.h"
#include "app/settings/settings_window.h"
#include "app/reader/reader_host.h"
#include "app/common/state.h"
#include "app/mail/thread_list.h"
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
class MainDialogs;
class NewMailNotices;
class Preferences;
enum class ComposeKind;

class App final : public Services,
                  public ReaderHost,
                  public AssistantHost,
                  public AccountSetupHost,
                  public SenderOwners,
                  public SettingsHost,
                  public OperationsHost,
                  public ComposerHost,
                  public PanesHost,
                  public EngineEventsHost,
                  public MainDialogsHost {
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

  // Forwarded to the engine events, for callers elsewhere.
  void applySidebar(const data::Sidebar& s) { events->applySidebar(s); }
  // What the engine events ask of the rest.
  data::MailboxKey shownMailbox() const override { return currentMailbox(); }
  std::optional<int64_t> readerConversation() override {
    return seams.openConversation ? seams.openConversation() : std::nullopt;
  }
  void dropConversations(const std::set<int64_t>& threads) override {
    if (seams.invalidateConversations) seams.invalidateConversations(threads);
  }
  bool suggestionsShown() override { return seams.suggestionsShown && seams.suggestionsShown(); }
  void refreshSuggestions() override {
    if (seams.refreshSuggestions) seams.refreshSuggestions();
  }
  void resolvePendingThread() override {
    if (seams.resolveThread) seams.resolveThread();
  }
  void openWaitingLinks() override;
  void reloadContacts() override {
    if (seams.reloadContacts) seams.reloadContacts();
  }
  void reloadAttachments() override {
    if (seams.reloadAttachments) seams.reloadAttachments();
  }
  void reloadDays() override;
  void reloadExploreStatus() override;

  // ---- New-mail notifications (notify_new.cpp) ----

  void showNotification(std::string title, std::string subtitle, std::string body, std::function<void()> onClick,
                        std::function<void(base::Status)> done = {}) override;

  // ---- Preferences (settings/preferences.cpp) ----

  // What the settings, the panes and the tests switch.
  void setPref(const std::string& key, bool on) override;

  // ---- Small mail operations (mail_ops.cpp); UI thread ----

  // Hands the engine the bodies to read ahead next (latest wins).
  void prefetchMessages(std::vector<store::Message> messages);
  void setSeen(std::vector<int64_t> ids, bool value);
  // 0: every account.
  void syncMail(int64_t accountID);
  bool notifyAccountsDisabled(int64_t accountID) const;
  void retryOutbox(int64_t id, std::string status);
  void sendOutbox(int64_t id);
  void cancelOutbox(int64_t id, std::string status);
  void removeAccount(int64_t accountID);
  void saveFilter(store::Filter filter);
  void deleteFilter(int64_t id);
  void saveTag(store::Tag tag);
  void deleteTag(int64_t id);
  void setTag(std::vector<int64_t> threads, int64_t tagID, bool on);
  void allowRemote(std::string sender);

  // ---- Dialogs and notices of the main window (main_dialogs.cpp); UI thread ----

  // Forwarded to the dialog layer, for the sidebar's rows.
  void openFilter(store::Filter f);
  void openTag(store::Tag t);
  // What the dialog layer asks of the rest.
  void accountModals() override;
  void storeFilter(store::Filter f) override { saveFilter(std::move(f)); }
  void storeTag(store::Tag t) override { saveTag(std::move(t)); }
  void retryOutboxEntry(int64_t id, std::string status) override { retryOutbox(id, std::move(status)); }
  void sendOutboxEntry(int64_t id) override { sendOutbox(id); }
  void cancelOutboxEntry(int64_t id, std::string status) override { cancelOutbox(id, std::move(status)); }
  void outboxEntryToDrafts(int64_t id, std::string status) override;
  void editOutboxEntry(int64_t id, std::string status) override;

  // ---- Links (links.cpp); UI thread ----

  // Points the link seams (composeTo, the thread lookups) here. Once, from
  // the constructor.
  void installLinks();
  // A new composer filled from a "mailto:" link (or a bare address): its
  // addresses, subject and plain body; the Cc and Bcc fields shown when
  // either has one. A link with nothing usable opens an empty composer.
  void composeTo(const std::string& link);
  // The mail section with the conversation selected, open in the reader and
  // its row centred; when the list does not hold it, the list switches to
  // the inbox (one of its messages is there) or its last message's folder,
  // with the search cleared, once the conversation is known.
  void showThread(int64_t thread);
  // Asks for the conversation the list waits to show (list.locate), if
  // any, and switches the view unless the user moved on meanwhile.
  void resolveThread();
  // The conversation is the whole selection and the lead, open in the reader.
  void selectThread(int64_t thread);
  // The thread's row becomes the lead row, centred in view; nothing when the
  // list does not hold it.
  void revealRow(int64_t thread);

  // ---- What the composers ask (app.cpp) ----

  void openAccountDialog() override;
  void showAttachment(mime::Part part) override;
  base::CancelFunc runAssistant(std::string system, std::string prompt, ui::PostFunc post, AIPartial partial,
                                AIDone done) override;
  ai::Config assistantConfig() const override;
  std::set<std::string, std::less<>> ownAddresses() const override;
  const store::Message* selectedListMessage() override;
  void offerUndo(std::shared_ptr<Undoable> record) override;

  // ---- Main window (main_window.cpp); UI thread ----

  // The window's content: the sidebar and the section shown.
  void build();
  // The sidebar inside its error boundary ("Reintentar" reloads it).
  void sidebar();
  // The empty state without accounts, else the mounted section rows.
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
  // The mail section with v (through setView).
  void showView(const store::View& v);
  // Syncing when an account connects or syncs; the last failing account's
  // "address: error" in account order.
  render::SyncState syncState() const;
  void syncIndicator();
  // Contacts, "Por día", explore, attachments and settings.
  void sidebarFooter();

  // ---- Sidebar sections and rows (sidebar_rows.cpp); UI thread ----

  // Mounts the four sections in the sidebar. Once, from the constructor.
  void installSidebarRows();
  void favoriteRows();
  void inboxRows();
  void filterRows();
  void tagRows();
  // The account's row and, while unfolded, its folder rows.
  void accountRows(int64_t accountID);
  void folderRow(const store::Folder& f);
  // A tag not yet saved with the next palette colour.
  store::Tag newTag() const;

  // ---- Folder menu and dialogs (folder_dialogs.cpp); UI thread ----

  // Mounts the folder dialog and its alert. Once, from the constructor.
  void installFolderDialogs();
  // The folder row's context menu.
  void folderMenu(ui::Menu& m, const store::Folder& f);
  void folderModals();

  // ---- Search bar (search_bar.cpp); UI thread ----

  // Mounts the search bar above the list and wires the suggestions' refresh.
  // Once, from the constructor.
  void installSearchBar();
  void searchBar();
  // After every edit: the popover closes and the text is committed 120 ms
  // after the last edit.
  void searchChanged();
  // Enter: committed at once.
  void searchSubmitted();
  // The trimmed field text becomes the view's query.
  void commitSearch();
  // The mail section searching all mail from the address.
  void searchFrom(const std::string& address);
  // Called once per build of the popover: loads the senders for the text
  // that rested, keeps showSuggest, and gives the loaded senders.
  ui::Getter<std::vector<model::Sender>> searchSuggestions();

  // ---- Thread list (thread_list.cpp); UI thread ----

  // The key of the list's page: the view with the filtered search text, all
  // mail while searching with scope 1; tracked.
  data::MailboxKey currentMailbox() const;
  // Switches the list to v, keeping the current search text (dropped, with
  // the field, while searching all mail); top, no selection, limit 1000.
  void setView(store::View v);
  // Reloads the current page and every excerpt.
  void loadThreads();
  // Loads the shown page again: its first screen, count and whole page.
  void reloadPage();
  // Makes a loaded page the list's page.
  void commitMailbox(PagePtr page);
  // The list toolbar's title.
  std::string viewTitle() const;
  // The list column: toolbar, search bar and results.
  void listView();
  // The virtual list over the page memo; only while a view is built.
  void threadList(ui::Getter<PagePtr> page, ui::Getter<bool> loading);
  // The list from reports that its end is near: 1000 more when its page
  // is the current key's and came back full.
  void listNearEnd(const ThreadList::Element* from);
  void foldGroup(const std::string& label);
  // Drops the excerpt batch in flight.
  void cancelMatches();
  // Asks for the excerpts of the shown thread rows (ids ascending) that
  // have none yet, with the next few rows', in one batch; a batch in flight
  // that holds the shown rows goes on.
  void loadShownMatches(const std::string& query, const std::vector<int64_t>& ids);
  void requestMatches(std::shared_ptr<const FragmentBatch> batch);
  // Scrolls the shown list to its first row.
  void scrollListTop();

  // ---- Selection (selection.cpp); UI thread ----

  // The conversations of the selected thread rows.
  std::vector<int64_t> selectedThreads() const;
  // What the selection designates for the reader.
  SelectedTarget selectedTarget() const;
  // Opens the selection when (section, thread, only) changes.
  void watchSelection();
  // Opens what the selection designates, unless the reader shows it.
  void openSelected();
  // Reads ahead the latest messages at +1, +2, +3, -1, +4, +5 around thread.
  void fetchAhead(int64_t thread);
  // Those messages, in that order; none when thread is not listed.
  std::optional<std::vector<store::Message>> aheadOf(int64_t thread) const;
  void listToolbar();
  // The summary of the selection (tracked).
  SelectionState selection() const;
  // "2 conversaciones y 1 mensaje".
  std::string selectionText() const;
  // The reader pane's content for a multiple selection.
  void selectionPanel();
  // The selection's buttons (tool buttons when toolbar).
  void selectionActions(bool toolbar);
  void selectionActionsFor(bool toolbar, ui::Getter<SelectionState> state);
  // ---- Menus of mail items (mail_menus.cpp); UI thread ----

  // Points the list's, the selection panel's and the sidebar's menu seams here. Once, from New.
  void installMenus();
  // A conversation row's menu: it acts on the selected conversations when
  // the clicked one is among them, else on it alone; read and star follow
  // the clicked one. "Mover a" is disabled when they span two accounts.
  void threadMenu(ui::Menu& menu, const store::ThreadSummary& t);
  // The account's folders in stored order, less those that cannot be
  // selected, the current one and "important"; labelled by role name.
  void moveMenu(ui::Menu& menu, const std::vector<int64_t>& threads, int64_t accountID, int64_t currentFolder);
  // "Escribir mensaje", "Ver sus correos", "Ver por día" and the copy, for email.
  void personMenu(ui::Menu& menu, const std::string& name, const std::string& email);
  // One message: open, replies, read and star, archive, junk, delete.
  void messageMenu(ui::Menu& menu, const store::Message& m);
  // Sets flag to !current on the one message, undoable without a notice.
  void toggleMessageFlag(int64_t id, const std::string& flag, bool current, const std::string& label);
  // Archive, trash or junk of one message ("Mover"), with the move's notice.
  void moveMessage(int64_t id, int action);
  void threadRefMenu(ui::Menu& menu, int64_t thread, const std::string& subject);
  void storedAttachmentMenu(ui::Menu& menu, const store::AttachmentInfo& a);
  // "Guardar adjunto": the bytes from the view data, then the save dialog.
  void saveStoredAttachment(store::AttachmentInfo a);
  // An attachment of the open message: open and save, no "Mostrar el mensaje".
  void partAttachmentMenu(ui::Menu& menu, const mime::Part& part);
  // "Marcar todo como leído": the view's unread messages and their unread
  // copies in the account; "No hay correos sin leer" when none, else undoable.
  void markAllRead(const store::View& v);
  void markAllReadItem(ui::Menu& menu, const store::View& v);
  // One submenu per To and Cc recipient (the person's menu), and "Copiar
  // todas las direcciones" from two on.
  void recipientsMenu(ui::Menu& menu, const store::Message& m);
  // "Abrir adjunto" for an attachment the store lists: its bytes from the
  // view data, then written and opened as an open message's part.
  void openStoredAttachment(store::AttachmentInfo a);

  // ---- Menu bar and commands (menu_bar.cpp) ----

  // The menu's items bound to the commands below, with the updater's item
  // when there is an updater.
  render::ApplicationMenu Menu();
  // Installs Menu as w's menu bar, sets refreshMenu and applies it. Once.
  ui::MenuBar& installMenuBar(ui::Window& w);
  // Calls refreshMenu whenever the section, the selection's size or the
  // open conversation changes; while the main window's content is built.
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

  // ---- Keyboard shortcuts and quick filters (shortcuts.cpp); UI thread ----

  // The single keys and the shortcut help dialog; while the main window's
  // content is built.
  void shortcuts();
  void singleKeyShortcuts();
  // The single keys' condition, asked as a key arrives: the mail section,
  // the help closed and no text-taking widget focused.
  bool singleKeysApply() const;
  // Moves the lead and the whole selection by step rows over group
  // headers; K with no lead lands on the last row, J on the first; past
  // either end nothing changes.
  void stepConversation(int step);
  // Escape: no selection, the reader closed, the search, its suggestions
  // and quick filters cleared, the list reloaded.
  void resetMail();
  // The list toolbar's "Filtrar" button over the search's filters.
  void filterButton();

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
  // What the settings window asks of the reader and the assistants.
  void readingAppearance() override;
  void aiPage() override;
  // What the account pictures ask: the account an address belongs to.
  std::pair<store::Account, bool> ownerOf(const std::string& address) const override {
    return Services::ownerOf(address);
  }

  // ---- What the side panes ask (PanesHost); the rest are the members of the same names ----

  std::set<std::string, std::less<>> ownedEmails() const override { return Services::ownedEmails(); }
  void saveFilesToFolder(int count, FileGetter get) override;
  void composeMailto(const std::string& link) override {
    if (seams.composeTo) seams.composeTo(link);
  }

  // ---- Expanded conversations (expanded.cpp); UI thread ----

  // Expands a conversation row (loading its messages) or folds it (its
  // messages go; a selected one leaves the selection on the conversation).
  void toggleThread(int64_t thread);
  // Loads the message rows of each expanded conversation, newest first;
  // an answer for one folded meanwhile is dropped.
  void loadSubs(const std::vector<int64_t>& threads);
  // A message among the loaded rows of the expanded conversations; tracked.
  std::pair<store::Message, bool> subMessage(int64_t id) const;
  // The messages of the selected message rows; tracked.
  std::vector<int64_t> selectedMessages() const;
  // Selected conversation rows plus selected message rows; tracked.
  int selectionCount() const;
  // An action on single messages and their copies ("Mensaje"): moves stay
  // within the view and first select the messages' conversations (closing
  // the reader showing one of them alone); flags reach every folder.
  void actOnMessages(std::vector<int64_t> ids, int action);
  // The menu of a message row: the selected message rows when it is one
  // of them, else it alone.
  void subMessageMenu(ui::Menu& menu, const store::Message& m);

  // ---- Thread and message actions (actions.cpp); UI thread ----

  // Wires the selection's, the list's and the undo bar's actions. Once, from New.
  void installActions();
  ActionWork actionWork();
  // The action on the selected conversations, then on the selected messages.
  void actOnSelection(int action);
  // Moves ("Mover") first move the selection past the conversations; the
  // trash hides them until its work ends. Star marks the latest message of
  // each, unstar and read state reach every message ("Destacar", "Marcar").
  void act(const std::vector<int64_t>& threads, int action);
  // Sets or clears a flag; with no ids, every message of threads in v.
  void flagThreads(std::string label, std::vector<int64_t> threads, std::vector<int64_t> ids, store::View v,
                   std::string flag, bool on);
  // Selects the conversation that follows the acted ones (nextAfter), or
  // nothing, and closes the reader.
  void advancePast(const std::vector<int64_t>& threads);
  // Moves conversations to a folder of their own account; one of another
  // account is refused before anything moves.
  void moveToFolder(const std::vector<int64_t>& threads, int64_t folderID, const std::string& label);
  // Undoes the record (none: the last one) once; shows "Deshecho" at once.
  void undoLast(std::shared_ptr<Undoable> record = nullptr);
  // Reply (1), reply to all (2) or forward (3) of the reader's active
  // message; nothing with several rows selected or nothing open.
  void replyToOpen(int kind);
  // Opens a composer of that kind answering m.
  void replyWith(int kind, const store::Message& m);

  // ---- What the reader asks of the rest (ReaderHost); UI thread ----

  int selectedRows() const override { return selectionCount(); }
  void selectionButtons(bool toolbar) override { selectionActions(toolbar); }
  void clearSelection() override { list.selection.Clear(); }
  void actOnThreads(const std::vector<int64_t>& threads, int action) override { act(threads, action); }
  void actOnMessageIDs(std::vector<int64_t> ids, int action) override { actOnMessages(std::move(ids), action); }
  void moveOneMessage(int64_t id, int action) override { moveMessage(id, action); }
  void flagMessage(const std::string& label, const store::Message& m, const std::string& flag, bool on) override {
    flagThreads(label, {m.ThreadID}, {m.ID}, store::View{}, flag, on);
  }
  void replyToShown(int kind) override { replyToOpen(kind); }
  void replyToMessage(int kind, const store::Message& m) override { replyWith(kind, m); }
  std::function<void()> draftEditor(const store::Message& m) override;
  void setThreadTag(std::vector<int64_t> threads, int64_t tagID, bool on) override {
    setTag(std::move(threads), tagID, on);
  }
  void switchPref(const std::string& key, bool on) override { setPref(key, on); }
  void assistantMenu() override;
  void selectedRowsPanel() override { selectionPanel(); }
  void markRead(std::vector<int64_t> ids) override { setSeen(std::move(ids), true); }
  float sidePanesWidth() const override { return sidebarWidth.Get() + listWidth.Get(); }
  bool hasContactPanel() const override { return static_cast<bool>(mounts.contactPanel); }
  void showContactPanel() override { mounts.contactPanel(); }
  void accountAvatar(int64_t accountID, float size) override { images->accountAvatarOf(accountID, size); }
  void senderAvatar(const std::string& name, const std::string& email, float size) override {
    images->senderAvatar(name, email, size);
  }
  void fillPersonMenu(ui::Menu& menu, const std::string& name, const std::string& email) override {
    personMenu(menu, name, email);
  }
  void fillRecipientsMenu(ui::Menu& menu, const store::Message& m) override { recipientsMenu(menu, m); }
  bool mainViewHosted() const override { return viewHosted; }
  ui::ContentRulesPtr blockedContentRules() const override;
  void openMailLink(const std::string& url) override {
    if (seams.composeTo) seams.composeTo(url);
  }
  void translationBanner(int64_t message) override;
  void allowRemoteFrom(std::string sender) override { allowRemote(std::move(sender)); }
  void attachmentMenu(ui::Menu& menu, const mime::Part& part) override { partAttachmentMenu(menu, part); }

  // ---- State (UI thread) ----

  std::shared_ptr<embed::Runtime> embeddingRuntime;
  std::shared_ptr<logos::Finder> logos;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<MainDialogs> mainDialogs;
  // Built with the application object, before the engine can send.
  std::unique_ptr<NewMailNotices> newMail;
  std::unique_ptr<EngineEvents> events;
  // The engine events' flag, under the name the links read.
  bool& sidebarLoaded;

  std::map<std::string, ui::Signal<bool>> folds;
  ui::Signal<float> sidebarWidth;
  ui::Signal<float> listWidth;

  std::unique_ptr<Assistants> assistants;  // once the reader and the composers are wired
  std::unique_ptr<AccountSetup> accountSetup;
  std::unique_ptr<OperationsWindow> ops;
  std::unique_ptr<SettingsWindow> settings;
  Reader reader;
  std::unique_ptr<ReaderColumn> column;
  // The newest undoable action, until it is undone or replaced.
  std::shared_ptr<Undoable> lastUndo;
  // Applies the menu's enabled state; none until the menu bar exists.
  std::function<void()> refreshMenu;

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

  LatestAction fetchAheadWork;
  std::unique_ptr<ImageCache> images;
  ThreadList list;
  SearchState search;
  Mounts mounts;
  FolderDialogs folderDialog;

  std::shared_ptr<platform::Badge> badge;
  std::vector<std::string> pendingMailto;

  // ---- Seams the later features fill; each does the least until then ----

  struct Seams {
    // The conversation open in the reader, if any.
    std::function<std::optional<int64_t>()> openConversation;
    // Marks the cached conversations of these threads stale (all when the
    // set is empty); the reader fills it.
    std::function<void(const std::set<int64_t>&)> invalidateConversations;
    // Opens a composer for a "mailto:" URL; logged until the composer exists.
    std::function<void(const std::string&)> composeTo;
    // The side sections' reloads.
    std::function<void()> reloadContacts, reloadAttachments;
    // The search's sender suggestions: whether the list shows, and its
    // refresh (either may be unset).
    std::function<bool()> suggestionsShown;
    std::function<void()> refreshSuggestions;
    // Asks again for a thread the list still waits to locate.
    std::function<void()> resolveThread;
    // What the reader shows (thread, only) and opening a target there: the
    // reader replaces these (thread 0 closes; readAhead only for a whole
    // conversation).
    std::function<std::pair<int64_t, int64_t>()> readerShows;
    std::function<void(int64_t, int64_t)> openInReader;
    // Applies an action code to the selected threads and messages.
    std::function<void(int)> actOnSelection;
    // Fills the move menu (thread IDs, account, folder left out).
    std::function<void(ui::Menu&, const std::vector<int64_t>&, int64_t, int64_t)> moveMenu;
    // Opens an empty composer, the account dialog, the settings window.
    std::function<void()> newMessage, addAccount, openSettings;
    // The days and explore sections' openers.
    std::function<void()> openDays, openExplore;
    // Marks every unread message of a view read.
    std::function<void(const store::View&)> markAllRead;
    // Expanded conversations: expand or fold one, reload the message rows
    // of these, and the menu of one message row.
    std::function<void(int64_t)> toggleThread;
    std::function<void(const std::vector<int64_t>&)> loadSubs;
    std::function<void(ui::Menu&, const store::Message&)> subMessageMenu;
    // The menu of a listed conversation.
    std::function<void(ui::Menu&, const store::ThreadSummary&)> threadMenu;
    // Shows a conversation's row once its page is committed.
    std::function<void(int64_t)> revealThread;
    // The quick-filter button of the list toolbar.
    std::function<void()> filterButton;
  } seams;

 private:
  App(Options o, std::shared_ptr<store::Store> store, const data::Settings& settings);
  void buildMainView();
  // Fill the list's row callbacks and the seams' first answers.
  void installThreadList();
  void installSelection();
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
