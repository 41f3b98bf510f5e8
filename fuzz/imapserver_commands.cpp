// Client commands as the demo server reads them: the bytes go through a
// whole connection (command loop, handlers, the in-memory store) over a
// socket pair whose client side ends after the input, so every read ends.
// An odd first byte signs in and selects INBOX first.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "socket_peer.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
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
  ServeAgainstPeer(input, [&](int fd) {
    imapserver::Conn c(srv->get(), net::Conn::FromFD(fd));
    c.serve(false);
  });
  return 0;
}
