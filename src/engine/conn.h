// The engine's IMAP connections: connect and sign in (LOGIN or XOAUTH2), the
// refusal and connection-failure tests, token renewal times, and the
// folder selection every part of the engine works through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/event.h"
#include "base/error.h"
#include "base/time.h"
#include "engine/engine.h"
#include "engine/timings.h"
#include "imap/client.h"
#include "store/records.h"

namespace ostrel::engine {

// "the access token is about to expire": the connection is given up so that
// the next one signs in with fresh credentials.
extern const base::Error errTokenExpiring;
// Refusals that leave the connection up (see isConnErr).
extern const base::Error errMessageGone;     // "the message is no longer on the server"
extern const base::Error errFolderChanged;   // "the folder changed on the server during its sync"
extern const base::Error errNoUIDPlus;       // the server cannot expunge single messages safely
extern const base::Error errTooLong;         // a message's pieces ran past its size

// host:port, the host in brackets when it is an IPv6 literal.
std::string address(std::string_view host, int port);
// When a connection whose token expires at expiry must be given up: half of
// the time left before expiry, at most 5 minutes before it; zero for a zero
// expiry (never).
base::Time renewTime(base::Time now, base::Time expiry);
// The server refused the credentials: NO [AUTHENTICATIONFAILED], or for a
// "microsoft" account a code-less NO "AUTHENTICATE failed".
bool authRejected(std::string_view kind, const base::Error& err);
// A failure of the connection (rebuilt after a back-off) rather than a
// refusal that leaves it up.
bool isConnErr(const base::Error& err);
inline bool isConnErr(const std::optional<base::Error>& err) { return err && isConnErr(*err); }

class Conn;

// One folder's summaries still to fetch in the background.
struct Rest {
  store::Folder folder;         // as it was when the entry was made
  std::vector<uint32_t> uids;   // highest first
  size_t total = 0;             // uids.size() when made
  uint32_t snippetMin = 0;      // UIDs at or above it get a preview
};

// Connect and sign-in settings; the engine fills them from its Timings.
struct LoginSettings {
  const base::Clock* Clock = &base::SystemClock();
  std::chrono::nanoseconds Connect = std::chrono::seconds(20);
  std::chrono::nanoseconds Login = std::chrono::seconds(120);
  std::string RootCAsPEM;
  decltype(Timings::Dial) Dial;
  static LoginSettings From(const Timings& t);
};

// An IMAP client with a way to shut its socket from another thread.
struct LoggedIn {
  std::unique_ptr<imap::Client> Client;
  net::Conn* Net = nullptr;  // owned by Client
};

// Connects and signs in within 120 s under ctx.
base::Result<LoggedIn> login(const base::Context& ctx, const store::Server& server, const std::string& user,
                             const Credentials& creds, const imap::UnilateralDataHandler* handlers,
                             const LoginSettings& settings);

// The account dialog's check of a server: connect and sign in under the
// 120-second limit alone. The caller logs out and closes the client.
base::Result<std::unique_ptr<imap::Client>> Login(const store::Server& server, const std::string& user,
                                                  const Credentials& creds, const LoginSettings& settings = {});

// One open IMAP connection of a worker: the session's or the watcher's.
class Conn {
 public:
  Conn(Engine& e, Worker* w, store::Account acc, LoggedIn in, base::Time renewAt);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Engine& e;
  Worker* worker;
  store::Account acc;
  // The client, with whatever a background step left in flight read to its
  // end first (see Ahead).
  imap::Client& client() {
    if (ahead) ahead->finish();
    return *client_;
  }

  // A command a background step sent for the step after it, so that the
  // server answers while this one stores what it got. The next step reads
  // the reply; anything else that needs the connection first reads it to
  // its end and keeps it for that step (an unread reply would hold up the
  // replies behind it).
  struct Ahead {
    virtual ~Ahead() = default;
    // Reads the reply to its end and keeps it; again does nothing.
    virtual void finish() = 0;
  };
  // Whoever drops a command in flight reads its reply first, whatever the
  // command and however it is dropped.
  struct FinishFirst {
    void operator()(Ahead* a) const {
      a->finish();
      delete a;
    }
  };
  template <typename T = Ahead>
  using AheadPtr = std::unique_ptr<T, FinishFirst>;
  AheadPtr<> ahead;
  // The command left in flight if it is a T (taken from the connection),
  // else none.
  template <typename T>
  AheadPtr<T> takeAhead() {
    auto* a = dynamic_cast<T*>(ahead.get());
    if (!a) return nullptr;
    (void)ahead.release();
    return AheadPtr<T>(a);
  }

