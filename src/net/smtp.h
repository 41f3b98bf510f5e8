// An SMTP client (RFC 5321) for sending one message per connection: plain,
// STARTTLS or implicit TLS; EHLO with HELO after a 500 or 502; AUTH through a
// SASL client; MAIL with SMTPUTF8 and BODY=8BITMIME; RCPT; DATA with
// dot-stuffing; QUIT.
//
// Server replies that refuse a step come back as errors carrying the reply
// (base::As<smtp::Reply>). Every reply line is bounded by 64 KiB; a longer
// one, or one without a three-digit code, ends the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "net/conn.h"
#include "net/sasl.h"

namespace ostrel::net::smtp {

// A reply of the server: its code and its text (lines joined with "\n").
struct Reply {
  int Code = 0;
  std::string Text;
  // "smtp: 535 5.7.8 Authentication credentials invalid".
  std::string Message() const;
};

// The reply to the end of the data never arrived (the connection dropped,
// the reply timed out or could not be read): the server may have taken the
// message. Wrapped with the cause.
extern const base::Error ErrNoDataReply;
// "smtp: server does not support SMTPUTF8".
extern const base::Error ErrNoSMTPUTF8;
// "smtp: server doesn't support STARTTLS".
extern const base::Error ErrNoStartTLS;

// Refuses an envelope address holding CR, LF, NUL, "<" or ">", which
// would end or reshape the command it goes into.
base::Status CheckAddress(std::string_view address);

// How the connection is secured: "none" (plain), "starttls" (upgraded after
// the first EHLO, refused when the server does not offer it); any other
// value is TLS from the first byte.
struct Options {
  std::string Security;
  // Extra trusted roots (tests pass their CA); the host name is always checked.
  std::string RootCAsPEM;
  const base::Clock* Clock = &base::SystemClock();
  std::chrono::nanoseconds Connect = std::chrono::seconds(30);
  std::chrono::nanoseconds Command = std::chrono::minutes(5);
  std::chrono::nanoseconds DataReply = std::chrono::minutes(12);
  // Replaces the TCP connect (tests).
  std::function<base::Result<std::unique_ptr<Conn>>(const base::Context&, std::string_view host, uint16_t port)>
      Dial;
};

class Client {
 public:
  // Connects (within Options::Connect), reads the greeting, says EHLO
  // "localhost" (HELO after 500 or 502) and, for "starttls", upgrades and says
  // EHLO again. Certificates are verified against the host name.
  static base::Result<std::unique_ptr<Client>> Dial(const base::Context& ctx, std::string_view host, uint16_t port,
                                                    const Options& options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Whether the last EHLO listed the extension (upper case), and its parameters.
  bool Has(std::string_view extension) const;
  std::string Param(std::string_view extension) const;
  bool IsTLS() const;

  // AUTH with the mechanism; a failed step of the client mechanism cancels
  // the exchange ("*") and is returned; a refusal comes as a Reply error.
  base::Status Auth(SASLClient& mech);
  // MAIL FROM:<from>, with BODY=8BITMIME when announced and SMTPUTF8 when
  // asked (refused with ErrNoSMTPUTF8 before anything is sent when the
  // server does not announce it). An address holding CR, LF, NUL, "<" or
  // ">" is refused before anything is written.
  base::Status Mail(std::string_view from, bool smtputf8);
  base::Status Rcpt(std::string_view to);
  // DATA, the message with dot-stuffing and CR LF line ends, the end of
  // data whatever the message's last bytes, and its reply. A failure after
  // the whole message was written that is not a reply wraps ErrNoDataReply.
  base::Status Data(std::string_view message);
  base::Status Quit();
  // Closes the connection; harmless twice.
  void Close();

 private:
  Client(std::unique_ptr<Conn> conn, const Options& options);
  base::Status hello();
  base::Status startTLS(std::string_view host);
  base::Result<Reply> readReply(std::chrono::nanoseconds timeout);
  base::Status writeLine(std::string_view line);
  // Writes the line and reads the reply; a code other than want is an error.
  base::Result<Reply> cmd(std::string_view line, int want);
  base::Status expect(const Reply& r, int want);
  void broken();

  std::unique_ptr<Conn> conn_;
  Options opts_;
  base::BufferedReader br_;
  std::map<std::string, std::string, std::less<>> ext_;
  bool closed_ = false;
};

}  // namespace ostrel::net::smtp
