// The local mail store: one SQLite database ("mail.db") with one writer
// connection and a pool of read-only connections.
//
// Every operation may be called from any thread. Writes are serialised on
// the writer (multi-statement writes in one BEGIN IMMEDIATE transaction);
// reads run on up to four read-only connections in parallel and, in WAL
// mode, see the last committed state without blocking the writer. A read
// issued after a write has returned sees that write.
//
// Stored values: times as Unix seconds with 0 for none (read back in local
// time), booleans as 1/0, lists as JSON text ("[]" when empty). User text
// reaches SQL only as bound arguments.
//
// The class is declared here once, its operations grouped by family; each
// family lives in its own .cpp file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "store/records.h"

namespace ostrel::store {

namespace sql {
class Conn;
class Pool;
class Lease;
}  // namespace sql

// Returned (this very value) by every single-row read that finds no row,
// and by AddMessages when a folder's UIDVALIDITY changed under the batch.
extern const base::Error ErrNotFound;
// The database's own "no row" answer, where a lookup inside another
// operation finds nothing (not ErrNotFound: the caller did not ask for a row).
extern const base::Error ErrNoRows;

class Store {
 public:
  // ---- Opening and settings (open.cpp, migrate.cpp, settings.cpp) ----

  // Opens (creating when missing) the database at path and brings its schema
  // up to date; ":memory:" gives a private in-memory database served by one
  // connection. Fails with "migrate: %w" or "optimize: %w" around the cause,
  // or with the cause alone when the file cannot be opened.
  static base::Result<std::unique_ptr<Store>> Open(std::string_view path);
  // Closes the readers, then the writer; both errors joined. Nothing of the
  // store may be used afterwards. The destructor closes a store left open.
  base::Status Close();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The value stored under key, or def when there is none. Never fails: a
  // failed read is logged and gives def.
  std::string Setting(std::string_view key, std::string_view def) const;
  // Inserts or replaces the value under key.
  base::Status SetSetting(std::string_view key, std::string_view value);

  // ---- Accounts (accounts.cpp) ----

  // Every account, by sort position, then id.
  base::Result<std::vector<store::Account>> Accounts() const;
  // One account, or ErrNotFound.
  base::Result<store::Account> Account(int64_t id) const;
  // ID 0 inserts (created now when CreatedAt is zero, sorted after every
  // other account; the record's Sort is ignored) and returns the new id.
  // A non-zero ID updates that row, keeping its sort and creation time, and
  // returns the id; ErrNotFound when no row has it.
  base::Result<int64_t> SaveAccount(const store::Account& account);
  base::Status SetAccountPicture(int64_t id, std::string_view picture);
  // Deletes the account and, by cascade, everything that belongs to it; the
  // bodies go first so none is handed between its copies on the way.
  base::Status DeleteAccount(int64_t id);

  // ---- Folders (folders.cpp) ----

  // The folders of an account (0: of every account) with their Unread and
  // Total counts, by account, role rank, then path ignoring case.
  base::Result<std::vector<store::Folder>> Folders(int64_t accountID) const;
  // One folder without counts, or ErrNotFound.
  base::Result<store::Folder> Folder(int64_t id) const;
  // The account's folder with the role and the lowest id, or ErrNotFound.
  base::Result<store::Folder> FolderByRole(int64_t accountID, std::string_view role) const;
  // Replaces the account's folder list with the server's: known paths keep
  // their id and sync state, new ones are added, missing ones are deleted
  // with their messages (in batches of 500). Returns Folders(accountID).
  base::Result<std::vector<store::Folder>> SyncFolders(int64_t accountID,
                                                       const std::vector<store::Folder>& server);
  // Records a sync. A changed non-zero UIDVALIDITY first deletes the
  // folder's messages (in batches of 500, the last one with the new state);
  // any change of UIDVALIDITY makes the server unread count unknown. A
  // missing folder gives ErrNoRows.
  base::Status SetFolderState(int64_t id, uint32_t uidValidity, uint32_t uidNext, uint64_t modSeq,
                              int64_t serverCount);
  // Sets the server's unread count (-1: unknown).
  base::Status SetFolderUnseen(int64_t id, int64_t count);
  // Deletes the folder's messages (in batches of 500) and resets its sync
  // state; name, role, noselect and last sync stay.
  base::Status ClearFolder(int64_t id);
  // Follows a server rename: the folder (as stored before) and, when it has
  // a delimiter, every folder below it get the new path and the name of
  // their path's last element. One transaction.
  base::Status RenameFolderPaths(const store::Folder& folder, std::string_view newPath);

  // ---- Message rows and threading (messages.cpp, threading.cpp) ----