  // The folder now selected and its UIDVALIDITY at selection.
  std::string selected;
  uint32_t validity = 0;

  // Run waiting jobs (set on the session connection only); inJob while a job runs.
  std::function<base::Status()> yield;
  std::function<std::pair<bool, base::Status>()> urgent;
  bool inJob = false;

  // When the connection must go for a fresh token; zero: never.
  base::Time renewAt;

  // errTokenExpiring once the renewal time has come.
  base::Status renewDue() const;
  // The renewal time on the engine's wait clock; none when never.
  std::optional<base::Clock::time_point> renewTimer() const;
  // LOGOUT for at most the logout bound, then closes; a second call does nothing.
  void close();
  // Closes the socket from any thread; blocked reads and commands fail at once.
  void shutdown();
  bool condStore();
  base::Result<imap::SelectData> selectFolder(const std::string& path);
  base::Status ensureSelected(const std::string& path);

  // ---- Message cache (cache.cpp) ----

  // UID FETCH (UID BODY.PEEK[]) of the UIDs in the folder: the bytes by UID
  // (empty when a reply lacks the section; UIDs the server does not return
  // are absent). Selects the folder first (selectChecked). Fails with
  // errMessageGone or "fetch message: %w". Reads each section as it
  // streams, so messages beyond the client's literal bound come whole.
  base::Result<std::map<uint32_t, std::string>> fetchRaw(const std::vector<uint32_t>& uids,
                                                         const store::Folder& folder);
  // fetchRaw in halves: the command sent on the folder selected now, and
  // the reading of its reply (a read failure fails it whole).
  std::shared_ptr<imap::FetchCommand> sendRaw(const std::vector<uint32_t>& uids);
  static base::Result<std::map<uint32_t, std::string>> readRaw(imap::FetchCommand& cmd);
  static imap::FetchItemBodySection wholeMessage();

  // One message in pieces of 1 MiB (BODY.PEEK[]<offset.1048576>), waiting
  // jobs served between them and the folder selected again after them.
  // Empty when the message is gone; errTooLong once more than size plus
  // 1 MiB arrived; errMessageGone or "fetch message: %w" (offline.cpp).
  base::Result<std::string> fetchRawInPieces(uint32_t uid, const store::Folder& folder, int64_t size);

  // ---- Summaries and backfill (summaries.cpp) ----

  // One UID FETCH of the summaries of uids in the folder (items by the
  // account's fetch mode; messages that failed alone before in mode 2, and
  // the one that seems to have failed the last pass alone first), then
  // previews for UIDs at or above snippetMin by partial fetches, 16 in
  // flight. Summaries in reply order. Fails, keeping nothing, with
  // errMessageGone, "fetch messages: %w", "fetch messages, to be asked
  // another way: %w" (the mode was stepped down after three unreadable
  // passes of the folder in a row) or "fetch snippet: %w".
  base::Result<std::vector<store::Message>> fetchSummaries(const std::vector<uint32_t>& uids, uint32_t snippetMin,
                                                           const store::Folder& folder);
  // fetchSummaries in halves: the FETCH sent on the folder selected now in
  // the given mode, and the summaries of its collected reply.
  std::shared_ptr<imap::FetchCommand> sendSummaries(const std::vector<uint32_t>& uids, int mode);
  base::Result<std::vector<store::Message>> summariesOf(const std::vector<imap::FetchMessageBuffer>& msgs,
                                                        const std::optional<base::Error>& err, int mode,
                                                        uint32_t snippetMin, const store::Folder& folder,
                                                        const std::vector<uint32_t>& asked);
  // The error of a summary reply the IMAP library could not read, with the
  // folder's trouble record brought up to date (and the mode stepped down
  // after kStepAfter such passes in a row).
  base::Error unreadable(const std::vector<imap::FetchMessageBuffer>& msgs, const base::Error& err, int mode,
                         const store::Folder& folder, const std::vector<uint32_t>& asked);
  // Replaces the folder's backfill entry; no entry when uids is empty.
  void setRest(const std::vector<uint32_t>& uids, uint32_t snippetMin, const store::Folder& folder);
  // Stores the next 100 summaries of the first entry; false when none is left.
  base::Result<bool> backfillStep();
  // Pending backfill, in the order the folders were synchronised.
  std::vector<Rest> rest;

