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
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/single_flight.h"
#include "base/time.h"
#include "store/records.h"
#include "store/records_extra.h"

namespace ostrel::store {

struct RowLayout;
struct DatedRows;
class DateOrderKeeper;

namespace sql {
class Conn;
class Pool;
class Lease;
}  // namespace sql
struct Cond;
struct DateOrder;
enum class HitTest;
class Checkpointer;
class IndexMerger;

// Returned (this very value) by every single-row read that finds no row,
// and by AddMessages when a folder's UIDVALIDITY changed under the batch.
extern const base::Error ErrNotFound;
// The database's own "no row" answer, where a lookup inside another
// operation finds nothing (not ErrNotFound: the caller did not ask for a row).
extern const base::Error ErrNoRows;
// Returned by Open (this very value) for a store whose migration record
// names a version this program does not know; nothing in it is changed.
extern const base::Error ErrNewerStore;
// Returned by Open for a store file that cannot be written, or one in a
// folder or on a mount that cannot be written.
extern const base::Error ErrReadOnlyStore;
// Returned by Open (in the chain) for a file that is not an SQLite database,
// one cut short, or a database of another program; nothing in it is changed.
extern const base::Error ErrDamagedStore;
// Returned by Open (in the chain) when the disk has no room for the store.
extern const base::Error ErrStoreFull;
// In the chain of every call that asks for a connection once Close has begun
// ("sqlite: connection pool closed").
extern const base::Error ErrClosed;

// Whether the domain (any letter case) is one of the 19 public mail
// services, whose addresses say nothing about a person's organisation.
bool GenericDomain(std::string_view domain);

// The UID a row holds from a local move until the server's answer gives
// it the real one: one per row, at the top of the UID space, which servers
// counting from 1 never reach.
inline uint32_t ProvisionalUID(int64_t id) { return 0xFFFFFFFFu - static_cast<uint32_t>(id & 0x7FFFFFFF); }
inline bool HasProvisionalUID(const store::Message& m) { return m.UID == ProvisionalUID(m.ID); }

class Store {
 public:
  // ---- Opening and settings (open.cpp, migrate.cpp, settings.cpp) ----

  // Opens (creating when missing) the database at path and brings its schema
  // up to date; ":memory:" gives a private in-memory database served by one
  // connection. Refuses before writing anything a store from a newer version
  // (ErrNewerStore), a read-only file, folder or mount (ErrReadOnlyStore),
  // and a file that is not an SQLite database, is shorter than its header
  // says, or holds another program's tables (ErrDamagedStore); a full disk
  // gives ErrStoreFull, and a store it created is removed again on failure.
  // Otherwise fails with "migrate: %w" or "optimize: %w" around the cause,
  // or with the cause alone when the file cannot be opened.
  static base::Result<std::unique_ptr<Store>> Open(std::string_view path);
  // Closes the readers, then the writer; both errors joined. A call still
  // running keeps its connection until it returns (Close waits for it); a
  // call that asks for a connection once Close has begun fails with
  // ErrClosed. A second Close waits for the first and returns nothing.
  // Callers that lend the store to work which may outlive them hold it by
  // std::shared_ptr, so the object outlives every call. The destructor
  // closes a store left open.
  base::Status Close();
  ~Store();
  Store(const Store&) = delete;
  // Waits until the search index's merging that the store does itself
  // once its writer is idle (about a second after the last write, and
  // after opening) has nothing left to do; searches are cheapest then.
  // Returns at once for an in-memory store; fails when ctx ends first.
  base::Status IndexMerged(const base::Context& ctx) const;

