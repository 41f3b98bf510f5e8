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
// Lock order: the writer lock before the state lock. The reader thread never
// takes the writer lock; callbacks of UnilateralDataHandler run on it and must
// not block.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/sasl.h"
#include "imap/types.h"
#include "net/conn.h"
#include "net/io.h"

namespace ostrel::imap {

// The largest literal the client reads whole into memory (every string slot
// but streamed body sections); a larger one ends the connection.
inline constexpr int64_t kMaxBufferedLiteral = 64 << 20;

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
  net::Writer* DebugWriter = nullptr;
  imap::UnilateralDataHandler UnilateralDataHandler;
  // Decodes RFC 2047 encoded words in envelope and body-structure texts;
  // unset means DecodeWordsUTF8 (UTF-8 and US-ASCII words, no conversion).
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
  base::Status Authenticate(SASLClient& sasl);
  std::shared_ptr<Command> Logout();
  std::shared_ptr<Command> Unauthenticate();
  // ENABLE; only IMAP4rev2, UTF8=ACCEPT, METADATA and METADATA-SERVER.
  std::shared_ptr<EnableCommand> Enable(const std::vector<Cap>& caps);
  // ID with the non-empty fields of data, or NIL.
  std::shared_ptr<IDCommand> ID(const std::optional<IDData>& data);

  // ---- For the command families ----

  // One command being written; holds the writer lock until End.
  class CommandEncoder {
   public:
    ~CommandEncoder() { End(); }
    Encoder& Enc() { return *enc_; }
    // Writes CRLF and flushes (a failure closes the connection).
    void Flush();
    // Flushes if not done, removes the write deadline and releases the lock.
    void End();
    // A command literal (APPEND): synchronising above 4096 bytes or without
    // LITERAL-, written under Timings.LiteralWrite.
    std::unique_ptr<LiteralWriter> Literal(int64_t size);

   private:
    friend class Client;
    CommandEncoder(Client* c, std::shared_ptr<CommandBase> cmd, std::unique_lock<std::mutex> lock)
        : c_(c), cmd_(std::move(cmd)), lock_(std::move(lock)) {}
    Client* c_;
    std::shared_ptr<CommandBase> cmd_;
    std::unique_lock<std::mutex> lock_;
    std::optional<Encoder> enc_;
    bool ended_ = false;
  };

  // Starts a command: takes the writer lock, tags it, registers it as pending
  // and writes "tag name". With redact, the debug copy shows no arguments.
  std::unique_ptr<CommandEncoder> beginCommand(std::string_view name, std::shared_ptr<CommandBase> cmd,
                                               bool redact = false);
  std::shared_ptr<ContinuationRequest> registerContReq(const std::shared_ptr<CommandBase>& cmd);
  void completeCommand(const std::shared_ptr<CommandBase>& cmd, std::optional<base::Error> err);
  void closeWithError(base::Error err);
  // Decodes encoded words with Options.WordDecoder (or DecodeWordsUTF8);
  // the input (and the error) when that fails.
  std::pair<std::string, std::optional<base::Error>> decodeText(std::string_view s) const;

 private:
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
  void startCapRefresh(std::shared_ptr<base::Event> done);
  void updateReadDeadlineLocked(bool force);
  void spawn(std::function<void()> fn);
  std::shared_ptr<Command> failedCommand(base::Error err);
  base::Status startTLS(const net::TLSConfig& cfg);
  base::Status writeSASLResp(std::string_view resp);

  std::unique_ptr<net::Conn> conn_;
  Options options_;
  std::unique_ptr<net::Reader> tee_;        // reads through the debug copy
  std::unique_ptr<net::Writer> teeW_;       // writes through the debug copy
  std::unique_ptr<net::Reader> timedReader_;
  std::unique_ptr<net::BufferedReader> br_;
  std::unique_ptr<net::BufferedWriter> bw_;
  std::unique_ptr<Decoder> dec_;
  std::mutex debugMu_;
  bool debugMute_ = false;  // writer lock

  std::mutex encMutex_;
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

  std::thread reader_;
  std::mutex threadsMu_;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::imap
