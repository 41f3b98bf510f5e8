// The IMAP client: one open connection turned into a client with one reader
// thread that decodes every response, matches tagged replies to their
// commands, routes untagged data and keeps the connection state, the
// capabilities and the selected mailbox.
//
// Any thread may issue commands. A command is written whole under the writer
// lock and returns at once a record whose Wait gives the result; commands are
// pipelined and answered in order. While a reply is awaited each read waits
// at most ReadTimeout (90 s); an idle connection may stay silent for ever.
// Every failure of the reader ends the connection and fails what is pending.
//
// Lock order: the writer lock before the state lock. The writer lock is a
// one-place semaphore, not a mutex: IDLE and APPEND hold it past the call that
// took it and may give it back on another thread. The reader thread never
// takes the writer lock; callbacks of UnilateralDataHandler (Fetch aside) run on
// it and must not block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/channel.h"
#include "base/event.h"
#include "base/group.h"
#include "base/semaphore.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/extensions.h"
#include "imap/fetch_items.h"
#include "imap/sort_thread.h"
#include "imap/types.h"
#include "net/conn.h"
#include "base/io.h"
#include "net/sasl.h"

namespace ostrel::imap {

// The largest literal the client reads whole into memory (every string slot
// but streamed body sections); a larger one ends the connection.
inline constexpr int64_t kMaxBufferedLiteral = 64 << 20;
// The longest response line outside literals; a longer one ends the
// connection ("imapwire: line too long").
inline constexpr int64_t kMaxResponseLine = 16 << 20;
// Unclaimed FETCH messages that may wait for the Fetch handler.
inline constexpr size_t kUnsolicitedQueue = 256;

class FetchMessageData;

// EXISTS, FLAGS or PERMANENTFLAGS that no command asked for; exactly one is set.
struct UnilateralDataMailbox {
  std::optional<uint32_t> NumMessages;
  std::vector<Flag> Flags;
  std::vector<Flag> PermanentFlags;
};

// Callbacks for server data that no pending command claims. They run on the
// reader thread: they must not block, nor issue a command and wait for it.
struct UnilateralDataHandler {
  std::function<void(uint32_t seqNum)> Expunge;
  std::function<void(const UnilateralDataMailbox&)> Mailbox;
  std::function<void(const std::string& mailbox, const std::vector<std::string>& entries)> Metadata;
  std::function<void(const ListData&)> List;
  std::function<void(const StatusData&)> Status;
  std::function<void()> NotificationOverflow;
  // A FETCH no pending command claims, read whole, then handed over in order
  // on one delivery thread. The callback may block: the reader goes on while
  // kUnsolicitedQueue messages wait, then waits for it (so it must not wait
  // for a reply of this client while the queue may be full).
  std::function<void(std::shared_ptr<FetchMessageData>)> Fetch;
};

// The client's waits; tests shorten them.
struct Timings {
  std::chrono::milliseconds Read{std::chrono::seconds(90)};         // per read while a reply is awaited
  std::chrono::milliseconds Write{std::chrono::seconds(30)};        // a command line
  std::chrono::milliseconds LiteralWrite{std::chrono::seconds(300)};  // a command literal's bytes
  std::chrono::milliseconds Caps{std::chrono::seconds(90)};         // longest wait of Caps
  std::chrono::milliseconds Handshake{std::chrono::seconds(90)};    // STARTTLS handshake
};

struct Options {
  // TLS settings for STARTTLS; ServerName is required there.
  std::optional<net::TLSConfig> TLSConfig;
  // Receives a copy of the traffic both ways (after STARTTLS, the decrypted
  // protocol); the arguments of LOGIN and AUTHENTICATE are never copied.
  // Borrowed; must outlive the client.
  base::Writer* DebugWriter = nullptr;
  imap::UnilateralDataHandler UnilateralDataHandler;
  // Decodes RFC 2047 encoded words in envelope and body-structure texts;
  // unset means DecodeWordsUTF8 (UTF-8, US-ASCII and ISO-8859-1 words).
  std::function<base::Result<std::string>(std::string_view)> WordDecoder;
  imap::Timings Timings;
};

// A snapshot of the selected mailbox; a published record never changes.
struct SelectedMailbox {
  std::string Name;
  uint32_t NumMessages = 0;
  std::vector<Flag> Flags, PermanentFlags;
  bool ReadOnly = false;
};

class Client;

// Common part of every command record.
class CommandBase {
 public:
  virtual ~CommandBase() = default;
  const std::string& Tag() const { return tag_; }
  // Set once the command has its result.
  const base::Event& Done() const { return done_; }