  // Empties the page caches of the connections nobody is using (SQLite
  // reads the pages back from the file as it needs them): the writer's keeps
  // every page it has touched, so it grows with the mail stored.
  void ReleaseMemory() const;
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
  // Files the rows under another folder of their account, row i taking
  // uids[i], in one transaction: each row keeps its id and with it its
  // flags, pending changes, conversation, body, attachments and indexed
  // words; a row already stored under that UID gives way. Known server
  // unread counts follow the unread rows. An empty uids list files every
  // row under its ProvisionalUID, for a move made before the server has
  // answered; a row already in the folder only takes its new UID. With
  // onlyFrom, rows that are no longer in that folder stay where they are.
  // Missing rows are skipped. A non-zero uidValidity other than the
  // folder's gives ErrNotFound, a missing folder ErrNotFound, a row of
  // another account or lists of different lengths an error; nothing is
  // changed then.
  base::Status MoveMessages(const std::vector<int64_t>& ids, int64_t folderID, uint32_t uidValidity,
                            const std::vector<uint32_t>& uids, int64_t onlyFrom = 0);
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
  // The pending changes of these rows, in the same order.
  base::Result<std::vector<store::PendingFlag>> PendingFlagsOf(const std::vector<int64_t>& ids) const;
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

  // ---- Bodies, attachments and offline copies (bodies.cpp, attachments.cpp, offline.cpp) ----
  //
  // A copy set (rows of one account with the same non-empty Message-ID,
  // sender address and date) keeps one body, one attachment list and one
  // indexed body text, on one of its rows: the holder.

  // Stores the body for the record's row (the body's MessageID is set to
  // the record's ID) in one transaction, only while the record is current;
  // false and nothing written when it is not.
  base::Result<bool> SaveBodyOf(const store::Message& message, store::Body body);
  // Stores the body for body.MessageID without the currency check: the
  // holder's body row, attachment rows and indexed words are replaced, and
  // the row and the holder are marked fetched.
  base::Status SaveBody(const store::Body& body);
  // The batch forms of SaveBodyOf and SaveBody: one transaction for the
  // whole batch (the search texts are made before it starts), so a batch
  // is stored whole or not at all. SaveBodiesOf pairs messages[i] with
  // bodies[i] and tells, for each, whether it was current and stored;
  // lists of different lengths are an error.
  base::Result<std::vector<bool>> SaveBodiesOf(const std::vector<store::Message>& messages,
                                               std::vector<store::Body> bodies);
  base::Status SaveBodies(const std::vector<store::Body>& bodies);
  // While the record is current and a copy holds a body: marks the row
  // fetched from it (attachment mark, and the snippet when its own is
  // empty). True when the row changed.
  base::Result<bool> ShareBodyOf(const store::Message& message);
  // A batch of downloads in one transaction, as the engine stores each: a
  // copy's body shared (ShareBodyOf, all tried before any body is saved);
  // else, without a body, the row marked fetched (MarkBodyFetched); else the
  // body saved while the record is current (SaveBodyOf) and, when saved,
  // the preview set unless empty. Stored whole or not at all; per message,
  // whether its body was shared or saved.
  base::Result<std::vector<bool>> SaveFetched(const std::vector<store::Fetched>& batch);
  base::Result<bool> ShareBody(int64_t messageID);
  // The body of the row, else of a copy; ErrNotFound when neither has one.
  // MessageID is the id asked for; unreadable stored lists read as empty.
  base::Result<store::Body> Body(int64_t messageID) const;
  // Marks the row fetched without a body (unreadable or refused mail).
  base::Status MarkBodyFetched(int64_t messageID);
  base::Status SetSnippet(int64_t messageID, std::string_view snippet);
  // Replaces the snippets of many rows in one transaction (pairs of row id
  // and text); rows that are gone are skipped.
  base::Status SetSnippets(const std::vector<std::pair<int64_t, std::string>>& snippets);
  // Named attachments outside trash and junk, one per (Message-ID, name,
  // size), newest first, at most limit.
  base::Result<std::vector<store::AttachmentInfo>> Attachments(int limit) const;
  // Among the folder's n newest rows, those without a body and at most
  // maxSize bytes, newest first.
  base::Result<std::vector<store::Message>> UnfetchedNewest(int64_t folderID, int n, int64_t maxSize) const;
  // Up to n rows without a body dated at or after since, all from the folder
  // (outside trash and junk) that holds the account's newest such row,
  // newest first; empty when there is none.
  base::Result<std::vector<store::Message>> UnfetchedSince(int64_t accountID, base::Time since, int n) const;
  // Up to n rows of the folder without a body dated at or after since that
  // come after the row (date, id) in that order, newest first.
  base::Result<std::vector<store::Message>> UnfetchedBefore(int64_t accountID, int64_t folderID, base::Time since,
                                                            base::Time date, int64_t id, int n) const;
  // Of the account's mail dated at or after since (zero: all) outside trash
  // and junk: how many rows have a body, and how many there are.
  base::Result<store::OfflineCount> OfflineCounts(int64_t accountID, base::Time since) const;
  // The same per account; accounts without such mail are absent.
  base::Result<std::map<int64_t, store::OfflineCount>> OfflineCountsByAccount(base::Time since) const;
  // The other rows of the record's copy set that have a body.
  base::Result<std::vector<store::Message>> FetchedCopies(const store::Message& message) const;
  // The ids among these whose row has another copy (copies.cpp).
  base::Result<std::set<int64_t>> WithCopies(const std::vector<int64_t>& ids) const;
  // Indexes again up to n queued bodies (highest id first), converting the
  // text outside the write transaction. Returns how many entries were read
  // (0: the queue is empty).
  base::Result<int> ReindexSearch(int n);

