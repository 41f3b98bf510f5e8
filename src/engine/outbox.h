// Sending over SMTP: the account dialog's check, one message per connection,
// and the rules the outbox sender and the filing of sent mail decide by.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "engine/engine.h"
#include "net/smtp.h"
#include "store/records.h"

namespace ostrel::engine {

// "the server did not confirm that it took the message": the whole message
// went out and the reply to its end was lost, so it may have been delivered.
extern const base::Error errUnconfirmed;
// "the server offers no supported way to log in".
extern const base::Error errNoLoginMechanism;

// What an SMTP connection waits for; the defaults are the production values.
struct SMTPSettings {
  const base::Clock* Clock = &base::SystemClock();
  std::chrono::nanoseconds Connect = std::chrono::seconds(30);
  std::chrono::nanoseconds Command = std::chrono::minutes(5);
  std::chrono::nanoseconds DataReply = std::chrono::minutes(12);
  std::string RootCAsPEM;
  decltype(Timings::Dial) Dial;  // replaces the TCP connect (tests)
  static SMTPSettings From(const Timings& t);
};

// Connects, logs in as a send would and says QUIT. Returns the first error
// unchanged: "connect to %s: %w", "log in: %w", errNoLoginMechanism or QUIT's.
base::Status CheckSMTP(const store::Server& server, const std::string& user, const Credentials& creds,
                       const SMTPSettings& settings = {});
// Sends bytes from sender to the recipients on a fresh connection, closed
// afterwards without QUIT. Envelope addresses that would reshape a command
// are refused before connecting. Failures: "connect to %s: %w", "log in:
// %w", errNoLoginMechanism, "send: %w", and "send: %w (%v)" around
// errUnconfirmed when the reply to the end of the data was lost.
base::Status SendRaw(const store::Server& server, const std::string& user, const std::string& sender,
                     const Credentials& creds, const std::vector<std::string>& recipients, std::string_view bytes,
                     const SMTPSettings& settings = {});

// The server refused the credentials: a reply 530, 534, 535 or 538, or
// another reply whose text speaks of authentication or credentials.
bool smtpAuthRejected(const base::Error& err);
// The provider files sent mail itself: the host is one of its mail domains
// or a name below one (whole labels, any letter case).
bool savesSent(std::string_view host);

// The filing loop's retry state: the pause doubles from 120 s to 1800 s
// while passes fail; none and zero while they succeed.
struct SentRetry {
  std::optional<base::Clock::time_point> next;
  std::chrono::nanoseconds pause{0};
  static constexpr std::chrono::seconds kFirstPause{120};
  static constexpr std::chrono::seconds kMaxPause{1800};
  // One filing pass of every "sent" entry, unless the pause still runs.
  void run(Engine& e);
};

}  // namespace ostrel::engine
