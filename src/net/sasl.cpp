/*
 * Builds the client side of two password logins as SASLClient objects that hold the credentials
 * and hand out raw bytes. The caller runs Start first, then passes each server challenge to Next;
 * PLAIN says everything in Start, while LOGIN answers by counting challenges.
 */
#include "net/sasl.h"

namespace ostrel::net {

namespace {

class plainClient : public SASLClient {
 public:
  plainClient(std::string id, std::string user, std::string pass)
      : id_(std::move(id)), user_(std::move(user)), pass_(std::move(pass)) {}
  base::Result<std::pair<std::string, std::optional<std::string>>> Start() override {
    // Each NUL is appended as a char, so it stays in the string as data. An empty identity still
    // gets its separator: user bob with password pw gives 7 bytes, NUL first.
    std::string ir = id_;
    ir += '\0';
    ir += user_;
    ir += '\0';
    ir += pass_;
    return std::make_pair(std::string("PLAIN"), std::optional<std::string>(std::move(ir)));
  }
  base::Result<std::string> Next(std::string_view) override {
    return base::Fail(base::Error("sasl: unexpected server challenge for PLAIN"));
  }

 private:
  std::string id_, user_, pass_;
};

class loginClient : public SASLClient {
 public:
  loginClient(std::string user, std::string pass) : user_(std::move(user)), pass_(std::move(pass)) {}
  base::Result<std::pair<std::string, std::optional<std::string>>> Start() override {
    // Starting again rewinds to the user name, so one object can serve a second attempt.
    step_ = 0;
    return std::make_pair(std::string("LOGIN"), std::optional<std::string>());
  }
  // Servers word the prompts differently ("Username:", "User Name"), so the
  // answer goes by the step, not by the text.
  base::Result<std::string> Next(std::string_view) override {
    switch (step_++) {
      case 0: return user_;
      case 1: return pass_;
      default: return base::Fail(base::Error("sasl: unexpected server challenge for LOGIN"));
    }
  }

 private:
  std::string user_, pass_;
  int step_ = 0;
};

}  // namespace

std::unique_ptr<SASLClient> NewPlainClient(std::string identity, std::string user, std::string password) {
  return std::make_unique<plainClient>(std::move(identity), std::move(user), std::move(password));
}

std::unique_ptr<SASLClient> NewLoginClient(std::string user, std::string password) {
  return std::make_unique<loginClient>(std::move(user), std::move(password));
}

}  // namespace ostrel::net
