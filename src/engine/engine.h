// The sync engine: one worker per mail account, the engine-wide loops
// (outbox sender, filing of sent mail, embedding indexer), the per-account
// status table, the list of recent failures and the event callback through
// which every change reaches the application.
//
// Built with New, started once with Start, stopped once with Stop before the
// application closes the store. Every operation may be called from any
// thread. Lock order: the engine lock before a worker's lock; the engine
// lock is never held while a callback, the store or the network is called.
//
// Work the engine starts holds the engine (it is always owned by a
// std::shared_ptr) and the store by shared ownership, so a task that Stop
// leaves behind never reaches freed memory; once the store is closed its
// calls fail with store::ErrClosed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/group.h"
#include "base/log.h"
#include "base/semaphore.h"
#include "base/time.h"
#include "base/wake.h"
#include "embed/client.h"
#include "engine/timings.h"
#include "mime/parse.h"
#include "store/records.h"
#include "store/records_extra.h"

namespace ostrel::store {
class Store;
}
namespace ostrel::embed {
class Runtime;
}

namespace ostrel::engine {

class Worker;
class Undo;

// One attachment's bytes, as AttachmentData gives them.
struct Attachment {
  std::string Data;
  std::string Filename;
};


// Sign-in material for one connection attempt.
struct Credentials {
  std::string Password;  // used when Token is empty
  std::string Token;     // an OAuth access token: XOAUTH2 instead of LOGIN
  base::Time Expiry;     // when Token expires; zero: unknown, never renewed for it
};

// The state of an account; always one of the values below.
using State = std::string;
inline constexpr std::string_view StateConnecting = "connecting";
inline constexpr std::string_view StateSyncing = "syncing";
inline constexpr std::string_view StateIdle = "idle";
inline constexpr std::string_view StateError = "error";
inline constexpr std::string_view StateSignIn = "sign-in";

struct Status {
  int64_t AccountID = 0;
  engine::State State;
  std::string Error;    // why "error" or "sign-in"; empty otherwise
  base::Time LastSync;  // when the state last became "idle"; zero until then
  std::string Op;       // the operation in progress, in Spanish; empty when none
  int Done = 0;
  int Total = 0;
  bool operator==(const Status&) const = default;
};

// How much of an account is stored for offline reading: over the offline
// range (all mail when none is kept), outside trash and junk.
struct OfflineStatus {
  int64_t Fetched = 0;  // messages whose body is stored
  int64_t Total = 0;
  bool Kept = false;    // the setting "offline" keeps a range
  bool Paused = false;  // kept, incomplete, and today's download budget spent
};

struct ErrorEntry {
  base::Time Time;
  int64_t AccountID = 0;  // 0: the failure belongs to no single account
  std::string Text;
};

// A change handed to Options::OnEvent.
struct Event {
  int64_t AccountID = 0;  // 0: no single account, or the sender does not know
  bool Folders = false;   // the folder list or folder counts changed
  bool Messages = false;  // stored messages or their flags changed
  bool UndoCompleted = false;
  std::vector<int64_t> Bodies;  // conversations whose bodies were just stored, each once
  bool Status = false;          // the account's State or Error changed
  std::vector<store::Message> New;  // new unseen inbox messages
  bool Embeddings = false;
};

// The indexer's state as published (embeddings.cpp).
struct EmbeddingStatus : store::EmbeddingProgress {
  bool Ready = false;      // a pass measured the progress since the last reset
  bool More = false;       // older eligible messages exist beyond the window
  bool Running = false;    // a batch is being embedded
  bool Failed = false;     // the last pass ended with an error
  bool OnBattery = false;  // the full window waits because the machine runs on battery
};
bool operator==(const EmbeddingStatus& a, const EmbeddingStatus& b);

// The embedding model's state as published.
struct EmbeddingModelStatus {
  std::string Model = "Q8";  // "Q4" or "Q8"
  bool Installed = false;
  bool Downloading = false;
  bool Removing = false;
  bool Failed = false;
  bool Activated = false;  // the finished download switched indexing on
  int64_t Bytes = 0;       // downloaded so far
  bool operator==(const EmbeddingModelStatus&) const = default;
};

// A search question as a vector, with the space it is comparable in.
struct QueryVector {
  embed::Vector Vec;
  std::string Space;
};

struct Options {
  // The local embedding server manager; without it no embedding loop runs.
  std::shared_ptr<embed::Runtime> EmbeddingRuntime;
  // Required. Never closed by the engine.
  std::shared_ptr<store::Store> Store;
  // Root of the message cache.
  std::string CacheDir;
  // Required: the material for one connection attempt of the account.
  // Wrapping oauth::ErrSessionExpired puts the account into "sign-in".
  std::function<base::Result<engine::Credentials>(const store::Account&)> Credentials;
  // A fresh token after the server refused refusedToken; absent: a refused
  // token puts the account into "sign-in".
  std::function<base::Result<engine::Credentials>(const store::Account&, const std::string& refusedToken)>
      RefreshOAuth;
  // Called on engine tasks, possibly from several at once; must return quickly.
  std::function<void(const Event&)> OnEvent;
  int SnippetsPerFolder = 0;                  // 0: 2000
  std::chrono::nanoseconds SyncInterval{0};   // 0: 5 minutes
  std::chrono::nanoseconds InboxPoll{0};      // 0: 2 minutes
  base::Logger* Logger = nullptr;             // null: base::Logger::Default()
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static constexpr int kDefaultSnippets = 2000;
  static constexpr std::chrono::minutes kDefaultSyncInterval{5};
  static constexpr std::chrono::minutes kDefaultInboxPoll{2};
  static constexpr size_t kMaxErrors = 200;
  static constexpr int kReindexBatch = 200;