 protected:
  friend class Client;
  enum class Kind { Plain, Login, Logout, Authenticate, Unauthenticate, Unselect, StartTLS, Idle, Capability, Enable, ID };
  explicit CommandBase(Kind k) : kind_(k) {}
  base::Status result() const {
    done_.Wait();
    if (err_) return base::Fail(*err_);
    return {};
  }
  Kind kind_;
  std::string tag_;
  base::Event done_;
  std::optional<base::Error> err_;
  std::atomic<bool> completed_{false};
};

// A command whose result is only an error.
class Command : public CommandBase {
 public:
  // Blocks until the tagged response (or the connection's end); repeated
  // calls return the same result. A NO or BAD comes back as an imap::Error
  // detail (base::As<imap::Error>).
  base::Status Wait() { return result(); }

 private:
  friend class Client;
  explicit Command(Kind k = Kind::Plain) : CommandBase(k) {}
};

class CapabilityCommand : public CommandBase {
 public:
  // The set of the untagged CAPABILITY that answered this command (empty
  // when the server sent none).
  base::Result<CapSet> Wait();

 private:
  friend class Client;
  CapabilityCommand() : CommandBase(Kind::Capability) {}
  CapSet caps_;
};

class EnableCommand : public CommandBase {
 public:
  base::Result<EnableData> Wait();

 private:
  friend class Client;
  EnableCommand() : CommandBase(Kind::Enable) {}
  EnableData data_;
};

class IDCommand : public CommandBase {
 public:
  base::Result<IDData> Wait();

 private:
  friend class Client;
  IDCommand() : CommandBase(Kind::ID) {}
  IDData data_;
};

// ---- Command records of the command families ----

class SelectCommand : public CommandBase {
 public:
  // What the server reported while the command ran; on OK the mailbox is
  // selected and the client's mailbox record replaced.
  base::Result<SelectData> Wait();

 private:
  friend class Client;
  SelectCommand() : CommandBase(Kind::Plain) {}
  std::string mailbox_;
  SelectData data_;
};

class StatusCommand : public CommandBase {
 public:
  // The reply whose name equals the asked name byte for byte; empty when the
  // server named the mailbox otherwise.
  base::Result<StatusData> Wait();

 private:
  friend class Client;
  StatusCommand() : CommandBase(Kind::Plain) {}
  std::string mailbox_;
  StatusData data_;
};

// One message of a FETCH stream; its items arrive while the caller reads.
class FetchMessageData {
 public:
  explicit FetchMessageData(uint32_t seqNum) : SeqNum(seqNum) {}
  const uint32_t SeqNum;
  // The next item, none at the end; first drops what is left of the previous
  // item's literal.
  std::optional<FetchItemData> Next();
  // The rest of the message with every literal read whole; on a read
  // failure the partial buffer comes back with the error.
  std::pair<FetchMessageBuffer, std::optional<base::Error>> Collect();

 private:
  friend class Client;
  friend class FetchCommand;
  // The messages read whole of one batch and their items, in one allocation
  // that the messages share (a message's pointer aliases the block).
  struct Block {
    explicit Block(size_t n) : cells(new Slot[n]), capacity(n) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
      for (size_t i = 0; i < built; ++i) cells[i].item.~FetchItemData();
    }
    // Slot i's item, made (as the cheapest kind) when first asked for:
    // making a whole block's items up front cost the reader a tenth of its
    // time. The reader's only.
    FetchItemData& slot(size_t i) {
      while (built <= i) new (&cells[built++].item) FetchItemData(std::in_place_type<FetchItemDataUID>);
      return cells[i].item;
    }
    // An item the reader has written (before used).
    FetchItemData& at(size_t i) { return cells[i].item; }
    union Slot {
      Slot() {}
      ~Slot() {}
      FetchItemData item;
    };
    std::shared_ptr<const TextDecodeFunc> decode;
    // Made with the block and never moved, so that the reader may fill the
    // cells past used while consumers read the messages before.
    std::unique_ptr<Slot[]> cells;
    const size_t capacity;
    size_t built = 0;  // the reader thread's: cells before it hold an item
    size_t used = 0;   // the reader thread's
    std::vector<FetchMessageData> msgs;  // reserved up front: never moves
  };
  // A message read whole before it was handed over comes with all its items
  // (no hand-off per item): in its block, or else here; the channel carries
  // the rest of a streamed one.
  std::vector<FetchItemData> ready_;
  // Finishes envelopes and body structures as the consumer takes them (the
  // reader reads their syntax only); the block's, for a message in one.
  std::shared_ptr<const TextDecodeFunc> decode_;
  Block* block_ = nullptr;
  size_t readyPos_ = 0, readyEnd_ = 0;  // in block_->items
  std::unique_ptr<base::Channel<FetchItemData>> items_;
  std::shared_ptr<FetchLiteral> prevLit_;
};

