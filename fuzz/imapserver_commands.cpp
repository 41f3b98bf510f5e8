// Client commands as the demo server reads them: the bytes go through a
// whole connection (command loop, handlers, the in-memory store) over a
// socket pair whose client side ends after the input, so every read ends.
// An odd first byte signs in and selects INBOX first.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "imapserver/memory/store.h"
#include "imapserver/server.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  imapserver::memory::Server store;
  auto user = std::make_shared<imapserver::memory::User>("ann", "secret");
  store.AddUser(user);
  for (const char* name : {"INBOX", "Archive"}) (void)user->Create(name, {});
  auto inbox = *user->mailbox("INBOX");
  inbox->appendBytes(std::make_shared<const std::string>(
                         "From: a@b.c\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n"
                         "--x\r\nContent-Type: text/plain\r\n\r\nhello\r\n--x--\r\n"),
                     {"\\Seen"}, base::Time::Unix(1700000000));
  base::Logger quiet;
  quiet.SetOutput([](std::string_view) {});
  imapserver::Options o;
  o.Caps = imap::CapSet{"IMAP4rev1", "IMAP4rev2", "LITERAL+", "SPECIAL-USE", "BINARY"};
  o.InsecureAuth = true;
  o.Logger = &quiet;
  o.NewSession = [&](imapserver::Conn&) -> base::Result<imapserver::NewSessionResult> {
    imapserver::NewSessionResult r;
    r.session = store.NewSession();
    return r;
  };
  auto srv = imapserver::Server::New(o);
  if (!srv) return 0;
  std::string input;
  if (data[0] & 1) input = "a LOGIN ann secret\r\nb SELECT INBOX\r\n";
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);
  int client = fds[1];
  std::thread peer([client, input] {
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
  {
    imapserver::Conn c(srv->get(), net::Conn::FromFD(fds[0]));
    c.serve(false);
  }
  peer.join();
  ::close(client);
  return 0;
}
