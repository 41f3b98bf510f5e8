// The IMAP server (IMAP4rev1 and IMAP4rev2) of demo mode. It keeps no mail:
// each connection is served by a backend Session, asked for by NewSession.
//
// One task per Serve call and one per connection (plus one during IDLE).
// Every refusal is a tagged NO or BAD and the connection stays; a backend
// that breaks the server's contract raises a ProgrammingFault ("imapserver:
// …"), which ends only that connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "base/group.h"
#include "base/log.h"
#include "base/time.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"
#include "net/accept.h"
#include "net/conn.h"

namespace ostrel::imapserver {

using imap::NumKind;

// "seq" or "uid"; any other value is a fault "imapserver: unknown NumKind %d".
std::string String(NumKind k);

// A breach of the server's contract by a backend (or by the server's own
// caller). Raised inside a command, it ends that connection only.
class ProgrammingFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
[[noreturn]] void Fault(const std::string& text);

// A refusal the server writes as the command's tagged answer.
base::Error Refuse(std::string_view type, std::string_view code, std::string_view text);

class Conn;
class Server;
class UpdateWriter;
class FetchWriter;
class ListWriter;
class ExpungeWriter;
class MoveWriter;

struct GreetingData {
  bool PreAuth = false;  // greet with PREAUTH, start authenticated
};

// The backend of one connection. A refusal is an error carrying an
// imap::Error (written as the tagged answer); any other error is an internal
// failure (NO [SERVERBUG]). The server calls each operation only in the
// connection state that allows it.
class Session {
 public:
  virtual ~Session() = default;
  // May leave part of r unread; the server discards the rest.
  virtual base::Result<std::optional<imap::AppendData>> Append(const std::string& mailbox, imap::LiteralReader& r,
                                                               const imap::AppendOptions& options) = 0;
  virtual base::Status Close() = 0;
  virtual base::Result<std::optional<imap::CopyData>> Copy(const imap::NumSet& set, const std::string& dest) = 0;
  virtual base::Status Create(const std::string& mailbox, const imap::CreateOptions& options) = 0;
  virtual base::Status Delete(const std::string& mailbox) = 0;
  // uids is null for a plain EXPUNGE (every \Deleted message).
  virtual base::Status Expunge(ExpungeWriter& w, const imap::UIDSet* uids) = 0;
  virtual base::Status Fetch(FetchWriter& w, const imap::NumSet& set, const imap::FetchOptions& options) = 0;
  // Writes updates as they come until stop is set.
  virtual base::Status Idle(UpdateWriter& w, const base::Event& stop) = 0;
  // No pattern at all asks for the hierarchy delimiter.
  virtual base::Status List(ListWriter& w, const std::string& ref, const std::vector<std::string>& patterns,
                            const imap::ListOptions& options) = 0;
  virtual base::Status Login(const std::string& username, const std::string& password) = 0;
  virtual base::Status Poll(UpdateWriter& w, bool allowExpunge) = 0;
  virtual base::Status Rename(const std::string& mailbox, const std::string& newName,
                              const imap::RenameOptions& options) = 0;
  virtual base::Result<imap::SearchData> Search(NumKind kind, const imap::SearchCriteria& criteria,
                                                const imap::SearchOptions& options) = 0;
  virtual base::Result<imap::SelectData> Select(const std::string& mailbox, const imap::SelectOptions& options) = 0;
  virtual base::Result<imap::StatusData> Status(const std::string& mailbox, const imap::StatusOptions& options) = 0;
  virtual base::Status Store(FetchWriter& w, const imap::NumSet& set, const imap::StoreFlags& flags,
                             const imap::StoreOptions& options) = 0;
  virtual base::Status Subscribe(const std::string& mailbox) = 0;
  virtual base::Status Unselect() = 0;
  virtual base::Status Unsubscribe(const std::string& mailbox) = 0;
};

// Optional interfaces, found on a Session at run time.
class SessionMove {
 public:
  virtual ~SessionMove() = default;
  virtual base::Status Move(MoveWriter& w, const imap::NumSet& set, const std::string& dest) = 0;
};
class SessionNamespace {
 public:
  virtual ~SessionNamespace() = default;
  virtual base::Result<imap::NamespaceData> Namespace() = 0;
};
// Required when IMAP4rev2 is advertised.
class SessionIMAP4rev2 : public virtual SessionMove, public virtual SessionNamespace {};

// One SASL exchange on the server side.
class SASLServer {
 public:
  struct Step {
    std::optional<std::string> Challenge;  // none: an empty continuation text
    bool Done = false;
  };
  virtual ~SASLServer() = default;
  // response is none for a first step without an initial response.
  virtual base::Result<Step> Next(const std::optional<std::string>& response) = 0;
};
// PLAIN (RFC 4616): the message split at its NULs into identity, user name
// and password (any other count of parts fails); asks for a response with
// an empty challenge when called without one.
using PlainAuthenticator =
    std::function<base::Status(const std::string& identity, const std::string& username, const std::string& password)>;
std::unique_ptr<SASLServer> NewPlainServer(PlainAuthenticator auth);

class SessionSASL {
 public:
  virtual ~SessionSASL() = default;
  // The mechanism's upper-case name.
  virtual base::Result<std::unique_ptr<SASLServer>> Authenticate(const std::string& mechanism) = 0;
  virtual std::vector<std::string> AuthenticateMechanisms() = 0;
};
class SessionUnauthenticate {
 public:
  virtual ~SessionUnauthenticate() = default;
  virtual base::Status Unauthenticate() = 0;
};
// The largest message APPEND takes when the session sets no limit of its own.
inline constexpr uint32_t kDefaultAppendLimit = 104857600;

class SessionAppendLimit {
 public:
  virtual ~SessionAppendLimit() = default;
  virtual uint32_t AppendLimit() = 0;
};

struct NewSessionResult {
  std::unique_ptr<imapserver::Session> session;
  std::optional<GreetingData> greeting;
};

struct Options {
  // Called once per accepted connection before the greeting; an error
  // carrying an imap::Error of type BYE is written as the greeting.
  std::function<base::Result<NewSessionResult>(Conn& conn)> NewSession;
  // What the server may advertise; none means {IMAP4rev1}.
  std::optional<imap::CapSet> Caps;
  // Receives every log line; none means base::Logger::Default().
  base::Logger* Logger = nullptr;
  // For STARTTLS and ListenAndServeTLS; none means no STARTTLS.
  std::optional<net::TLSConfig> TLSConfig;
  // LOGIN and AUTHENTICATE without TLS.
  bool InsecureAuth = false;
  // Gets a copy of every byte read and written (under a lock of the server).
  base::Writer* DebugWriter = nullptr;
};

class Server {
 public:
  // Fails with "imapserver: at least IMAP4rev1 must be supported" when the
  // set has neither IMAP4rev1 nor IMAP4rev2.
  static base::Result<std::unique_ptr<Server>> New(Options options);
  // Closes the server and joins every connection task.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves l until it is closed (then success); "accept error: %w" on another
  // accept failure; "imapserver: server closed" on a closed server.
  base::Status Serve(net::Listener& l);
  // Serve with implicit TLS (TLSConfig) on every accepted connection.
  base::Status ServeTLS(net::Listener& l);
  // Listens on host:port ("127.0.0.1:143" when empty) and serves.
  base::Status ListenAndServe(std::string_view addr);
  // The same with implicit TLS on every connection (port 993 when empty).
  base::Status ListenAndServeTLS(std::string_view addr);
  // Closes the listeners, waits for the Serve calls, closes every open
  // connection's socket. A second call fails with "imapserver: server closed".
  base::Status Close();

