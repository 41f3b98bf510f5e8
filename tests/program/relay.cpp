/*
 * Listens on a loopback port and pairs each accepted client with its own connection to the
 * upstream server, one thread copying each direction. The client-side thread follows the SMTP
 * dialogue by line, records the Message-ID at the closing dot and raises a per-connection flag;
 * the server-side thread takes that flag with the next bytes it reads and decides whether to drop
 * them. The lists of links and passed messages are shared under a mutex, the switches and counters
 * are atomics. Teardown ends the acceptor before the links.
 */
#include "program/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ostrel::testing {

namespace {

// send() may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into
// an error return, where SIGPIPE would by default end the whole test process.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int dial(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

struct SmtpRelay::Link {
  int client = -1, server = -1;
  // Set before the end of data goes out, so its reply cannot come first.
  std::atomic<bool> awaitingDataReply{false};
  std::thread up, down;
  // Wakes a thread blocked in recv() on either socket. The descriptors stay open until both
  // threads are joined, so their numbers cannot be reused under a running thread.
  void shut() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }
};

SmtpRelay::SmtpRelay(std::string upstreamHost, int upstreamPort)
    : host_(std::move(upstreamHost)), upstreamPort_(upstreamPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the zeroed address lets the kernel choose a free port; getsockname() writes the
  // choice back into a.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  listener_ = fd;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept(); });
}

SmtpRelay::~SmtpRelay() {
  closing_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::unique_ptr<Link>> links;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but joined without it: clientToServer() locks mu_ to record a
    // message, so joining while holding it could deadlock.
    links.swap(links_);
  }
  for (auto& l : links) {
    l->shut();
    if (l->up.joinable()) l->up.join();
    if (l->down.joinable()) l->down.join();
    ::close(l->client);
    ::close(l->server);
  }
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> SmtpRelay::Passed() const {
  std::lock_guard lock(mu_);
  return passed_;
}

void SmtpRelay::accept() {
  for (;;) {
    int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) {
      if (closing_ || errno != EINTR) return;
      continue;
    }
    int s = dial(host_, upstreamPort_);
    if (s < 0) {
      ::close(c);
      continue;
    }
    ++connections_;
    auto l = std::make_unique<Link>();
    l->client = c;
    l->server = s;
    Link* raw = l.get();
    std::lock_guard lock(mu_);
    if (closing_) {
      ::close(c);
      ::close(s);
      return;
    }
    raw->up = std::thread([this, raw] { clientToServer(*raw); });
    raw->down = std::thread([this, raw] { serverToClient(*raw); });
    links_.push_back(std::move(l));
  }
}

void SmtpRelay::clientToServer(Link& l) {
  std::string line, message;
  bool data = false;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(l.client, buf, sizeof buf, 0);
    if (n <= 0) break;
    // Lines are forwarded one by one, so the end of data is known before it
    // leaves.
    for (ssize_t i = 0; i < n; ++i) {
      line.push_back(buf[i]);
      if (buf[i] != '\n') continue;
      std::string bare = line.substr(0, line.find_last_not_of("\r\n") + 1);
      if (data && bare == ".") {
        data = false;
        {
          std::lock_guard lock(mu_);
          passed_.push_back(HeaderMessageID(message));
        }
        message.clear();
        l.awaitingDataReply = true;
      } else if (data) {
        // SMTP doubles a leading dot inside the data, so a line sent as "..una" is recorded as
        // ".una". Only this copy changes; the server gets the line as it came.
        message += bare.rfind('.', 0) == 0 ? line.substr(1) : line;
      } else if (upper(bare) == "DATA") {
        data = true;
      }
      if (!writeAll(l.server, line.data(), line.size())) {
        l.shut();
        return;
      }
      line.clear();
    }
  }
  l.shut();
}

void SmtpRelay::serverToClient(Link& l) {
  bool holding = false;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(l.server, buf, sizeof buf, 0);
    if (n <= 0) break;
    // exchange() clears the flag even when replies are not held, so one let through cannot cause a
    // later one to be dropped. Once set, holding lasts as long as the connection:
    // HoldDataReplies(false) does not release it.
    if (l.awaitingDataReply.exchange(false) && hold_) {
      holding = true;
      ++held_;
    }
    // A held reply and whatever follows it are dropped: the client waits.
    if (holding) continue;
    if (!writeAll(l.client, buf, static_cast<size_t>(n))) break;
  }
  l.shut();
}

std::string HeaderMessageID(const std::string& raw) {
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The blank line ends the headers, so a Message-ID quoted in the body is not taken.
    if (line.empty()) return "";
    if (upper(line.substr(0, 11)) == "MESSAGE-ID:") {
      std::string v = line.substr(11);
      v.erase(0, v.find_first_not_of(" \t"));
      v.erase(v.find_last_not_of(" \t") + 1);
      return v;
    }
    pos = end + 1;
  }
  return "";
}

}  // namespace ostrel::testing
