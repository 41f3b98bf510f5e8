// The composer: one record per composer window, and Composers, which owns
// them: how one is made and filled from a stored message (reply, reply to
// all, forward, draft), its window with the close guard, and the props its
// view is drawn from. Sending, drafts and the undo of a send are in
// composer_send.h. Everything here runs on the UI thread; background work
// comes back through the composer's update.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/queries.h"
#include "app/composer/composer_host.h"
#include "app/composer/composer_ai.h"
#include "app/composer/views/composer.h"
#include "app/data/mail.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "mime/build.h"
#include "mime/parse.h"
#include "store/records.h"
#include "store/records_extra.h"
#include "ui/controls/windows.h"
#include "ui/core/async.h"
#include "ui/core/reactive.h"
#include "ui/editor/editor.h"

namespace ostrel::app {

class AccountSetup;
class AssistantRunner;
class AssistantSettings;
class Attachments;
class Composers;
class Services;

// The tag on the editor's text of the quoted original.
inline constexpr std::string_view kQuoteTag = "ostrel-quote";
// The setting that carries the number of drafts saved at quitting to the next start.
inline constexpr std::string_view kQuitDraftsSetting = "quit_saved_drafts";

// What a composer starts from.
enum class ComposeKind { New = 0, Reply = 1, ReplyAll = 2, Forward = 3, Draft = 4 };

// Where files dropped into the message text go: the text and mode at the
// moment of the drop, and the character position.
struct DropAnchor {
  std::string text;
  int offset = 0;
  bool markdown = false;
};

// Files handed over together, read one batch after the other.
struct attachmentBatch {
  std::vector<std::string> paths;
  std::optional<DropAnchor> anchor;  // none: not dropped on the body
};

// The signatures and templates loaded for a sender.
struct composerChoices {
  std::string sender;
  data::ComposerChoices lists;
};

struct Composer;
struct UndoSend;

// The composer's file reader, Markdown converter and random source, as the
// options give them (tests replace them there); each empty one has the
// behaviour noted beside it.
struct ComposerHooks {
  // Takes the files handed to a composer (empty: the extras read and add them).
  std::function<void(Composer&, std::vector<std::string> paths, std::optional<DropAnchor> anchor)> attachFiles;
  // Markdown source to HTML: the options' converter, else cmark-gfm's; never empty.
  std::function<base::Result<std::string>(std::string_view markdown)> markdownHTML;
  // n bytes from the secure random source (empty: the system's).
  std::function<base::Result<std::string>(size_t n)> randomBytes;
};

// One composer window's state. Signals are what the views read and write;
// the plain fields are touched on the UI thread only.
struct Composer : std::enable_shared_from_this<Composer> {
  Composer() = default;
  // The window goes first: its editor works on doc.
  ~Composer() { win.reset(); }
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  Composers* owner = nullptr;
  std::unique_ptr<ui::Window> win;  // null until opened, and after it closed
  ui::Signal<std::string> from;     // the sender address ("De")
  std::array<ui::Signal<std::vector<std::string>>, 3> lists;  // To, Cc, Bcc: one typed entry each
  ui::Signal<std::vector<std::string>>& to() { return lists[0]; }
  ui::Signal<std::vector<std::string>>& cc() { return lists[1]; }
  ui::Signal<std::vector<std::string>>& bcc() { return lists[2]; }
  std::array<ui::Signal<std::string>, 3> query;                 // the text being typed in each field
  std::array<ui::Signal<std::vector<std::string>>, 3> suggest;  // the suggestions under each field
  // Made on first use, dropped with the window.
  std::shared_ptr<query::Endpoint<std::string, std::vector<std::string>>> suggestions;
  // The sender's signatures and templates; null until the options bar is built.
  std::shared_ptr<ui::Async<composerChoices>> choices;
  bool closed = false;  // the window's view was disposed
  ui::Signal<bool> showCc;
  ui::Signal<std::string> subject;
  std::unique_ptr<ui::RichDocument> doc;
  ui::Signal<bool> markdown;
  ui::Signal<std::string> markdownBody;
  std::string signature;             // the signature's HTML now in the body
  ui::Signal<int64_t> signatureID;   // 0 none, -1 the account's text, else a signature
  ui::Signal<std::string> signatureSender;
  ui::Signal<std::string> templateName;
  ui::Signal<bool> templatesOpen;
  ui::Signal<std::vector<mime::File>> files;
  std::string inReplyTo;
  std::vector<std::string> references;
  int64_t original = 0;  // the message replied to or forwarded
  int64_t thread = 0;    // its conversation
  ComposeKind kind = ComposeKind::New;
  int64_t draftID = 0;   // the stored draft this composer replaces
  ui::Signal<bool> scheduleOpen;
  ui::Signal<base::Time> sendDate, sendTime;
  ui::Signal<bool> sending;
  bool saving = false;
  bool resave = false;
  ui::Signal<bool> dropDraft;  // a discard waits for the running save
  int attaching = 0;           // files handed over and not yet read
  std::vector<attachmentBatch> attachQueue;  // the first is being read
  ui::Signal<std::string> err;
  ui::Signal<bool> linkOpen;
  composerAI ai;
  ui::Signal<std::string> linkURL;
  // The quoted original of a reply or forward as it is sent: the editor
  // shows a simpler form of it (tagged kQuoteTag), which stands in for it
  // only once the person edits it. quoteShown is that form's Markdown at opening.
  std::string quoteHTML, quoteText, quoteShown;