  const Options& options() const { return options_; }
  const imap::CapSet& caps() const { return caps_; }
  template <class... A>
  void logf(std::string_view format, const A&... args) const {
    (options_.Logger ? *options_.Logger : base::Logger::Default()).Printf(format, args...);
  }
  void debugWrite(std::string_view prefix, std::string_view bytes);

 private:
  explicit Server(Options options);
  base::Status serveListener(net::Listener& l, bool implicitTLS);
  void startConn(std::unique_ptr<net::Conn> nc, bool implicitTLS);
  friend class Conn;

  Options options_;
  imap::CapSet caps_;
  net::AcceptLoop accept_{base::Error("imapserver: server closed")};
  std::mutex mutex_;
  std::set<Conn*> conns_;
  std::mutex debugMu_;
  // Connection tasks, waited for when the server is destroyed.
  base::TaskGroup tasks_;
};

class ResponseEncoder;

// One client connection. Backends use NetConn, Bye and EnabledCaps; the
// rest is the command loop's.
class Conn {
 public:
  Conn(Server* server, std::unique_ptr<net::Conn> nc);
  ~Conn();
  net::Conn* NetConn();
  // An untagged BYE, then the socket is closed.
  base::Status Bye(std::string_view text);
  imap::CapSet EnabledCaps();
  Server& server() { return *server_; }

