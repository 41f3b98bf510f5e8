// An SMTP relay on 127.0.0.1 in front of another server: it passes every
// byte both ways, reads the client's side to find the end of each message's
// data, and can hold back the server's reply to it, as a server would whose
// answer got lost. Gone with the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class SmtpRelay {
 public:
  SmtpRelay(std::string upstreamHost, int upstreamPort);
  ~SmtpRelay();
  SmtpRelay(const SmtpRelay&) = delete;
  SmtpRelay& operator=(const SmtpRelay&) = delete;

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }

  // While on, the reply to the end of a message's data never reaches the
  // client; the message itself has reached the server.
  void HoldDataReplies(bool on) { hold_ = on; }
  // Replies held back so far.
  int Held() const { return held_; }
  // The Message-ID of each message whose data went through, in order
  // ("" for one without the header).
  std::vector<std::string> Passed() const;
  // Connections taken so far.
  int Connections() const { return connections_; }

 private:
  struct Link;
  void accept();
  void clientToServer(Link& l);
  void serverToClient(Link& l);

  std::string host_;
  int upstreamPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> hold_{false}, closing_{false};
  std::atomic<int> held_{0}, connections_{0};
  mutable std::mutex mu_;  // guards links_ and passed_
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<std::string> passed_;
  std::thread acceptor_;
};

// The Message-ID header's value of raw message bytes, "" when there is none.
std::string HeaderMessageID(const std::string& raw);

}  // namespace ostrel::testing