  // ---- Filters, tags and remote-content senders (filters.cpp, tags.cpp, remote_senders.cpp) ----

  // Every filter by sort, then id. A filter whose stored conditions cannot
  // be read is logged and left out; the others are returned.
  base::Result<std::vector<store::Filter>> Filters() const;
  // One filter; ErrNotFound, or the JSON error of unreadable conditions.
  base::Result<store::Filter> Filter(int64_t id) const;
  // ID 0 inserts after every other filter (the record's Sort is ignored);
  // a non-zero ID updates name, conditions and match mode, keeping sort.
  base::Result<int64_t> SaveFilter(const store::Filter& filter);
  base::Status DeleteFilter(int64_t id);
  // Every tag, by name ignoring case.
  base::Result<std::vector<store::Tag>> Tags() const;
  // ID 0 inserts, else updates name and colour. A name already used (exact
  // text) fails with SQLite's constraint error.
  base::Result<int64_t> SaveTag(const store::Tag& tag);
  // Deletes the tag and its links.
  base::Status DeleteTag(int64_t id);
  // Attaches the tag to (or removes it from) every non-empty Message-ID of
  // the conversation.
  base::Status SetThreadTag(int64_t threadID, int64_t tagID, bool on);
  // The tags of a Message-ID, by name in byte order.
  base::Result<std::vector<store::Tag>> MessageTags(std::string_view messageID) const;
  // Whether the sender may show remote content (case ignored); false on error.
  bool RemoteAllowed(std::string_view email) const;
  // Allows (stored as given) or forbids (any letter case) the sender.
  base::Status SetRemoteAllowed(std::string_view email, bool allowed);

  // ---- Mailbox views, thread lists and counts (views.cpp, counts.cpp, contacts_list.cpp) ----
  //
  // A view is one SQL condition over the message rows: its kind, its search
  // line (query.h) and its unread switch. Conversations count each
  // counting key (Message-ID, else the row) once.