  // The command loop and handlers (one connection task).
  void serve(bool implicitTLS);
  base::Status readCommand(imap::Decoder& dec);
  base::Status checkState(imap::ConnState want);
  base::Status poll(std::string_view name);
  std::vector<std::string> availableCaps();
  bool isTLS();
  bool canAuth();
  bool utf8Enabled();
  bool rev2Enabled();
  // The admission of a literal: BAD for a non-synchronising one past 4096
  // bytes without LITERAL+, the continuation request for a synchronising one.
  std::optional<base::Error> acceptLiteral(int64_t size, bool nonSync);
  // Reads and drops n bytes of a refused literal (bounded; false: the
  // connection has to close).
  bool discardLiteral(int64_t n);
  // Drops the rest of a command line, with the bodies of the
  // non-synchronising literals in it; false when that is not possible.
  bool discardLine();
  Session* session() { return session_.get(); }
  imap::ConnState state() const { return state_; }
  void setReadTimeout(std::chrono::seconds d);
  base::BufferedReader& reader() { return *br_; }

  base::Status writeStatusResp(std::string_view tag, const imap::Error& resp);
  base::Status writeContReq(std::string_view text);
  base::Status writeCapabilityStatus(std::string_view tag, std::string_view type, std::string_view text);
  base::Status writeExists(uint32_t n);
  base::Status writeObsoleteRecent(uint32_t n);
  base::Status writeFlags(const std::vector<imap::Flag>& flags);
  base::Status writePermanentFlags(const std::vector<imap::Flag>& flags);
  base::Status writeExpunge(uint32_t seq);
  base::Status writeStatus(const imap::StatusData& data, const imap::StatusOptions& options);
  base::Status writeList(const imap::ListData& data, bool lsub, const imap::ListOptions* options);

  // Handlers, by family.
  base::Status handleCapability(imap::Decoder& dec);
  base::Status handleLogout(imap::Decoder& dec);
  base::Status handleStartTLS(std::string_view tag, imap::Decoder& dec);
  base::Status handleLogin(std::string_view tag, imap::Decoder& dec);
  base::Status handleAuthenticate(std::string_view tag, imap::Decoder& dec);
  base::Status handleEnable(imap::Decoder& dec);
  base::Status handleUnauthenticate(imap::Decoder& dec);
  base::Status handleIdle(imap::Decoder& dec);
  base::Status handleSelect(std::string_view tag, imap::Decoder& dec, bool readOnly);
  base::Status handleUnselect(imap::Decoder& dec, bool expunge);
  base::Status handleStatus(imap::Decoder& dec);
  base::Status handleCreate(imap::Decoder& dec);
  base::Status handleMailboxOp(imap::Decoder& dec, std::string_view name);
  base::Status handleRename(imap::Decoder& dec);
  base::Status handleNamespace(imap::Decoder& dec);
  base::Status handleList(imap::Decoder& dec);
  base::Status handleLSub(imap::Decoder& dec);
  base::Status handleFetch(imap::Decoder& dec, NumKind kind);
  base::Status handleSearch(std::string_view tag, imap::Decoder& dec, NumKind kind);
  base::Status handleAppend(std::string_view tag, imap::Decoder& dec);
  base::Status handleStore(imap::Decoder& dec, NumKind kind);
  base::Status handleCopy(std::string_view tag, imap::Decoder& dec, NumKind kind);
  base::Status handleMove(imap::Decoder& dec, NumKind kind);
  base::Status handleExpunge(imap::Decoder& dec);
  base::Status handleUIDExpunge(imap::Decoder& dec);