// FETCH, UID FETCH, and the FETCH replies of STORE. Must be drained (Next
// until none, Close or Collect). Several may be in flight, their replies
// interleaved: each message goes to the command that asked for it. The
// reader waits while 2 batches (at most 128 messages) queue only for the
// oldest command pending, so commands drained in the order they were sent
// (or on threads of their own) never hold each other up; a later command's
// messages queue, each read whole (up to kMaxBufferedLiteral).
class FetchCommand : public CommandBase {
 public:
  // The next message, none once the command completed and all were taken;
  // reads the previous message to its end first.
  std::shared_ptr<FetchMessageData> Next();
  // Drops what was not taken and returns the reply's result (the same on
  // every call).
  base::Status Close();
  // Every message collected, and the reply's result (or the first message's
  // failure).
  std::pair<std::vector<FetchMessageBuffer>, std::optional<base::Error>> Collect();

 private:
  friend class Client;
  FetchCommand() : CommandBase(Kind::Plain) {}
  NumSet numSet_;
  SeqSet recvSeq_;   // reader thread, under the state lock
  UIDSet recvUID_;
  using Batch = std::vector<std::shared_ptr<FetchMessageData>>;
  // Whole messages go over in batches, flushed before the reader waits for
  // the server, before a streamed message and at completion.
  // Half the hand-overs (and consumer wake-ups) of 32 at a time, for the
  // same 128 messages queued at most.
  static constexpr size_t kBatch = 64;
  static constexpr size_t kQueued = 2;
  // Never full: the reader's wait for room is its own (send), so that only
  // the oldest command's consumer can hold it up.
  base::Channel<Batch> msgs_{base::Channel<Batch>::kUnbounded};
  std::mutex batchMu_;
  std::condition_variable room_;  // batchMu_: a batch taken, or msgs_ closed
  Batch batch_;  // under batchMu_
  // Queues a batch; with wait, first waits while kQueued are queued. false
  // when the command is gone.
  bool send(Batch b, bool wait);
  // Closes the stream and wakes a reader waiting for room.
  void closeStream();
  // Adds a message read whole to the batch (sent once full, waiting for room
  // with wait), its items moved from items; false, items untouched, when the
  // command is gone.
  bool add(uint32_t seqNum, std::vector<FetchItemData>& items, const std::shared_ptr<const TextDecodeFunc>& decode,
           bool wait);
  // Reading in place: the reader reads a message's items straight into the
  // free slots of the open block, then adds them where they are
  // (addInPlace) or moves them back out. The block may go over meanwhile (a
  // flush from any thread): no consumer reads past its messages, so the
  // slots stay the reader's, and addInPlace answers false. The reader keeps
  // the block alive (a block sent is freed by its consumers).
  std::shared_ptr<FetchMessageData::Block> openBlock(const std::shared_ptr<const TextDecodeFunc>& decode);
  bool addInPlace(uint32_t seqNum, FetchMessageData::Block* b, size_t from, size_t n, bool wait);
  bool flush(bool wait);
  // Makes sure the open block has room for n more items (batchMu_ held).
  void openLocked(const std::shared_ptr<const TextDecodeFunc>& decode, size_t n);
  // Registers the message of the n items from from on in the open block
  // (batchMu_ held); true when the batch is full and went into full.
  bool registerLocked(uint32_t seqNum, size_t from, size_t n, Batch* full);
  // Ends the block being filled (batchMu_ held).
  void sealLocked();
  std::shared_ptr<FetchMessageData::Block> block_;  // under batchMu_, filled by add
  size_t blockItems_ = 64;  // the items the last full block held
  Batch got_;  // the consumer's
  size_t gotPos_ = 0;
  std::shared_ptr<FetchMessageData> prev_;
};

