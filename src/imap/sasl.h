// SASL clients for AUTHENTICATE. The sync engine brings XOAUTH2; PLAIN is here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace ostrel::imap {

class SASLClient {
 public:
  virtual ~SASLClient() = default;
  // The mechanism name and the initial response (absent differs from empty).
  virtual base::Result<std::pair<std::string, std::optional<std::string>>> Start() = 0;
  // The response to a server challenge.
  virtual base::Result<std::string> Next(std::string_view challenge) = 0;
};

// PLAIN (RFC 4616): the initial response "identity NUL user NUL password";
// any challenge after it is refused.
std::unique_ptr<SASLClient> NewPlainClient(std::string identity, std::string user, std::string password);

}  // namespace ostrel::imap