 private:
  friend class ResponseEncoder;
  friend class Server;
  // Copies what crosses the socket to the server's DebugWriter.
  class DebugReader : public base::Reader {
   public:
    DebugReader(Conn* c) : c_(c) {}
    base::Result<size_t> Read(char* p, size_t n) override;
    Conn* c_;
  };
  class DebugWriter : public base::Writer {
   public:
    DebugWriter(Conn* c) : c_(c) {}
    base::Status Write(std::string_view s) override;
    Conn* c_;
  };
  base::Status startTLS(std::string_view readAhead);
  void closeNet();

  Server* server_;
  std::unique_ptr<net::Conn> conn_;
  DebugReader debugReader_{this};
  DebugWriter debugWriter_{this};
  std::unique_ptr<base::BufferedReader> br_;
  std::unique_ptr<base::BufferedWriter> bw_;
  std::mutex encMutex_;  // held for each whole response
  std::mutex mutex_;     // guards conn_ (its closing) and enabled_
  imap::CapSet enabled_;
  imap::ConnState state_ = imap::ConnState::None;
  std::unique_ptr<Session> session_;
  bool readOnly_ = false;
  int64_t refusedLiteral_ = -1;  // bytes of a refused non-synchronising literal still to drop

 public:
  // Set by a handler that read its line's end past the decoder (IDLE).
  bool lineConsumed_ = false;
};

// A response being written: holds the connection's response lock from
// construction to End, with a 30 s write deadline (300 s inside a literal).
class ResponseEncoder {
 public:
  explicit ResponseEncoder(Conn* c);
  ~ResponseEncoder();
  ResponseEncoder(const ResponseEncoder&) = delete;
  imap::Encoder& enc() { return enc_; }
  // Ending twice is a fault "imapserver: responseEncoder.end called twice".
  void End();

  // A literal's writer; the deadline goes back to 30 s at its Close.
  class Literal {
   public:
    base::Status Write(std::string_view s) { return w_->Write(s); }
    base::Status Close();

   private:
    friend class ResponseEncoder;
    Conn* c_ = nullptr;
    std::unique_ptr<imap::LiteralWriter> w_;
  };
  std::unique_ptr<Literal> OpenLiteral(int64_t size);

 private:
  Conn* c_;
  std::unique_lock<std::mutex> lock_;
  imap::Encoder enc_;
  bool ended_ = false;
};

// Unsolicited responses for a session's Poll and Idle, each its own response.
class UpdateWriter {
 public:
  UpdateWriter(Conn* c, bool allowExpunge) : conn_(c), allowExpunge_(allowExpunge) {}
  // Fails with "imapserver: EXPUNGE updates are not allowed in this context"
  // (writing nothing) when expunges are not allowed.
  base::Status WriteExpunge(uint32_t seq);
  base::Status WriteNumMessages(uint32_t n);
  // Only when the client has not enabled IMAP4rev2 and IMAP4rev1 is served.
  base::Status WriteNumRecent(uint32_t n);
  base::Status WriteMailboxFlags(const std::vector<imap::Flag>& flags);
  // The untagged OK [PERMANENTFLAGS (…)].
  base::Status WritePermanentFlags(const std::vector<imap::Flag>& flags);
  // One FETCH with UID (when not 0) and FLAGS.
  base::Status WriteMessageFlags(uint32_t seq, imap::UID uid, const std::vector<imap::Flag>& flags);
  bool AllowExpunge() const { return allowExpunge_; }