class SearchCommand : public CommandBase {
 public:
  base::Result<SearchData> Wait();

 private:
  friend class Client;
  SearchCommand() : CommandBase(Kind::Plain) {}
  SearchData data_;
};

class CopyCommand : public CommandBase {
 public:
  // The COPYUID data; empty when the server sent none.
  base::Result<CopyData> Wait();

 private:
  friend class Client;
  CopyCommand() : CommandBase(Kind::Plain) {}
  CopyData data_;
};

class ExpungeCommand : public CommandBase {
 public:
  // The next expunged sequence number; 0 once the stream ended.
  uint32_t Next();
  // Reads the rest of the numbers, then the reply's result.
  base::Status Close();
  std::pair<std::vector<uint32_t>, std::optional<base::Error>> Collect();

 private:
  friend class Client;
  ExpungeCommand() : CommandBase(Kind::Plain) {}
  base::Channel<uint32_t> seqNums_{128};
};

using MoveData = CopyData;

class MoveCommand : public CommandBase {
 public:
  // MOVE's result; without MOVE, the COPY, then STORE \Deleted and UID
  // EXPUNGE of the same UIDs, each awaited (the first failure returned).
  // Uses the client, which must outlive the wait.
  base::Result<MoveData> Wait();

 private:
  friend class Client;
  MoveCommand() : CommandBase(Kind::Plain) {}
  Client* client_ = nullptr;
  bool fallback_ = false;
  NumSet numSet_;
  MoveData data_;
  std::once_flag once_;
  std::optional<base::Error> moveErr_;
};

// APPEND: holds the writer lock from Append until Close, so the thread that
// appends must write the message and Close before it waits on this client.
class AppendCommand : public CommandBase {
 public:
  ~AppendCommand() override;
  // Writes part of the message; more than announced is refused.
  base::Status Write(std::string_view b);
  // Ends the literal and the command. Fewer bytes than announced leave the
  // wire out of step, so the connection is closed with
  // "wrote too few bytes in literal (%v remaining)".
  base::Status Close();
  // The APPENDUID data; zero when the server sent none.
  base::Result<AppendData> Wait();

 private:
  friend class Client;
  AppendCommand();
  struct Writing;  // the command encoder and the literal, until Close
  Client* client_ = nullptr;
  std::unique_ptr<Writing> w_;
  AppendData data_;
};

class ListCommand : public CommandBase {
 public:
  // The next mailbox, none once the command completed and all were taken.
  std::optional<ListData> Next();
  base::Status Close();
  std::pair<std::vector<ListData>, std::optional<base::Error>> Collect();

 private:
  friend class Client;
  ListCommand() : CommandBase(Kind::Plain) {}
  bool returnStatus_ = false;
  std::optional<ListData> pending_;  // reader thread: waits for its STATUS
  base::Channel<ListData> mailboxes_{64};
};

class SortCommand : public CommandBase {
 public:
  base::Result<std::vector<uint32_t>> Wait();

 private:
  friend class Client;
  SortCommand() : CommandBase(Kind::Plain) {}
  std::vector<uint32_t> nums_;
};

class ThreadCommand : public CommandBase {
 public:
  base::Result<std::vector<ThreadData>> Wait();

 private:
  friend class Client;
  ThreadCommand() : CommandBase(Kind::Plain) {}
  std::vector<ThreadData> data_;
};

class MyRightsCommand : public CommandBase {
 public:
  // The data comes back with a failure too (whatever was gathered).
  std::pair<MyRightsData, std::optional<base::Error>> Wait();

 private:
  friend class Client;
  MyRightsCommand() : CommandBase(Kind::Plain) {}
  MyRightsData data_;
};

class GetACLCommand : public CommandBase {
 public:
  std::pair<GetACLData, std::optional<base::Error>> Wait();

 private:
  friend class Client;
  GetACLCommand() : CommandBase(Kind::Plain) {}
  GetACLData data_;
};

class GetMetadataCommand : public CommandBase {
 public:
  std::pair<GetMetadataData, std::optional<base::Error>> Wait();

 private:
  friend class Client;
  GetMetadataCommand() : CommandBase(Kind::Plain) {}
  std::string mailbox_;
  GetMetadataData data_;
};

