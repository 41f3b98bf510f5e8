// A small SMTP server (RFC 5321) for demo mode: greeting, EHLO/HELO, AUTH
// (SASL through the session), MAIL, RCPT, DATA with dot-unstuffing, RSET,
// NOOP, QUIT. It keeps no mail: each connection's Session decides.
//
// One task per Serve call and one per connection. Replies carry enhanced
// status codes (RFC 3463). No TLS: the demo servers listen on loopback only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/group.h"
#include "base/log.h"
#include "imapserver/server.h"
#include "net/accept.h"
#include "net/conn.h"

namespace ostrel::demo::smtp {

// A reply that a session operation wants written as it stands.
struct Reply {
  int Code = 0;
  std::string Enhanced;  // "5.7.0"
  std::string Text;
  // "smtp: 502 5.7.0 text".
  std::string Message() const;
};
// A base error carrying the reply as its detail (base::As<smtp::Reply>).
base::Error Refuse(int code, std::string_view enhanced, std::string_view text);

// The message is larger than MaxMessageBytes ("smtp: message too big"); the
// server answers 552 5.3.4 and reads on to the end of the data.
extern const base::Error ErrTooBig;

struct MailOptions {
  std::optional<int64_t> Size;  // SIZE=
  std::string Body;             // BODY= ("7BIT", "8BITMIME"), upper case
  bool SMTPUTF8 = false;
};
struct RcptOptions {};

// One connection's transaction state. A Reply error is written as it is;
// any other error is answered with its text: 554 5.0.0 from Mail, Rcpt or
// Data, 504 5.5.4 from Auth, 535 5.7.8 from a step of the SASL exchange.
class Session {
 public:
  virtual ~Session() = default;
  // Mechanism names as advertised after AUTH in EHLO.
  virtual std::vector<std::string> AuthMechanisms() = 0;
  // The exchange for a mechanism (its upper-case name).
  virtual base::Result<std::unique_ptr<imapserver::SASLServer>> Auth(const std::string& mechanism) = 0;
  virtual base::Status Mail(const std::string& from, const MailOptions& options) = 0;
  virtual base::Status Rcpt(const std::string& to, const RcptOptions& options) = 0;
  // r gives the unstuffed message and ends (base::ErrEOF) at the final ".";
  // past MaxMessageBytes it fails with ErrTooBig. Unread data is drained.
  virtual base::Status Data(base::Reader& r) = 0;
  // Ends the transaction (RSET, a new EHLO, after DATA).
  virtual void Reset() = 0;
  virtual base::Status Logout() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // An error is answered 421 and the connection closed.
  virtual base::Result<std::unique_ptr<Session>> NewSession(net::Conn& conn) = 0;
};

struct Options {
  std::string Domain = "localhost";  // in the greeting and EHLO
  bool AllowInsecureAuth = false;    // AUTH without TLS (there is no TLS here)
  // A longer line (its CR LF included), command or data, ends the
  // connection with 500 5.4.0.
  size_t MaxLineLength = 2000;
  // The largest message DATA takes (also advertised as SIZE); 0: no cap.
  int64_t MaxMessageBytes = 0;
  // Failures worth a line (accept errors, session errors); none: the default logger.
  base::Logger* ErrorLog = nullptr;
  // For each command line (and each data line); the longest wait on a client.
  std::chrono::seconds ReadTimeout{300};
  std::chrono::seconds WriteTimeout{60};
};

class Server {
 public:
  // backend is borrowed and must outlive the server.
  Server(Backend* backend, Options options);
  // Closes the server and joins every connection task.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves l until it is closed (then success); "accept error: %w" on
  // another accept failure; "smtp: server closed" on a closed server.
  base::Status Serve(net::Listener& l);
  // Serves one connection on the calling thread until it ends; the caller
  // keeps and closes c (the fuzz target feeds it from a socket pair).
  void ServeConn(net::Conn& c);
  // Closes the listeners and every open connection, and waits for the
  // connection tasks. A second call fails with "smtp: server closed".
  base::Status Close();

  const Options& options() const { return options_; }

 private:
  class Conn;
  void serveConn(std::unique_ptr<net::Conn> nc);
  template <class... A>
  void logf(std::string_view format, const A&... args) {
    (options_.ErrorLog ? *options_.ErrorLog : base::Logger::Default()).Printf(format, args...);
  }

  Backend* backend_;
  Options options_;
  net::AcceptLoop accept_{base::Error("smtp: server closed")};
  std::mutex mutex_;
  std::set<net::Conn*> conns_;
  base::TaskGroup tasks_;
};

}  // namespace ostrel::demo::smtp
