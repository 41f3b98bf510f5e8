/*
 * Builds the one message of an XOAUTH2 login from a user name and an access token.
 */
#include "oauth/xoauth2.h"

#include <utility>

namespace ostrel::oauth {

namespace {

class xoauth2 final : public net::SASLClient {
 public:
  xoauth2(std::string username, std::string token) : username_(std::move(username)), token_(std::move(token)) {}

  base::Result<std::pair<std::string, std::optional<std::string>>> Start() override {
    // "\x01" and "auth" are separate literals because a hex escape takes every hex digit that
    // follows, and would swallow the "a".
    std::string ir = "user=" + username_ + "\x01" + "auth=Bearer " + token_ + "\x01\x01";
    return std::pair<std::string, std::optional<std::string>>("XOAUTH2", std::move(ir));
  }
  base::Result<std::string> Next(std::string_view) override { return std::string(); }

 private:
  std::string username_;
  std::string token_;
};

}  // namespace

std::unique_ptr<net::SASLClient> NewXOAUTH2Client(std::string username, std::string token) {
  return std::make_unique<xoauth2>(std::move(username), std::move(token));
}

}  // namespace ostrel::oauth