  // The newest limit conversations of the view, newest first; threads tied
  // on the page's boundary date are all aggregated but at most limit are
  // returned. A filter view whose filter is gone fails with ErrNotFound.
  base::Result<std::vector<store::ThreadSummary>> Threads(const base::Context& ctx, const store::View& view,
                                                          int limit) const;
  // The number of conversations with a message in the view.
  base::Result<int64_t> CountThreads(const base::Context& ctx, const store::View& view) const;
  // The best-ranked conversations (bm25 over subject 10, sender 4,
  // recipients 1, body 1, attachment names 2) of a view with search text;
  // empty without it. Only the newest kRankedRows matching rows (with
  // their copies) are ranked, and a ranked conversation counts those rows.
  base::Result<std::vector<store::ThreadSummary>> TopThreads(const base::Context& ctx, const store::View& view,
                                                             int limit) const;
  // For each id whose indexed body (or a copy's) matches the line's text:
  // a short fragment around the first match, matches between U+0002 and
  // U+0003. Bodies over 32 KiB give none; ids without one are absent.
  base::Result<std::map<int64_t, std::string>> SearchFragments(const base::Context& ctx,
                                                                const std::vector<int64_t>& ids,
                                                                std::string_view line) const;
  // The rows of the conversation inside the view, its search text ignored;
  // an empty Kind means every row.
  base::Result<std::vector<int64_t>> ThreadMessageIDs(int64_t threadID, const store::View& view) const;
  // The view's unread rows and every unread row of the same account with
  // the same Message-ID, each once.
  base::Result<std::vector<int64_t>> UnreadMessageIDs(const store::View& view) const;
  // The sidebar counters, from several statements run one after the other
  // (no transaction); the first failing one ends the call.
  base::Result<store::Counts> Counts() const;
  // Contacts whose address or name contains text (all when empty), most
  // used first, at most limit.
  base::Result<std::vector<store::Contact>> Contacts(std::string_view text, int limit) const;
  // Contacts for typed text: the address, any part after a dot or the "@",
  // the name or any word of it begins with the trimmed text.
  base::Result<std::vector<store::Contact>> SuggestSenders(std::string_view text, int limit) const;
  // Adds the address (count 0, seen now) or renames the existing entry.
  base::Status SaveContact(const store::Contact& contact);
  // Deletes the entry (ASCII case ignored); a missing one is no error.
  base::Status DeleteContact(std::string_view email);

  // How many of the newest matching rows a ranked search scores: bm25 costs
  // about 1.5 µs a row, and a broad word matches nearly every message.
  static constexpr int kRankedRows = 1000;

  // ---- Message vectors and explore searches (vectors.cpp, explore.cpp) ----
  //
  // Eligible messages: a non-empty Message-ID, not a draft, outside trash,
  // junk and drafts folders; one vector per message key (account,
  // Message-ID, sender address, date), in key order newest first.

  // The window of the n newest eligible keys (unbounded when there are fewer).
  base::Result<store::EmbeddingWindow> NewestEmbeddingWindow(const base::Context& ctx, int n) const;
  // The next messages of the window that need a vector of the space (none,
  // or one made from the snippet while a body now exists), newest first,
  // one per key; cursor is the last entry of the previous page.
  base::Result<std::vector<store::ToEmbed>> ToEmbed(const base::Context& ctx, std::string_view space, int limit,
                                                    const store::EmbeddingWindow& window) const;
  base::Result<std::vector<store::ToEmbed>> ToEmbedAfter(const base::Context& ctx, std::string_view space,
                                                         int limit, const store::EmbeddingWindow& window,
                                                         const store::ToEmbed* cursor) const;
  // Stores a batch in one transaction; vectors whose message is gone are
  // skipped, a vector of another space under the same key is replaced.
  base::Status SaveEmbeddings(std::string_view space, const std::vector<store::Embedding>& batch);
  base::Result<store::EmbeddingProgress> EmbeddingProgress(const base::Context& ctx, std::string_view space,
                                                           const store::EmbeddingWindow& window) const;
  base::Status ClearEmbeddings();
  // Ranked word search: every word of text is a prefix term; one hit per
  // conversation with a plain fragment (or the snippet).
  base::Result<std::vector<store::ExploreHit>> ExploreText(const base::Context& ctx, std::string_view text,
                                                           int limit, const store::ExploreFilters& filters) const;
  // Meaning search over the space's vectors (dot product of signed bytes
  // over 127²): scores of at least 0.4 and within 0.12 of the best, one per
  // conversation. A vector of another length scores 0.
  base::Result<std::vector<store::ExploreHit>> ExploreMeaning(const base::Context& ctx, std::string_view space,
                                                              std::string_view vec, int limit,
                                                              const store::ExploreFilters& filters) const;

  // ---- Outbox (outbox.cpp) ----
  //
  // Every transition is one statement on the writer; the conditional ones
  // carry the status they expect and report false when the entry has moved
  // on (or is gone), which is no error.

