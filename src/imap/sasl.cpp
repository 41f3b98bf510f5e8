/*
 * Implements the PLAIN mechanism behind the SASLClient interface. The whole credential leaves in
 * Start's initial response, so Next has nothing left to answer and fails.
 */
#include "imap/sasl.h"

namespace ostrel::imap {

namespace {

class plainClient : public SASLClient {
 public:
  plainClient(std::string id, std::string user, std::string pass)
      : id_(std::move(id)), user_(std::move(user)), pass_(std::move(pass)) {}
  base::Result<std::pair<std::string, std::optional<std::string>>> Start() override {
    // An empty identity still leaves its NUL in front ("\0user\0pass"), which keeps the user and
    // password in the second and third fields.
    std::string ir = id_;
    ir += '\0';
    ir += user_;
    ir += '\0';
    ir += pass_;
    return std::make_pair(std::string("PLAIN"), std::optional<std::string>(std::move(ir)));
  }
  base::Result<std::string> Next(std::string_view) override {
    return base::Fail(base::Error("imapclient: unexpected server challenge for PLAIN"));
  }

 private:
  std::string id_, user_, pass_;
};

}  // namespace

std::unique_ptr<SASLClient> NewPlainClient(std::string identity, std::string user, std::string password) {
  return std::make_unique<plainClient>(std::move(identity), std::move(user), std::move(password));
}

}  // namespace ostrel::imap