  // Applies the defaults to the zero fields; starts nothing. timings is for
  // tests (fake clocks, short bounds). When the last copy of the returned
  // pointer goes, Stop runs there (on that thread, within its bound) unless
  // it ran before; tasks left behind keep the engine itself until they end.
  static std::shared_ptr<Engine> New(Options opts, Timings timings = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- The application's operations (engine.cpp) ----

  // Marks interrupted sends "unconfirmed", then starts a worker per account
  // and the loops. Fails with the store's error, having started nothing,
  // when the accounts cannot be read or the sends cannot be marked. After
  // Stop it starts nothing and touches nothing; a second call is logged and
  // does nothing.
  base::Status Start();
  // Stops everything and waits at most Timings::StopWait for the tasks; the
  // ones still running are left behind with a log line. A second call
  // returns at once.
  void Stop();
  // Starts the account's worker; refused (and logged) while it has one.
  void AddAccount(const store::Account& account);
  // Replaces the account's worker by a fresh one built from the record.
  void RestartAccount(const store::Account& account);
  // Stops and forgets the account's worker and status. No event.
  void RemoveAccount(int64_t accountID);
  // Asks the account's worker (every worker for 0) for a full sync; a
  // request still pending merges with it. Unknown accounts are ignored.
  void SyncNow(int64_t accountID);
  // Copies taken under the engine lock.
  std::map<int64_t, engine::Status> Status() const;
  // Oldest first; at most kMaxErrors.
  std::vector<ErrorEntry> Errors() const;

  // ---- Outbox (outbox.cpp) ----

  // Wakes the outbox sender without waiting; a pending wake-up absorbs it.
  void KickOutbox();

  // ---- Read-ahead and offline copies (offline.cpp) ----

  // The messages the user is about to read, front first: those without a
  // stored body become each running worker's read-ahead list (an empty one
  // for accounts without any), replacing the earlier wish.
  void FetchAhead(const std::vector<store::Message>& messages);
  // Per account with counted mail; the store's error.
  base::Result<std::map<int64_t, engine::OfflineStatus>> OfflineStatus() const;

  // ---- Message cache and bodies (cache.cpp) ----

  // The message's raw bytes as the server stores them: the cached file, else
  // a hard link to a cached copy in another folder, else a download on the
  // account's worker (urgent queue). Fails with "account %d is not running",
  // the job errors of Worker::queue, errMessageGone, "fetch message: %w" or
  // a store error. The body is stored afterwards on a tracked task.
  base::Result<std::string> Raw(const store::Message& message);
  // Raw, then mime::Parse; either error is returned.
  base::Result<mime::Parsed> Parsed(const store::Message& message);

  // ---- Flag changes (flags.cpp) ----

  // Writes the flag ("seen", "flagged", "answered", "forwarded") into the
  // stored messages and queues it for the server; every worker is woken to
  // replay. The undo function puts back only the messages whose value
  // changed; it is empty when none did.
  base::Result<std::function<void()>> SetFlagWithUndo(const std::vector<int64_t>& ids, std::string_view flag,
                                                      bool on);
  base::Status SetFlag(const std::vector<int64_t>& ids, std::string_view flag, bool on);

  // ---- Moves, deletes and undo (moves.cpp) ----
  //
  // The stored copies move at once, keeping their ids, bodies and pending
  // changes, under provisional UIDs until the server's answer gives them
  // theirs; a move the server refuses puts them back. Rows still waiting
  // for such an answer are left out of a new move. The server follows on
  // tracked tasks. A failure before the local move is returned and nothing
  // changed.

  base::Result<std::shared_ptr<engine::Undo>> Move(const std::vector<int64_t>& ids, int64_t folderID);
  // To the folder of the role in each message's account; "archive" falls
  // back to "all", then to a new top-level "Archive".
  base::Result<std::shared_ptr<engine::Undo>> MoveToRole(const std::vector<int64_t>& ids, std::string_view role);
  // To the trash; for good (no handle for those) when already there or the
  // account has no trash.
  base::Result<std::shared_ptr<engine::Undo>> Delete(const std::vector<int64_t>& ids);

  // ---- Appends, drafts and attachments (append.cpp) ----

  // APPEND to the account's folder of the role, then a sync of that folder;
  // waits for the worker.
  base::Status Append(int64_t accountID, std::string_view role, std::string_view bytes,
                      const std::vector<std::string>& flags);
  // Appends the new version (\Draft \Seen), then removes previousID (0:
  // none) for good; a failed append keeps the old draft.
  base::Status ReplaceDraft(int64_t accountID, std::string_view bytes, int64_t previousID);
  // The first parsed part with exactly that part ID; "the attachment is
  // missing" when none has it.
  base::Result<engine::Attachment> AttachmentData(int64_t messageID, std::string_view partID);

  // ---- Folder management (folder_admin.cpp) ----
  //
  // Server first: each waits for its job, then the store follows. Bad input
  // gets a Spanish text for the folder dialog before any command.

  // False for system folders: a role, the inbox, "[Gmail]" and below it.
  static bool CanManageFolder(const store::Folder& folder);
  // parentID 0: the top level.
  base::Status CreateFolder(int64_t accountID, int64_t parentID, std::string_view name);
  base::Status RenameFolder(int64_t folderID, int64_t parentID, std::string_view name);
  base::Status DeleteFolder(int64_t folderID);
  // Only the trash and the junk folder.
  base::Status EmptyFolder(int64_t folderID);

  // ---- Meaning search: model jobs, indexer, questions (embeddings.cpp) ----
  //
  // Lock order: embeddingIndexMu_ before the engine lock, the engine lock
  // before the runtime's own. Every change of either status sends an event
  // with only Embeddings set, after the lock is released.

  engine::EmbeddingModelStatus EmbeddingModelStatus() const;
  engine::EmbeddingStatus EmbeddingStatus() const;
  // Starts a download of "Q4" or "Q8" in the background; nothing for other
  // texts, once stopped, without a runtime, or while a download or removal
  // runs or a model is installed. A finished download switches indexing on.
  void DownloadEmbeddingModel(std::string_view model);
  void CancelEmbeddingDownload();
  // Starts the removal of the installed model in the background: indexing
  // paused, window reset, every vector deleted, the file removed.
  void RemoveEmbeddingModel();
  void WakeEmbeddings();
  // Widens the indexing window by 5000 messages; a storing failure is returned.
  base::Status ExtendEmbeddings();
  // The question's vector from the installed model and its space id. Fails
  // with base::ErrCanceled while no model is installed, while it is being
  // removed or once the engine stops; waits for a batch in progress.
  base::Result<QueryVector> EmbeddingQuery(const base::Context& ctx, std::string_view question);

  static constexpr int kEmbeddingBatch = 16;
  static constexpr int kEmbeddingWindowStep = 5000;

  // ---- For the engine's own parts (workers, loops, background steps) ----

  // Creates the account's worker and runs it as a counted task; nothing
  // once stopping, and refused (logged) while the account has a worker.
  void startWorker(const store::Account& account);
  // Runs fn as a counted task that Stop waits for; false (fn dropped) once
  // stopping. An exception escaping fn is logged.
  bool track(std::function<void()> fn);
  // The account's running worker, or "account %d is not running".
  base::Result<std::shared_ptr<Worker>> worker(int64_t accountID) const;
  // Appends {now, account, text}; the oldest entries beyond kMaxErrors go.
  // Logs nothing and sends no event: the caller logs.
  void recordError(int64_t accountID, const base::Error& err);
  // Records a state change reported by w; ignored unless w is the account's
  // current worker. A zero t keeps LastSync. Sends a status event (after the
  // lock is released) when the state or the error text changed.
  void setStatus(const Worker* w, int64_t accountID, std::string_view state, std::string_view errorText,
                 base::Time t);
  // Replaces Op, Done and Total of w's account while w is current. No event.
  void setProgress(const Worker* w, std::string_view op, int done, int total);
  // Leaves a mark in a one-slot signal without waiting.
  static void signal(base::Wake& w) { w.Notify(); }
  // The setting "syncInterval" in whole minutes; Options::SyncInterval when
  // it is empty, not a number, 0 or less, or too large.
  std::chrono::nanoseconds syncInterval() const;

  // The message cache. Paths hold only numbers (account, folder,
  // UIDVALIDITY, UID), so no server text becomes a path. Folders are made
  // 0700 and files 0600, each written whole before it takes its name (an
  // unnamed file linked in, else a temporary one renamed), so a crash never
  // leaves half a file and a linked copy is never rewritten.
  std::filesystem::path folderDir(int64_t accountID, int64_t folderID) const;
  std::filesystem::path rawPath(const store::Message& m) const;
  // The older layout, without the UIDVALIDITY level.
  std::filesystem::path legacyPath(const store::Message& m) const;
  // The cached bytes; a file of the older layout is moved into the current
  // one when its Message-ID is the message's, else deleted (a miss).
  std::optional<std::string> cached(const store::Message& m);
  // Whether a file exists in either layout (contents unchecked).
  bool isCached(const store::Message& m) const;
  // While the message is current: writes the file (failure logged), then
  // storeBody. Nothing when it is no longer current.
  void cacheRaw(std::string_view bytes, const store::Message& m);
  // The file half of cacheRaw: false, and nothing written, when the message
  // is no longer current.
  bool writeCache(std::string_view bytes, const store::Message& m);
  // The offline stage writes the files of downloads the worker handed it
  // while the worker goes on. Until it has, a job may delete or move such a
  // message: a file change of the message (removeCached, moveCached,
  // removeFolderCache) cancels its staged write, and a write that such a
  // change overtook removes its file again, so the stage never puts back a
  // file a job took away. stageCache before the hand; writeStaged
  // (writeCache, also false when cancelled) or unstage ends it.
  void stageCache(const store::Message& m);
  bool writeStaged(std::string_view bytes, const store::Message& m);
  void unstage(const store::Message& m);
  // The bytes of a cached copy of the message in another folder, hard-linked
  // (or, where linking fails, written) into this message's place; none when
  // no copy with a stored body is cached or the message is not current.
  std::optional<std::string> linkCopy(const store::Message& m);
  // Shares a copy's stored body when there is one, else parses and stores
  // the body, then the preview from it; unreadable mail is marked as stored
  // without a body so that it never blocks the downloads. Failures are
  // logged.
  void storeBody(std::string_view bytes, const store::Message& m);
  // The same for a batch of downloaded messages, in one transaction with
  // their previews.
  struct RawMessage {
    std::string_view bytes;
    store::Message m;
  };
  void storeBodies(const std::vector<RawMessage>& got);
  // The two halves of storeBodies, so that parsing can run apart from the
  // store's writes: a message parsed into its body, preview and search text
  // (no store access), then the bodies saved (a copy's body shared where
  // one is stored, unreadable mail marked).
  struct ParsedBody {
    store::Message m;
    std::optional<store::Body> body;  // none: unreadable
    std::string snippet;
    std::string search;  // the body's search text, made here off the store's writer
    std::string error;   // why unreadable
  };
  static ParsedBody parseBody(std::string_view bytes, const store::Message& m);
  void saveParsed(std::vector<ParsedBody>& parsed);
  // Starts the folder over under a new UIDVALIDITY: its cache and stored
  // messages go (folder_sync.cpp).
  base::Status resetFolder(uint32_t uidValidity, const store::Folder& folder);
  // A local flag change of a folder that was reset, kept by its message's
  // Message-ID (or sender and date where it has none) until the folder is
  // read again; rows: the new rows that matched.
  struct KeptFlag {
    std::string flag;
    bool on = false;
    std::string messageID, from;
    int64_t date = 0;
    std::set<int64_t> rows;
  };
  // Keeps the folder's pending flag changes before a reset takes its rows.
  base::Status keepFlags(const store::Folder& folder);
  // Notes which of the folder's kept changes these newly stored rows match.
  void matchKept(int64_t folderID, const std::vector<store::Message>& added);
  // The folder was read whole again: each kept change goes to the one row
  // it matched; those with none or several are dropped, logged.
  void settleKept(int64_t folderID);
  // Deletes the messages' files in both layouts; missing files are fine.
  void removeCached(const std::vector<store::Message>& messages);
  // Renames the cached file of from to the place of to (a moved message);
  // where that fails the file goes.
  void moveCached(const store::Message& from, const store::Message& to);
  // Deletes the folder's whole cache folder; a failure is logged.
  void removeFolderCache(int64_t accountID, int64_t folderID);

  // The FETCH form in force for the account (summaries.cpp): 0 full, 1
  // without BODYSTRUCTURE, 2 header fields only, from the setting
  // "fetchMode.<id>" ("mode:until", Unix seconds); 0 once it expired.
  int fetchMode(int64_t accountID) const;
  // After a reply the IMAP library could not read: the next simpler mode
  // for 24 hours. False when the account is at mode 2 already.
  bool stepFetchMode(int64_t accountID, const base::Error& err);
  // Summary replies of a folder the IMAP library could not read: the passes
  // that failed so in a row, the message that seems to cause it (the first
  // asked that did not come), and the messages that failed alone, asked in
  // mode 2 from then on. Kept while the engine runs.
  struct FetchTrouble {
    int failures = 0;
    uint32_t suspect = 0;
    std::set<uint32_t> skipped;
  };
  FetchTrouble fetchTrouble(int64_t folderID) const;
  void setFetchTrouble(int64_t folderID, FetchTrouble t);

  // Leaves a replay mark with every worker.
  void wakeFlagReplay();
  // Removes the messages for good: stored copies now, the server on tracked
  // tasks (UIDPLUS needed).
  base::Status expunge(const std::vector<int64_t>& ids);
  // CREATE, a new folder listing, and the stored folder of that path (its
  // role set to role when the store gave it none).
  base::Result<store::Folder> createFolder(int64_t accountID, const std::string& path, std::string_view role);
  // The full path of a new folder, or the folder dialog's error.
  base::Result<std::string> folderPath(int64_t accountID, int64_t parentID, std::string_view name);

  // The outbox sender and the filing loop (outbox.cpp): each ends on the
  // stop signal.
  void runOutbox();
  void runFiling();
  // One pass: every entry due at the pass time, one after another.
  void sendDue();
  // Sends the entry with its account's settings; one OAuth refresh when the
  // server refuses the token.
  base::Status deliver(const store::OutboxItem& item);
  // Files or hands over one sent entry and removes it; false when it must be
  // tried again.
  bool finishSent(const store::OutboxItem& item);
  // Appends bytes to the account's Sent folder (\Seen) unless a copy with
  // its Message-ID is there or there is no Sent folder; true when appended.
  base::Result<bool> fileSent(int64_t accountID, std::string_view bytes);

  // The start of the offline range from the setting "offline" ("month",
  // "year", "all": zero time) and whether a range applies ("newest" and
  // anything else: none).
  std::pair<base::Time, bool> offlineSince() const;
  // The background download bytes counted today ("offlineBytes.<id>":
  // "YYYY-MM-DD bytes"; another day or an unreadable count is 0).
  int64_t spent(int64_t accountID) const;
  void spend(int64_t accountID, int64_t bytes);

  // Hands the event to OnEvent; an exception it throws is logged and dropped.
  void emit(const Event& ev) const;
  // The callbacks, with an exception turned into an error (and logged).
  base::Result<engine::Credentials> credentials(const store::Account& account) const;
  base::Result<engine::Credentials> refreshOAuth(const store::Account& account, const std::string& refused) const;

  const Options& options() const { return opts_; }
  const Timings& timings() const { return timings_; }
  store::Store& db() const { return *opts_.Store; }
  base::Logger& log() const { return *opts_.Logger; }
  // Closed once by Stop; every engine-wide loop ends when it is set.
  const base::Event& stopSignal() const { return tasks_.Stopped(); }
  bool stopping() const { return tasks_.Stopping(); }

  // Wake-ups of the outbox sender, the filing loop and the embedding indexer.
  base::Wake outbox;
  base::Wake filingWake;
  base::Wake embeddingWake;
  // Lets one filing of sent mail run at a time.
  std::mutex filing;

 private:
  Engine(Options opts, Timings timings);
  // The full-text catch-up for bodies stored before their search text existed.
  void reindexSearch();
  // Runs fn as a counted task holding the engine; false once stopping.
  bool goTask(std::function<void()> fn);

  void initEmbeddings();
  void stopEmbeddings();
  void runEmbeddings();
  base::Status indexEmbeddings(const base::Context& ctx, int batteryWindow,
                               const std::function<bool(const base::Context&)>& probe);
  base::Result<std::vector<embed::Vector>> embedTexts(const base::Context& ctx, std::string_view model,
                                                      const std::vector<std::string>& texts);
  int embeddingLimit() const;
  void publishEmbeddings(const engine::EmbeddingStatus& s);
  bool onBattery(const base::Context& ctx) const;

  // A cache file's place: account, folder, UIDVALIDITY, UID.
  using CacheKey = std::tuple<int64_t, int64_t, uint32_t, uint32_t>;
  static CacheKey cacheKey(const store::Message& m) { return {m.AccountID, m.FolderID, m.UIDValidity, m.UID}; }
  struct Staged {
    int count = 0;
    bool cancelled = false;
  };
  // Cancels the staged writes of the places matched; stageMu_ held.
  void cancelStaged(const std::function<bool(const CacheKey&)>& match);
  // Whether the folder may hold files of the older layout: looked up once
  // per folder, since only earlier versions wrote them.
  bool mayHoldLegacy(int64_t accountID, int64_t folderID);

  Options opts_;
  Timings timings_;
  std::mutex stageMu_;
  std::map<CacheKey, Staged> staged_;  // stageMu_
  std::mutex legacyMu_;
  std::map<std::pair<int64_t, int64_t>, bool> legacy_;  // legacyMu_
  mutable std::mutex keptMu_;
  std::map<int64_t, std::vector<KeptFlag>> kept_;  // by folder id, under keptMu_
  mutable std::mutex troubleMu_;
  std::map<int64_t, FetchTrouble> trouble_;  // by folder id, under troubleMu_
  mutable std::mutex mu_;  // guards workers_, status_, errors_, started_
  std::map<int64_t, std::shared_ptr<Worker>> workers_;
  std::map<int64_t, engine::Status> status_;
  std::deque<ErrorEntry> errors_;
  bool started_ = false;
  // One embedding call at a time: index batches and search questions.
  base::WeightedSemaphore embeddingGate_{1};
  // Held for a whole indexing round and for a model removal.
  std::mutex embeddingIndexMu_;
  engine::EmbeddingStatus embeddingStatus_;      // guarded by mu_
  engine::EmbeddingModelStatus embeddingModel_;  // guarded by mu_
  base::CancelFunc cancelEmbeddingDownload_;     // guarded by mu_; empty when none
  // Every counted task; its Stop is the engine's "stopping" and its stop
  // event the engine's stop signal.
  base::TaskGroup tasks_;
};

}  // namespace ostrel::engine
