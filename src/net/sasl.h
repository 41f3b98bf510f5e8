// SASL client mechanisms, shared by the IMAP and SMTP clients: PLAIN and
// LOGIN here; the sync engine brings XOAUTH2. A mechanism deals in raw
// bytes; the protocol that carries it does the base64 on the wire.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace ostrel::net {

class SASLClient {
 public:
  virtual ~SASLClient() = default;
  // The mechanism name and the initial response (absent differs from empty).
  virtual base::Result<std::pair<std::string, std::optional<std::string>>> Start() = 0;
  // The response to a server challenge (decoded).
  virtual base::Result<std::string> Next(std::string_view challenge) = 0;
};

// PLAIN (RFC 4616): the initial response "identity NUL user NUL password";
// any challenge after it is refused.
std::unique_ptr<SASLClient> NewPlainClient(std::string identity, std::string user, std::string password);

// LOGIN: no initial response; the first challenge ("Username:") gets the
// user name, the second ("Password:") the password; a third is refused.
std::unique_ptr<SASLClient> NewLoginClient(std::string user, std::string password);

}  // namespace ostrel::net