class NamespaceCommand : public CommandBase {
 public:
  std::pair<NamespaceData, std::optional<base::Error>> Wait();

 private:
  friend class Client;
  NamespaceCommand() : CommandBase(Kind::Plain) {}
  NamespaceData data_;
};

class GetQuotaCommand : public CommandBase {
 public:
  // None when the server sent no QUOTA for the root.
  base::Result<std::optional<QuotaData>> Wait();

 private:
  friend class Client;
  GetQuotaCommand() : CommandBase(Kind::Plain) {}
  std::string root_;
  std::optional<QuotaData> data_;
};

class GetQuotaRootCommand : public CommandBase {
 public:
  // The QUOTA data of the roots the QUOTAROOT reply named, in arrival order.
  base::Result<std::vector<QuotaData>> Wait();

 private:
  friend class Client;
  GetQuotaRootCommand() : CommandBase(Kind::Plain) {}
  std::string mailbox_;
  std::vector<std::string> roots_;
  std::vector<QuotaData> data_;
};

struct IdleOptions {
  // No single IDLE runs longer: servers and middle boxes drop quiet
  // connections after 29 or 30 minutes.
  std::chrono::milliseconds Restart{std::chrono::minutes(28)};
};

// Runs a thread that uses the client: close or destroy it before the client.
class IdleCommand {
 public:
  ~IdleCommand();
  // Ends the running IDLE and the IDLE thread; "imapclient: IDLE already
  // closed" the second time.
  base::Status Close();
  // After Close: the thread's failure, or the reply to the last IDLE.
  base::Status Wait();

 private:
  friend class Client;
  class Once;
  IdleCommand() = default;
  std::atomic<bool> stopped_{false};
  base::Event stop_, done_;
  std::optional<base::Error> err_;
  std::shared_ptr<Once> lastChild_;
  std::jthread thread_;  // last: joined before the state it uses goes
};

class Client {
 public:
  // ---- Core ----

  // Takes the connection and starts the reader thread; never fails.
  static std::unique_ptr<Client> New(std::unique_ptr<net::Conn> conn, Options opts = {});
  // Closes the connection and joins every thread of the client.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Set when the reader thread has ended, after every pending command failed.
  const base::Event& Closed() const { return decCh_; }
  // Closes the connection and waits for the reader. Returns the reader's
  // failure if it had one; ErrClosed when Close was called before.
  base::Status Close();
  ConnState State() const;
  // The number of the oldest command still awaiting its reply (IDLE, which
  // may wait for ever, aside); 0 when none. Replies come in order, so a user
  // bounding each command watches this one.
  uint64_t Awaited() const;
  // Ends the connection from any thread: the reader stops and every pending
  // command fails with err, as does Close.
  void Abort(base::Error err);
  // The bytes read from the server so far.
  uint64_t Received() const { return received_.load(std::memory_order_relaxed); }
  std::shared_ptr<const SelectedMailbox> Mailbox() const;
  // The capabilities: waits for the greeting and for an outstanding refresh
  // (asking for one when none is known), at most Timings.Caps. None after a
  // failed greeting or a time-out.
  std::optional<CapSet> Caps();
  std::shared_ptr<CapabilityCommand> Capability();
  // Blocks until the greeting was handled (its failure as an imap::Error) or
  // the reader ended ("got error before greeting: %w", "connection closed
  // before greeting").
  base::Status WaitGreeting();
  std::shared_ptr<Command> Noop();

  // ---- Connection set-up and authentication ----

  // Sends STARTTLS at once (before the greeting is read) and upgrades the
  // connection with Options.TLSConfig. Fails, with the connection closed, on
  // a refusal, a failed handshake, or a PREAUTH greeting.
  static base::Result<std::unique_ptr<Client>> NewStartTLS(std::unique_ptr<net::Conn> conn, Options opts = {});
  // LOGIN. Refused at once, without writing, when the capabilities held now
  // announce LOGINDISABLED.
  std::shared_ptr<Command> Login(std::string_view user, std::string_view password);
  // AUTHENTICATE with the SASL client, the initial response on the command
  // line when the server offers SASL-IR. Blocks until the exchange ends; an
  // exchange that fails on this side is cancelled with "*".
  base::Status Authenticate(net::SASLClient& sasl);
  std::shared_ptr<Command> Logout();
  std::shared_ptr<Command> Unauthenticate();
  // ENABLE; only IMAP4rev2, UTF8=ACCEPT, METADATA and METADATA-SERVER.
  std::shared_ptr<EnableCommand> Enable(const std::vector<Cap>& caps);
  // ID with the non-empty fields of data, or NIL.
  std::shared_ptr<IDCommand> ID(const std::optional<IDData>& data);