  // Queues the entry (its ID ignored): created now when CreatedAt is zero,
  // "queued" when Status is empty; returns the new id.
  base::Result<int64_t> QueueOutgoing(const store::OutboxItem& item);
  // The entries not "sent", by send time, then id.
  base::Result<std::vector<store::OutboxItem>> Outbox() const;
  // The "sent" entries (delivered, sent copy not yet filed), same order.
  base::Result<std::vector<store::OutboxItem>> SentOutbox() const;
  // Marks the earliest due "queued" entry (send time at or before now,
  // lowest id among equal times) "sending" and returns it; one statement, so
  // no entry is claimed twice. ErrNotFound when none is due. An entry whose
  // recipients cannot be read, or that has none, is never handed out: it is
  // failed with a Spanish error text and the next due entry is claimed.
  base::Result<store::OutboxItem> ClaimNextDue(base::Time now);
  // Sets status and error whatever the current status.
  base::Status SetOutboxStatus(int64_t id, std::string_view status, std::string_view error);
  // "failed" or "unconfirmed" (the status the caller saw) back to "queued",
  // due now, error cleared; any other status is false without a query.
  base::Result<bool> RetryOutbox(int64_t id, std::string_view status);
  // A "queued" entry becomes due now.
  base::Result<bool> SendOutboxNow(int64_t id);
  // Deletes the entry while its status is one of statuses; none given is
  // false without a query.
  base::Result<bool> CancelOutbox(int64_t id, const std::vector<std::string>& statuses);
  // At start: every "sending" entry becomes "unconfirmed" with no error, so
  // that nothing cut off mid-delivery is sent twice unasked.
  base::Status RecoverSending();
  // One entry, or ErrNotFound.
  base::Result<store::OutboxItem> OutboxItem(int64_t id) const;
  base::Status DeleteOutbox(int64_t id);

  // ---- Identities, signatures and templates (identities.cpp, signatures.cpp) ----

  // The account's identities by sort, then id.
  base::Result<std::vector<store::Identity>> Identities(int64_t accountID) const;
  // Every account's identities, each list by sort, then id.
  base::Result<std::map<int64_t, std::vector<store::Identity>>> AllIdentities() const;
  // Checks, then saves in one transaction; returns the id. The address is
  // trimmed and must be a bare address ("escribe una dirección de correo
  // válida"); a non-empty ReplyTo must parse as one address in any form
  // ("escribe una dirección de respuesta válida"); the account's own address
  // is refused ("la dirección principal ya está disponible"), as is a
  // signature of another account ("la firma pertenece a otra cuenta"). A
  // missing account or signature, or an address the account already has in
  // any letter case, fails with the database's error. A non-zero ID updates
  // only a row of that account. Empty Source is "manual".
  base::Result<int64_t> SaveIdentity(const store::Identity& identity);
  base::Status DeleteIdentity(int64_t id);
  // Brings the account's "gmail" identities in step with the provider's
  // send-as list (address, name, reply-to; sort = position in the list) in
  // one transaction: the account's own address and empty ones are skipped,
  // manual identities of the same address stay untouched, "gmail" ones
  // missing from the list are deleted.
  base::Status SyncGmailIdentities(int64_t accountID, const std::vector<store::Identity>& list);
  // Sets the account's display name only while it is empty.
  base::Status SetAccountDisplayNameIfEmpty(int64_t accountID, std::string_view name);
  // The account's signatures by id.
  base::Result<std::vector<store::Signature>> Signatures(int64_t accountID) const;
  // One transaction: a default mark that is set is first cleared on the
  // account's other signatures. ID 0 inserts; else updates that row of the
  // account. Returns the id.
  base::Result<int64_t> SaveSignature(const store::Signature& signature);
  // Identities using it keep no signature.
  base::Status DeleteSignature(int64_t id);
  // Every template by name (byte order), then id.
  base::Result<std::vector<store::Template>> Templates() const;
  // Always inserts a new template, whatever its ID; returns the new id.
  base::Result<int64_t> SaveTemplate(const store::Template& tmpl);
  base::Status DeleteTemplate(int64_t id);

  // ---- Contact profile and shared links (profile.cpp, links.cpp) ----