  // ---- Keeping what was written (composer_drafts.cpp) ----
  std::string savedState;      // contentState() at opening or at the last save
  bool leaving = false;        // sent or discarded: the window goes without asking
  bool closeAfterSave = false; // "Guardar" in the close question: close once saved
  ui::Signal<bool> closeAsk;   // the close question is shown
  base::Clock::time_point lastEdit{}, lastSave{};
  uint64_t autosaveRun = 0;    // bumped by each scheduled check; older ones do nothing

  // From any thread: fn on the UI thread, in the window's context (dropped
  // once that window is gone); before the window exists, through the
  // application's update.
  void update(std::function<void()> fn);

  // The account whose address is the sender (any case), else the account of
  // the sender's identity; none when neither.
  std::pair<store::Account, bool> account() const;
  // The first identity over all accounts, in order, whose address is the
  // sender in any case; tracked.
  std::pair<store::Identity, bool> identity() const;
  // Until the current sender's default signature went in, once the options
  // bar exists (never for a draft, whose text holds its signature); tracked.
  bool loadingChoices() const;

  render::ComposerHeader header();
  std::vector<render::Option<std::string>> senderOptions() const;
  // Asks the composer's endpoint for field index's trimmed text; an answer
  // is applied only while the endpoint, the text and success still hold.
  void suggestRecipients(int index);
  render::ComposerView composerView();
  // The window's content: registers the clean-up, builds the view.
  void view();
  void formatBar();
  // The file dialog on a thread of its own; the chosen paths go to attachFiles.
  void pickFiles();
  void attachFiles(std::vector<std::string> paths, std::optional<DropAnchor> anchor = std::nullopt);
  void removeFile(int index);
  void changeSender(const std::string& address);
  // Closes the window, if open (the close guard still applies).
  void closeWindow();

  // ---- Building and sending (composer_send.cpp) ----

  // The outgoing message and its sender's account; trimTrailing drops the
  // body's trailing empty lines (sending), keeps them otherwise (drafts).
  // Fails with "elige una cuenta remitente" when no account owns the sender.
  base::Result<std::pair<mime::Outgoing, store::Account>> buildMessage(bool trimTrailing);
  // at zero: now. Checks in order: choices loading, sending or discarding
  // (nothing), a save running, files being read, building, no recipient, a
  // time not later than now; then queues it in the outbox.
  void send(base::Time at);
  void saveDraft();
  void discard();
  void finishDiscard(std::vector<int64_t> ids);

  // ---- Keeping what was written (composer_drafts.cpp) ----

  // Everything the person can change, as one comparable string.
  std::string contentState() const;
  // Whether the content differs from its state at opening or at the last save.
  bool changed() const;
  void markSaved() { savedState = contentState(); }
  // No state is the content's (each starts with a length): changed() holds.
  void markUnsaved() { savedState = "unsaved"; }
  // The window's close guard: false keeps it open (sending, discarding, or
  // the close question shown for changed content); while the program quits,
  // changed content is saved first, without asking.
  bool mayClose();
  // Follows the content: each change restarts the idle wait of the autosave.
  void followEdits();
  // The autosave's check, and its next run after d.
  void autosaveCheck();
  void scheduleAutosave(base::Clock::duration d);
  // Saves the changed content as a draft on this thread, replacing the
  // stored one; blocks until the server answers (quitting: no later chance).
  base::Status saveNow();

 private:
  std::mutex postMu_;
  ui::PostFunc post_;  // the window's, once its view is built
};

using ComposerPtr = std::shared_ptr<Composer>;

// What the composers call, all built before them: the account dialog, the
// attachment viewer, the assistant's runs and configuration.
struct ComposerParts {
  AccountSetup& accounts;
  Attachments& attachments;
  AssistantRunner& runner;
  AssistantSettings& assistant;
};

// The application's composers: the open windows and the extras they plug
// in, making and filling a composer from a stored message, opening it, the
// undo of a send, drafts and outbox entries taken back into a composer, and
// the drafts saved at quitting.
class Composers {
 public:
  // Takes the file reader, the Markdown converter (none: cmark-gfm's) and
  // the random source from the options.
  Composers(Services& s, ComposerParts parts, ComposerHost& host);
  Composers(const Composers&) = delete;
  Composers& operator=(const Composers&) = delete;