 private:
  Conn* conn_;
  bool allowExpunge_;
};

// What FETCH's parser leaves for the writer.
struct FetchWriterOptions {
  bool extended = false;     // BODYSTRUCTURE asked
  bool nonExtended = false;  // BODY (no section) or FULL asked
  // Body-section requests (by address, inside the FetchOptions handed to
  // the backend) answered under an obsolete RFC822 name.
  std::map<const imap::FetchItemBodySection*, std::string> obsolete;
};

class FetchResponseWriter;

// Made per FETCH (and with empty options per STORE).
class FetchWriter {
 public:
  FetchWriter(Conn* c, FetchWriterOptions options) : conn_(c), options_(std::move(options)) {}
  // Starts "* n FETCH (" and holds the response lock until its Close.
  std::unique_ptr<FetchResponseWriter> CreateMessage(uint32_t seq);
  // The connection's updates, written before the FETCH responses (never an
  // EXPUNGE).
  UpdateWriter Updates() const { return UpdateWriter(conn_, false); }

 private:
  Conn* conn_;
  FetchWriterOptions options_;
};

class FetchResponseWriter {
 public:
  FetchResponseWriter(Conn* c, const FetchWriterOptions* options, uint32_t seq);
  ~FetchResponseWriter();
  void WriteUID(imap::UID uid);
  void WriteFlags(const std::vector<imap::Flag>& flags);
  void WriteRFC822Size(int64_t size);
  void WriteInternalDate(base::Time t);
  // The item name and the literal header; the caller writes exactly size
  // bytes and closes the writer before the next item.
  std::unique_ptr<ResponseEncoder::Literal> WriteBodySection(const imap::FetchItemBodySection& section, int64_t size);
  std::unique_ptr<ResponseEncoder::Literal> WriteBinarySection(const imap::FetchItemBinarySection& section,
                                                               int64_t size);
  void WriteBinarySectionSize(const imap::FetchItemBinarySectionSize& section, uint32_t size);
  // Null writes an envelope of empty fields.
  void WriteEnvelope(const imap::Envelope* env);
  // Faults when BODYSTRUCTURE was asked and bs lacks extension data, or a
  // multipart has no child.
  void WriteBodyStructure(const imap::BodyStructure& bs);
  // ")" CRLF and the end of the response; a second call fails with
  // "imapserver: FetchResponseWriter already closed".
  base::Status Close();

 private:
  void item();
  std::unique_ptr<ResponseEncoder> enc_;
  const FetchWriterOptions* options_;
  bool hasItem_ = false;
};

// LIST and LSUB answers, one mailbox per WriteList.
class ListWriter {
 public:
  ListWriter(Conn* c, std::optional<imap::ListOptions> options, bool lsub)
      : conn_(c), options_(std::move(options)), lsub_(lsub) {}
  base::Status WriteList(const imap::ListData& data);

 private:
  Conn* conn_;
  std::optional<imap::ListOptions> options_;
  bool lsub_;
};

// Whether a mailbox name matches a reference and a LIST pattern ("*" any
// run, "%" any run without the delimiter; delim 0 for none).
bool MatchList(std::string_view name, char32_t delim, std::string_view reference, std::string_view pattern);

class ExpungeWriter {
 public:
  explicit ExpungeWriter(Conn* c) : conn_(c) {}
  // Writes nothing without a connection (the silent expunge of CLOSE).
  base::Status WriteExpunge(uint32_t seq);

 private:
  Conn* conn_;
};

class MoveWriter {
 public:
  explicit MoveWriter(Conn* c) : conn_(c) {}
  // "* OK [COPYUID …] COPY completed"; without data (or with empty sets)
  // "* OK COPY completed".
  base::Status WriteCopyData(const std::optional<imap::CopyData>& data);
  base::Status WriteExpunge(uint32_t seq);

 private:
  Conn* conn_;
};

// Shared writers of the wire forms.
void writeFlagList(imap::Encoder& enc, const std::vector<imap::Flag>& flags);
// "[COPYUID v src dst] " when data has both sets non-empty, else nothing.
void writeCopyUID(imap::Encoder& enc, const std::optional<imap::CopyData>& data);
std::string formatInternalDate(base::Time t);

}  // namespace ostrel::imapserver