  // The profile of the correspondent from the stored rows (junk left out):
  // counts both ways, months in now's zone (UTC without one), median reply
  // times within 30 days, list detection, attachments (at most 5000),
  // links (ContactLinks with 200) and colleagues. An address with no mail
  // gives only Email.
  base::Result<store::ContactProfile> ContactProfile(std::string_view address, base::Time now);
  // The links of the correspondent's 400 newest stored bodies, first
  // appearance first, without boilerplate hosts and without their own
  // recurring signature links; at most limit (<= 0: all, uncached). Cached
  // per address while those bodies are unchanged; at most 64 entries. The
  // bodies are read 25 at a time and parsed with no connection held;
  // concurrent calls for one address and limit share one reading.
  base::Result<std::vector<store::SharedLink>> ContactLinks(std::string_view address, int limit);

  // ---- Day and sender queries (days.cpp) ----
  //
  // A correspondent is an address or "@domain" (that domain exactly, not
  // its subdomains); "" is everybody; account 0 is every account. Each
  // message counts once however many copies exist; drafts never count.

  // Messages per local day (keyed by the day's local midnight) of the year;
  // days without mail are absent.
  base::Result<store::DayCounts> DailyCounts(int year, int64_t accountID, std::string_view correspondent,
                                             store::Direction direction = store::DirectionReceived) const;
  // At most 2000 messages dated in [from, to), newest first, SentByUser set.
  base::Result<std::vector<store::Message>> MessagesBetween(base::Time from, base::Time to, int64_t accountID,
                                                            std::string_view correspondent,
                                                            store::Direction direction) const;
  // The mail received on day's calendar date in day's zone (UTC without one).
  base::Result<std::vector<store::Message>> MessagesOnDay(base::Time day, int64_t accountID,
                                                          std::string_view correspondent) const;
  // First and last date and count over all time; zero values without mail.
  base::Result<store::SenderSummary> SenderSummary(int64_t accountID, std::string_view correspondent,
                                                   store::Direction direction) const;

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
  // its headers connect; normalized is its subject without prefixes.
  base::Result<int64_t> findThread(sql::Conn& c, const store::Message& m, std::string_view normalized);
  // Counts the people the new messages name, each address once for the batch.
  base::Status addContacts(sql::Conn& c, const std::vector<const store::Message*>& added);
  base::Result<std::vector<store::Message>> messages(std::string_view query, int64_t arg) const;

  // The view's condition (search text written as mode says); ErrNotFound
  // for a filter view whose filter is gone.
  base::Result<Cond> viewWhere(const store::View& view, HitTest mode, bool withQuery = true) const;
  // The parts of the view's condition its kind gives (the filter's for a
  // filter view), to which the search text and the unread switch are added.
  base::Result<std::vector<Cond>> viewKind(const store::View& view) const;
  // The threads of the newest n conversations meeting cond (more when
  // several share the boundary date), newest first: an ordered walk over
  // the rows, so only the page's rows are read.
  base::Result<std::vector<int64_t>> pageThreads(sql::Conn& c, const Cond& cond, int n) const;
  // The page of a search (match, the view's narrowed text) walked from the
  // store's newest rows (from order when not null: the rows' date order c
  // reads); unread when the view shows only unread rows; nullopt when they
  // end before the page does.
  base::Result<std::optional<std::vector<store::ThreadSummary>>> newestPage(sql::Conn& c, std::vector<Cond> kind,
                                                                            const store::View& view,
                                                                            const std::string& match, int limit,
                                                                            const DateOrder* order,
                                                                            bool unread) const;
  // The summaries of the listed threads over the rows meeting cond, newest
  // first, at most n.
  base::Result<std::vector<store::ThreadSummary>> threadPage(sql::Conn& c, const Cond& cond, int n,
                                                             const std::vector<int64_t>& threads) const;
  // Ranks the newest kRankedRows rows matching the expression (and their
  // copies) that meet cond by bm25: the best n thread ids, and the ranked
  // rows of those threads (the text hits a page of them counts).
  struct Ranked {
    std::vector<int64_t> threads;
    std::vector<int64_t> hits;
  };
  // order: the rows' date order c reads, or null.
  base::Result<Ranked> rankedThreads(sql::Conn& c, const Cond& cond, const std::string& match, int n,
                                     const DateOrder* order = nullptr) const;
  // The ranked summaries: a page of the ranked threads over cond, narrowed
  // to the ranked rows when the query has no alternatives.
  base::Result<std::vector<store::ThreadSummary>> rankedPage(sql::Conn& c, const Cond& cond, const Ranked& ranked,
                                                             bool narrow) const;
  // Highlighted fragments of the ids' bodies (or their copies') matching
  // the expression, with one pass over the index.
  base::Result<std::map<int64_t, std::string>> fragments(sql::Conn& c, const std::vector<int64_t>& ids,
                                                         const std::string& match) const;
  // Stores the body rows of message id and returns what its holder's
  // full-text row takes (search is the body's search text, made before the
  // transaction), which indexBodies writes; a non-empty snippet becomes
  // the row's preview in the same write. A row known to have no copies
  // (alone) holds its body itself, without looking for a copy that does.
  struct FTSBody {
    int64_t holder;
    const std::string* search;
    std::string names;
  };
  base::Result<FTSBody> saveBody(sql::Conn& c, int64_t id, const store::Body& body, const std::string& search,
                                 std::string_view snippet = {}, bool alone = false);
  base::Status indexBodies(sql::Conn& c, std::vector<FTSBody> rows);
  // Runs a query of the standard message columns whose arguments are cond's.
  base::Result<std::vector<store::Message>> messageList(const std::string& query, const Cond& cond) const;