  Services& services() const { return s_; }
  const ComposerParts& parts() const { return parts_; }
  const ComposerHooks& hooks() const { return hooks_; }

  std::vector<ComposerPtr> open;  // those whose windows are open, oldest first
  // Closes every composer window (the application is going).
  void closeAll();
  // Saves every open composer whose content changed as a draft, in turn;
  // returns how many were saved. The program is quitting.
  int saveChanged();

  // A record with every signal made and empty.
  ComposerPtr newComposer();
  // Loads message parsed in the background; on failure the notice "No se
  // pudo abrir el mensaje: …", else prefill, the thread, then (UI thread)
  // callback with the composer before its window opens, then openComposer.
  void composeWith(ComposeKind kind, std::function<void(const ComposerPtr&)> callback, store::Message message);
  void composeFor(ComposeKind kind, store::Message message) { composeWith(kind, nullptr, std::move(message)); }
  // Opens a message of a drafts folder in the composer; empty for any other.
  std::function<void()> editDraftCommand(const store::Message& m);
  // Enter on a selected draft: opens it in the composer (true), else nothing.
  bool editSelectedDraft();
  // The sender of a reply to msg from account (see the free function).
  std::string replyIdentity(const mime::Parsed& msg, const store::Account& account) const;
  // A composer for kind filled from the stored message and its parsed form.
  ComposerPtr prefill(ComposeKind kind, const mime::Parsed& parsed, const store::Message& message);
  // Readies a composer (a new one when null) for its window: sender, body,
  // proposed schedule time. Run at every opening.
  ComposerPtr setupComposer(ComposeKind kind, ComposerPtr c);
  // Opens the composer in a window of its own (the account dialog instead
  // while there is no account); the window refuses a user's close while
  // sending or discarding, unless the application quits.
  void openComposer(ComposeKind kind, ComposerPtr c = nullptr);
  // The undo of an immediate send: once per record, the entry deleted while
  // still queued, then open reopens the composer whole; "Ya se ha enviado"
  // when the sender had claimed it.
  void restoreSend(const std::shared_ptr<UndoSend>& undo, std::function<void(ComposeKind, ComposerPtr)> open);
  // Takes an entry the sender has not claimed out of the outbox: into a
  // composer with its content and send time (edit), or into the drafts,
  // with an undo that queues it again. The entry is read and checked before
  // it is removed, so that a failure leaves it where it was.
  void editOutbox(int64_t id, std::string status);
  void outboxToDrafts(int64_t id, std::string status);
  // Adds n to the drafts saved at quitting, kept in the store for the next start.
  void noteQuitDrafts(int n);
  // At start: the notice of the drafts saved when the program last quit, once.
  void announceQuitDrafts();

 private:
  void installExtras();

  Services& s_;
  ComposerParts parts_;
  ComposerHost& host_;
  ComposerHooks hooks_;
};

// ---- Prefilling, pure parts (composer.cpp) ----

// Whether address is one of the user's: an account's or any identity's, in any case.
using OwnedFn = std::function<bool(const std::string& address)>;
// The editable entries of list: without empty addresses or the user's own,
// each text once, in order.
std::vector<std::string> recipientEntries(const std::vector<mime::Address>& list, const OwnedFn& owned);
// The sender of a reply from account: the first identity of the account, in
// its order, whose address is among the message's To, Cc and Delivered-To
// (any case), as the identity spells it; else the account's address.
std::string replyIdentity(const mime::Parsed& msg, const store::Account& account,
                          const std::vector<store::Identity>& identities);
// t seen in the zone (or fixed offset) ref was read in.
base::Time inZoneOf(base::Time t, base::Time ref);
// now plus one hour, cut down to the whole hour counted in UTC.
base::Time proposedSendTime(base::Time now);
// "Se guardaron N borradores." (one: "Se guardó 1 borrador.").
std::string savedDraftsNotice(int n);
// Plain text whose quote paragraphs start with "> " per level, and whose
// lone "--" line (the signature separator) is "-- ".
std::string quotedPlainText(const std::vector<std::pair<std::string, int>>& paragraphs);

// The parts a forward or a draft carries over: those not inline, and inline
// ones with a Content-ID.
std::vector<mime::File> carriedFiles(const std::vector<mime::Part>& parts);

}  // namespace ostrel::app