  // Stores a batch of summaries in one transaction. Known (folder, UID)
  // rows only take the flags (pending local changes win); new rows are
  // threaded, indexed for search and counted as contacts. Fills ID (and
  // ThreadID of new rows) in the records. A record whose non-zero
  // UIDValidity differs from its folder's fails the whole batch with
  // ErrNotFound; nothing of it is kept.
  base::Status AddMessages(std::vector<store::Message>& messages);
  // One row, or ErrNotFound.
  base::Result<store::Message> Message(int64_t id) const;
  // The rows with these ids (missing ones left out, order unspecified); an
  // empty list makes no query.
  base::Result<std::vector<store::Message>> Messages(const std::vector<int64_t>& ids) const;
  // The conversation, one entry per Message-ID (the copy in the best folder
  // by role), by date; trash copies are left out unless nothing else remains.
  base::Result<std::vector<store::Message>> Thread(int64_t threadID) const;
  // The highest row id of the account with that Message-ID in a folder of
  // the role; 0 when none.
  base::Result<int64_t> FiledID(int64_t accountID, std::string_view messageID, std::string_view role) const;
  base::Result<int64_t> DraftID(int64_t accountID, std::string_view messageID) const;
  // Every UID of the folder with its stored flags.
  base::Result<std::map<uint32_t, store::Flags>> UIDs(int64_t folderID) const;
  base::Result<int64_t> CountUIDs(int64_t folderID) const;
  // Deletes the rows in one transaction, lowering their folders' known
  // server unread counts for each unread row.
  base::Status DeleteMessages(const std::vector<int64_t>& ids);
  // Deletes the folder's rows with these UIDs in one transaction (unknown
  // UIDs ignored); unread counts are left alone.
  base::Status DeleteUIDs(int64_t folderID, const std::vector<uint32_t>& uids);
  // True while a row with the record's ID still has its folder and UID and
  // the folder still has the record's UIDVALIDITY. A failed read is false.
  bool IsCurrent(const store::Message& message) const;

  // ---- Flag changes (flags.cpp) ----

  // A local change of "seen", "flagged", "answered" or "forwarded" on the
  // rows: writes a pending record for every existing row and the value
  // where it differs; returns the ids whose value changed. Any other flag
  // fails with "unknown flag <name>" and writes nothing.
  base::Result<std::vector<int64_t>> SetFlagChanged(const std::vector<int64_t>& ids, std::string_view flag,
                                                    bool on);
  base::Status SetFlag(const std::vector<int64_t>& ids, std::string_view flag, bool on);
  // Every pending change of the account, by folder, flag, value, then UID.
  base::Result<std::vector<store::PendingFlag>> PendingFlags(int64_t accountID) const;
  // The server took the change: drops the pending records with that value.
  base::Status ConfirmFlag(const std::vector<int64_t>& ids, std::string_view flag, bool on);
  // The server refused it: drops those records and applies the server's
  // flags, in one transaction.
  base::Status RejectFlag(int64_t folderID, const std::vector<int64_t>& ids, std::string_view flag, bool on,
                          const std::map<uint32_t, store::Flags>& server);
  // The stored flags of those UIDs (absent when no row); at most 500 UIDs
  // per query.
  base::Result<std::map<uint32_t, store::Flags>> FlagsOf(int64_t folderID, const std::vector<uint32_t>& uids) const;
  // Applies the server's flags; a pending local change of a flag wins.
  base::Status SetFlags(int64_t folderID, const std::map<uint32_t, store::Flags>& server);

  // ---- Summaries and invitation answers (summaries.cpp) ----

  // The summary kept under key (the Message-ID of the conversation's latest
  // message), or ErrNotFound.
  base::Result<store::Summary> Summary(std::string_view key) const;
  base::Status SaveSummary(std::string_view key, const store::Summary& summary);
  // The answer given to an event occurrence (recurrence "" for the whole
  // event, compared exactly), carrying the uid and recurrence asked for; or
  // ErrNotFound.
  base::Result<store::InvitationReply> InvitationReply(int64_t accountID, std::string_view uid,
                                                       std::string_view recurrence) const;
  base::Status SaveInvitationReply(int64_t accountID, const store::InvitationReply& reply);

 private:
  Store();

  // One immediate transaction on the writer: fn's error rolls back and is
  // returned, else the commit's result.
  base::Status tx(const std::function<base::Status(sql::Conn&)>& fn);
  base::Result<sql::Lease> writer() const;
  base::Result<sql::Lease> reader() const;
  // A reader whose statements ctx's end interrupts (sqlite3_interrupt);
  // fails at once with ctx's error when it has ended.
  base::Result<sql::Lease> reader(const base::Context& ctx) const;

  // Deletes the folder's messages 500 at a time, each batch in its own
  // transaction; final runs in the transaction of the last batch.
  base::Status deleteFolderMessages(int64_t folderID, const std::function<base::Status(sql::Conn&)>& final);
  base::Result<std::vector<store::Folder>> folders(sql::Conn& c, int64_t accountID) const;

  // The conversation of a new message (0: none), merging the conversations
  // its headers connect.
  base::Result<int64_t> findThread(sql::Conn& c, const store::Message& m);
  base::Status addContacts(sql::Conn& c, const store::Message& m);
  base::Result<std::vector<store::Message>> messages(std::string_view query, int64_t arg) const;

  std::mutex linkMu_;    // guards the contact-link cache of the contact family
  std::mutex folderMu_;  // serialises SyncFolders, SetFolderState, ClearFolder, RenameFolderPaths
  std::unique_ptr<sql::Pool> db_;       // the writer: one connection
  std::unique_ptr<sql::Pool> readers_;  // read-only connections; null in memory
  sql::Pool* r_ = nullptr;              // readers_, or db_ for an in-memory store
  bool memory_ = false;
  bool closed_ = false;
};

}  // namespace ostrel::store