  std::mutex linkMu_;    // guards the contact-link cache of the contact family
  // The contact-link cache (contact family), by lower-cased address.
  struct contactLinkEntry {
    std::string fingerprint;  // of the bodies the links were read from
    int limit = 0;            // the limit they were computed for
    std::vector<store::SharedLink> links;
  };
  std::map<std::string, contactLinkEntry> links_;
  // Concurrent asks for one address and limit share one reading.
  base::SingleFlight<std::vector<store::SharedLink>> linkFlight_;
  base::Result<std::vector<store::SharedLink>> contactLinks(std::string_view address, int limit);
  // The folder, conversation and copy mark of every message row, read for
  // the conversation count of a search (views_rows.cpp); null until then.
  mutable std::mutex layoutMu_;
  mutable std::shared_ptr<RowLayout> layout_;
  // The rows dated after a floor, for the best-ranked of a search
  // (views_rows.cpp); null until then.
  mutable std::mutex datedMu_;
  mutable std::shared_ptr<DatedRows> dated_;
  std::mutex folderMu_;  // serialises SyncFolders, SetFolderState, ClearFolder, RenameFolderPaths
  std::unique_ptr<sql::Pool> db_;       // the writer: one connection
  std::unique_ptr<sql::Pool> readers_;  // read-only connections; null in memory
  sql::Pool* r_ = nullptr;              // readers_, or db_ for an in-memory store
  // The rows' date order for searches (views_order.cpp); null in memory.
  std::unique_ptr<DateOrderKeeper> orders_;
  friend DateOrderKeeper* dateOrderKeeper(const Store& s);
  // Runs fn with the rows' date order (null while there is none to trust)
  // in one read transaction on c, so that the order describes what fn reads.
  base::Status withDateOrder(sql::Conn& c, const std::function<base::Status(const DateOrder*)>& fn) const;
  // The meaning search's own connections, which read the vectors through a
  // map of the file and nothing else; null in memory.
  std::unique_ptr<sql::Pool> scanners_;
  // The last meaning search's scanners while they give their maps back.
  mutable std::mutex unmappingMu_;
  mutable std::vector<std::thread> unmapping_;
  void joinUnmapping() const;
  bool memory_ = false;
  std::unique_ptr<Checkpointer> checkpointer_;  // copies the writer's log back; null in memory
  std::unique_ptr<IndexMerger> merger_;         // merges the search index while idle; null in memory
};

}  // namespace ostrel::store