  // ---- Mailbox commands ----

  // SELECT, or EXAMINE with ReadOnly; "(CONDSTORE)" with CondStore.
  std::shared_ptr<SelectCommand> Select(std::string_view mailbox, const SelectOptions* opts = nullptr);
  std::shared_ptr<Command> Unselect();
  // CLOSE: also expunges the messages flagged \Deleted, without replies.
  std::shared_ptr<Command> UnselectAndExpunge();
  std::shared_ptr<Command> Create(std::string_view mailbox, const CreateOptions* opts = nullptr);
  std::shared_ptr<Command> Delete(std::string_view mailbox);
  std::shared_ptr<Command> Rename(std::string_view mailbox, std::string_view newName,
                                  const RenameOptions* opts = nullptr);
  std::shared_ptr<Command> Subscribe(std::string_view mailbox);
  std::shared_ptr<Command> Unsubscribe(std::string_view mailbox);
  // STATUS with the asked items; NumRecent is refused before anything is
  // written ("StatusOptions.NumRecent is not supported in imapclient").
  std::shared_ptr<StatusCommand> Status(std::string_view mailbox, const StatusOptions* opts = nullptr);

  // ---- FETCH ----

  // FETCH for a SeqSet, UID FETCH for a UIDSet (anything else fails with
  // "imap: invalid NumSet type" before writing).
  std::shared_ptr<FetchCommand> Fetch(const NumSet& numSet, const FetchOptions* opts = nullptr);

  // ---- Message commands ----

  // STORE or UID STORE; the new flags (unless Silent) stream as FETCH data.
  std::shared_ptr<FetchCommand> Store(const NumSet& numSet, const StoreFlags& flags,
                                      const StoreOptions* opts = nullptr);
  std::shared_ptr<CopyCommand> Copy(const NumSet& numSet, std::string_view mailbox);
  // MOVE when the server has it, else the COPY of the fallback (the rest runs
  // in Wait). The fallback needs UIDs and UIDPLUS: a plain EXPUNGE would also
  // remove other clients' deleted mail, so it is refused.
  std::shared_ptr<MoveCommand> Move(const NumSet& numSet, std::string_view mailbox);
  std::shared_ptr<ExpungeCommand> Expunge();
  std::shared_ptr<ExpungeCommand> UIDExpunge(const UIDSet& uids);
  // APPEND of a message of exactly size bytes, written with Write; the
  // literal waits for "+" above 4096 bytes or without LITERAL-.
  std::shared_ptr<AppendCommand> Append(std::string_view mailbox, int64_t size, const AppendOptions* opts = nullptr);

  // ---- SEARCH ----

  // SEARCH / UID SEARCH; CHARSET UTF-8 when the criteria hold non-ASCII text
  // and the server takes no UTF-8 without it. Return options need ESEARCH.
  std::shared_ptr<SearchCommand> Search(const SearchCriteria& criteria, const SearchOptions* opts = nullptr);
  std::shared_ptr<SearchCommand> UIDSearch(const SearchCriteria& criteria, const SearchOptions* opts = nullptr);

  // ---- IDLE ----

  // Starts IDLE and keeps it running, restarting it every opts.Restart,
  // until Close. Fails with the server's refusal; while it runs no other
  // command of this client is written.
  base::Result<std::unique_ptr<IdleCommand>> Idle(IdleOptions opts = {});

  // ---- LIST ----

  std::shared_ptr<ListCommand> List(std::string_view ref, std::string_view pattern, const ListOptions* opts = nullptr);

  // ---- SORT and THREAD ----

  std::shared_ptr<SortCommand> Sort(const SortOptions& opts);
  std::shared_ptr<SortCommand> UIDSort(const SortOptions& opts);
  std::shared_ptr<ThreadCommand> Thread(const ThreadOptions& opts);
  std::shared_ptr<ThreadCommand> UIDThread(const ThreadOptions& opts);

  // ---- Extension commands ----

