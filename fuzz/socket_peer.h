// A whole connection for a server fuzz target: the peer end of a socket pair
// writes the input, ends its side and reads until the server closes, so
// every read the server makes ends.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

// Calls serve with the server's end of the pair; false when no pair could be
// made. The server's end is serve's to close.
template <class Serve>
bool ServeAgainstPeer(const std::string& input, Serve&& serve) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  int client = fds[1];
  std::thread peer([client, &input] {
    std::thread drain([client] {
      char buf[4096];
      while (::read(client, buf, sizeof buf) > 0) {
      }
    });
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(client, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    drain.join();
  });
  serve(fds[0]);
  peer.join();
  ::close(client);
  return true;
}
