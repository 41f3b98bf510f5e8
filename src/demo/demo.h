// Demo mode's servers: an IMAP server over the in-memory mailbox store and an
// SMTP sink, both on 127.0.0.1 with ports the system chooses and without
// TLS, plus the seeded sample mail. Mail sent over SMTP to the demo address
// lands in the demo account's INBOX.
#pragma once

#include <cstdint>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/group.h"
#include "imap/types.h"
#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "net/conn.h"
#include "store/records.h"

namespace ostrel::demo {

namespace smtp {
class Server;
class Backend;
}  // namespace smtp

// The demo person: a fixed display name and address in a reserved domain.
inline constexpr std::string_view DefaultEmail = "alex@ostrel.example";
inline constexpr std::string_view DisplayName = "Alex Rivera";
// Used when OSTREL_DEMO_PASSWORD is unset or blank.
inline constexpr std::string_view DefaultPassword = "demo";
// The demo password: the environment variable OSTREL_DEMO_PASSWORD (read at
// each call, since demo start-up runs before the store opens), else DefaultPassword.
std::string ConfiguredPassword();

// The largest message SMTP DATA takes: the IMAP server's APPEND limit, so
// whatever the sink delivers could also have been appended.
inline constexpr int64_t MaxMessageBytes = imapserver::kDefaultAppendLimit;
// How many received messages Sent keeps; older ones are dropped first.
inline constexpr size_t MaxSentKept = 1000;

// The running demo servers.
class Server {
 public:
  // Starts both servers for the account address and password, with the
  // mailboxes Sent, Drafts, Archive, Junk, Trash and INBOX (UIDVALIDITY 1 to
  // 6) and, with seed on, the 13 sample messages. Returns the first error of
  // creating a mailbox, listening or seeding; what was started is closed.
  static base::Result<std::unique_ptr<Server>> Start(std::string_view address, std::string_view password, bool seed);
  // Closes what is still open.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string Email;     // the account's address, IMAP and SMTP user name
  const std::string Password;  // for both servers
  store::Server IMAP;          // "127.0.0.1", the listener's port, "none"
  store::Server SMTP;

  // Closes the IMAP server, then the SMTP server, and joins their tasks.
  // Later calls do nothing.
  void Close();

  // A store account with that name and display name, Email and Username the
  // demo address, IMAP and SMTP the two endpoints, every other field empty.
  store::Account Account(std::string_view name, std::string_view displayName) const;
  // Appends raw to the mailbox with the flags and now as internal date;
  // a missing mailbox is NO [TRYCREATE] "No such mailbox".
  base::Status Deliver(const std::string& mailbox, std::string raw, const std::vector<imap::Flag>& flags = {});
  // The mailbox's number of messages; the error of a missing mailbox.
  base::Result<uint32_t> Count(const std::string& mailbox);
  // Deletes the mailbox (a missing one is fine) and creates it again empty,
  // so it gets the next UIDVALIDITY.
  base::Status Recreate(const std::string& mailbox);
  // Every message received over SMTP, raw, oldest first (at most MaxSentKept).
  std::vector<std::string> Sent();

  // The demo account's mailboxes.
  imapserver::memory::User& user() { return *user_; }

  // Called by the SMTP sink for each message it takes.
  base::Status received(std::string raw, const std::vector<std::string>& to);

 private:
  Server(std::string email, std::string password);
  base::Status seed();
  base::Status deliver(const std::string& mailbox, std::shared_ptr<const std::string> raw,
                       const std::vector<imap::Flag>& flags = {});

  std::shared_ptr<imapserver::memory::User> user_;
  imapserver::memory::Server store_;
  std::unique_ptr<imapserver::Server> imap_;
  std::unique_ptr<smtp::Backend> backend_;
  std::unique_ptr<smtp::Server> smtp_;
  std::unique_ptr<net::Listener> imapListener_, smtpListener_;
  base::TaskGroup tasks_;  // the two Serve calls
  bool closed_ = false;
  std::mutex mu_;  // guards sent_
  std::deque<std::shared_ptr<const std::string>> sent_;  // shared with the inbox's copy
};

// A minimal one-page PDF 1.4 file that shows title; the title is written
// into the content stream as it is, so it must not hold "(", ")" or "\".
std::string FakePDF(std::string_view title);

}  // namespace ostrel::demo