  std::shared_ptr<MyRightsCommand> MyRights(std::string_view mailbox);
  // SETACL; mod is 0 (replace), '+' or '-'.
  std::shared_ptr<Command> SetACL(std::string_view mailbox, const RightsIdentifier& id, RightModification mod,
                                  const RightSet& rights);
  std::shared_ptr<GetACLCommand> GetACL(std::string_view mailbox);
  // A depth other than 0, 1 and -1 fails the command before writing.
  std::shared_ptr<GetMetadataCommand> GetMetadata(std::string_view mailbox, const std::vector<std::string>& entries,
                                                  const GetMetadataOptions* opts = nullptr);
  // An absent value removes the entry (NIL).
  std::shared_ptr<Command> SetMetadata(std::string_view mailbox,
                                       const std::map<std::string, std::optional<std::string>>& entries);
  std::shared_ptr<NamespaceCommand> Namespace();
  // NOTIFY NONE without items, else NOTIFY SET. The items are checked before
  // anything is written.
  base::Result<std::shared_ptr<Command>> Notify(const NotifyOptions* opts);
  std::shared_ptr<GetQuotaCommand> GetQuota(std::string_view root);
  std::shared_ptr<GetQuotaRootCommand> GetQuotaRoot(std::string_view mailbox);
  std::shared_ptr<Command> SetQuota(std::string_view root, const std::map<QuotaResourceType, int64_t>& limits);

 private:
  // The command families' reader-thread handlers and helpers.
  struct families;
  friend struct families;
  // Their writes hold a command encoder past the call that began them.
  friend class IdleCommand;
  friend class AppendCommand;

  // ---- Command families: hooks for the core's reader thread ----

  // Untagged data of the families (num is the number before the type, if
  // any); *handled false leaves the response to the core's table.
  base::Status readFamilyData(std::optional<uint32_t> num, const std::string& type, bool* handled);
  // A response code read up to "]" (cmd: the command a tagged response
  // completes, none for untagged); *handled false leaves it to the core.
  base::Status readFamilyCode(const std::string& code, CommandBase* cmd, bool* handled);
  // Called by completeCommand before the result is published, without the
  // state lock.
  void completeFamilyCommand(const std::shared_ptr<CommandBase>& cmd, const std::optional<base::Error>& err);

  // ---- For the command families ----

  // One command being written; holds the writer lock until End, which any
  // thread may call.
  class CommandEncoder {
   public:
    ~CommandEncoder() { End(); }
    Encoder& Enc() { return *enc_; }
    // Writes CRLF and flushes (a failure closes the connection).
    void Flush();
    // Flushes if not done, removes the write deadline and releases the lock.
    void End();
    // End keeps the writer lock, for a beginCommand with writerHeld.
    void KeepWriter() { keepWriter_ = true; }
    // A command literal (APPEND): synchronising above 4096 bytes or without
    // LITERAL-, written under Timings.LiteralWrite.
    std::unique_ptr<LiteralWriter> Literal(int64_t size);

   private:
    friend class Client;
    CommandEncoder(Client* c, std::shared_ptr<CommandBase> cmd) : c_(c), cmd_(std::move(cmd)) {}
    Client* c_;
    std::shared_ptr<CommandBase> cmd_;
    std::optional<Encoder> enc_;
    bool ended_ = false;
    bool keepWriter_ = false;
  };

  // Starts a command: takes the writer lock (unless writerHeld: an ended
  // encoder kept it), tags it, registers it as pending and writes
  // "tag name". With redact, the debug copy shows no arguments.
  std::unique_ptr<CommandEncoder> beginCommand(std::string_view name, std::shared_ptr<CommandBase> cmd,
                                               bool redact = false, bool writerHeld = false);
  std::shared_ptr<ContinuationRequest> registerContReq(const std::shared_ptr<CommandBase>& cmd);
  void completeCommand(const std::shared_ptr<CommandBase>& cmd, std::optional<base::Error> err);
  void closeWithError(base::Error err);
  // Decodes encoded words with Options.WordDecoder (or DecodeWordsUTF8), the
  // input when that fails. Shared with the messages handed out: the
  // consumers decode FETCH texts themselves, off the reader thread, and may
  // outlive the client.
  std::shared_ptr<const TextDecodeFunc> textDecode_;