  // ---- Folder synchronisation (folder_sync.cpp) ----

  // One pass over the folder: SELECT, a reset when its UIDVALIDITY changed,
  // the CONDSTORE short road when only flags can have changed, else the
  // comparison of UIDs (vanished deleted, flags brought in line, the newest
  // 100 new summaries stored, the rest left to the backfill), then the
  // folder state. errFolderChanged when urgent work in the middle found a
  // new UIDVALIDITY.
  base::Status syncFolderOnce(bool first, const store::Folder& folder);
  // Server flags of every message changed since modSeq (CHANGEDSINCE);
  // "fetch changed flags: %w".
  base::Result<std::map<uint32_t, store::Flags>> changedFlags(uint64_t modSeq);
  // Server flags of the stored UIDs whose seen or flagged state the server's
  // UNSEEN and FLAGGED searches contradict, fetched 2000 per command with
  // urgent work served between; "search flags: %w".
  base::Result<std::map<uint32_t, store::Flags>> disputedFlags(const std::map<uint32_t, store::Flags>& local,
                                                               const store::Folder& folder);
  // Server flags of the UIDs in one command; "fetch flags: %w".
  base::Result<std::map<uint32_t, store::Flags>> fetchFlags(const std::vector<uint32_t>& uids);
  // Writes the server flags that differ from the local ones (pending local
  // changes win in the store); *changed is set when it wrote any.
  base::Status applyFlags(const std::map<uint32_t, store::Flags>& local,
                          const std::map<uint32_t, store::Flags>& server, const store::Folder& folder,
                          bool* changed = nullptr);
  // Records the server's unseen count when needed (else -1); refusals are
  // logged and ignored, connection failures returned.
  base::Status updateUnseen(bool needed, const store::Folder& folder);
  // The number of unseen messages in the selected folder.
  base::Result<int64_t> unseen();

  // ---- Folder list and roles (folders.cpp) ----

  // LIST "" "*" (with SPECIAL-USE when offered), roles given, the store's
  // folder table replaced, the cache of vanished folders removed. The
  // stored folders after it; "list folders: %w" or a store error.
  base::Result<std::vector<store::Folder>> listFolders();
  // The full sync of every folder in role order; first until the worker
  // completed one since it started (no new-mail report then).
  base::Status syncAll(bool first);
  // Empties once the folders whose messages are never kept.
  void clearSkipped(const std::vector<store::Folder>& folders);
  // Synchronises the account's folder of the role; the store's ErrNotFound
  // when it has none.
  base::Status syncRole(std::string_view role, bool first = false);
  base::Status syncFolderID(int64_t folderID);
  // syncFolderOnce; a folder changed during its sync asks for a full sync
  // instead of failing.
  base::Status syncFolder(bool first, const store::Folder& folder);

  // Runs waiting jobs unless a job is running on this connection.
  base::Status serve();
  // Between the steps of a folder's sync: runs waiting urgent jobs, then
  // selects path again and checks that its UIDVALIDITY is still validity.
  base::Status serveUrgent(const std::string& path, uint32_t validity);

 private:
  // Ends the connection when the reply in line takes longer than
  // Timings.CommandReply allows (see there); runs until stop_.
  void watchReplies();

  std::unique_ptr<imap::Client> client_;
  std::mutex netMu_;  // guards net_: null once close began
  net::Conn* net_ = nullptr;
  base::Event stop_;
  std::jthread watch_;  // last: ends before the client goes
};

}  // namespace ostrel::engine