  class StartTLSCommand : public CommandBase {
   public:
    explicit StartTLSCommand(net::TLSConfig c) : CommandBase(Kind::StartTLS), cfg(std::move(c)) {}
    net::TLSConfig cfg;
    base::Event upgradeDone;
    std::optional<base::Error> upgradeErr;  // set before upgradeDone
  };
  struct ContReq {
    std::shared_ptr<ContinuationRequest> req;
    CommandBase* cmd;
  };
  class deadlineReader;
  class teeReader;
  class teeWriter;

  Client(std::unique_ptr<net::Conn> conn, Options opts);
  void start();

  // Reader thread
  void readLoop();
  base::Status readResponse();
  base::Status readContinueReq();
  base::Status readResponseTagged(const std::string& tag, const std::string& type,
                                  std::shared_ptr<StartTLSCommand>* upgrade);
  base::Status readResponseData(std::string type);
  base::Status readStatusResponse(const std::string& type);
  base::Result<CapSet> readCapabilities();
  base::Status handleCapability();
  base::Status handleEnabled();
  base::Status handleID();
  base::Status handleFlags();
  base::Status handleExists(uint32_t n);
  base::Status handleExpunge(uint32_t n);
  base::Status upgradeStartTLS(StartTLSCommand& cmd);
  void setReadingResponse(bool v);

  // State (the *Locked ones expect mu_ held)
  std::shared_ptr<CommandBase> deletePendingCmdByTag(const std::string& tag);
  std::shared_ptr<CommandBase> findPendingCmdByKindLocked(CommandBase::Kind k) const;
  void setStateLocked(ConnState s);
  void setCaps(std::optional<CapSet> caps);
  // Whether names and strings travel as raw UTF-8; under mu_.
  bool utf8Locked() const;
  void startCapRefresh(std::shared_ptr<base::Event> done);
  void updateReadDeadlineLocked(bool force);
  // Runs fn on a task of the client's; false (fn dropped) once the client
  // is being destroyed.
  bool spawn(std::function<void()> fn);
  std::shared_ptr<Command> failedCommand(base::Error err);
  base::Status startTLS(const net::TLSConfig& cfg);
  base::Status writeSASLResp(std::string_view resp);

  std::unique_ptr<net::Conn> conn_;
  Options options_;
  std::unique_ptr<base::Reader> tee_;        // reads through the debug copy
  std::unique_ptr<base::Writer> teeW_;       // writes through the debug copy
  std::unique_ptr<base::Reader> timedReader_;
  std::unique_ptr<base::BufferedReader> br_;
  std::unique_ptr<base::BufferedWriter> bw_;
  std::unique_ptr<Decoder> dec_;
  std::mutex debugMu_;
  bool debugMute_ = false;  // writer lock

  base::WeightedSemaphore writer_{1};
  base::Event greetingCh_;
  bool greetingRecv_ = false;
  std::optional<base::Error> greetingErr_;
  base::Event decCh_;
  std::optional<base::Error> decErr_;

  mutable std::mutex mu_;
  ConnState state_ = ConnState::None;
  std::optional<CapSet> caps_;
  CapSet enabled_;
  std::shared_ptr<base::Event> pendingCapCh_;
  std::shared_ptr<const SelectedMailbox> mailbox_;
  uint64_t cmdTag_ = 0;
  std::deque<std::shared_ptr<CommandBase>> pendingCmds_;
  std::deque<ContReq> contReqs_;
  bool closed_ = false;
  CommandBase* quietIdle_ = nullptr;
  bool readingResponse_ = false;
  bool readTimed_ = false;
  std::optional<base::Error> abortErr_;  // set by Abort, before the socket closes
  std::atomic<uint64_t> received_{0};

  // Unclaimed FETCH data, held whole, for the one delivery task; the reader
  // waits while it is full.
  void deliverUnsolicited(uint32_t seqNum, std::vector<FetchItemData> items);
  base::Channel<std::shared_ptr<FetchMessageData>> unsolicited_{kUnsolicitedQueue};
  // FETCH commands holding a batch (reader thread); flushed before it blocks.
  std::vector<std::shared_ptr<FetchCommand>> batched_;
  void flushFetchBatches();
  bool deliveryStarted_ = false;  // reader thread
  std::vector<FetchItemData> fetchHeld_;  // reader thread: the FETCH being read

  // Short tasks off the reader thread: capability refreshes, the delivery
  // of unclaimed FETCH data.
  base::TaskGroup tasks_;
  std::jthread reader_;
};

}  // namespace ostrel::imap
