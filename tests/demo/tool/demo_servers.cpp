// ostrel-demo-servers: runs the demo IMAP and SMTP servers with the seed mail
// until SIGINT or SIGTERM, after printing where they listen:
//   imap 127.0.0.1:<port>
//   smtp 127.0.0.1:<port>
//   user <address>
//   password <password>
// "--empty" skips the seed mail. The password is OSTREL_DEMO_PASSWORD or the
// default. Test tooling only: the password is printed on purpose.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "demo/demo.h"

int main(int argc, char** argv) {
  bool seed = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--empty") == 0) {
      seed = false;
    } else {
      std::fprintf(stderr, "usage: ostrel-demo-servers [--empty]\n");
      return 2;
    }
  }
  // Blocked before any thread starts, so only sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto s = ostrel::demo::Server::Start(ostrel::demo::DefaultEmail, ostrel::demo::ConfiguredPassword(), seed);
  if (!s) {
    std::fprintf(stderr, "ostrel-demo-servers: %s\n", s.error().Text().c_str());
    return 1;
  }
  std::printf("imap %s:%d\nsmtp %s:%d\nuser %s\npassword %s\n", (*s)->IMAP.Host.c_str(), (*s)->IMAP.Port,
              (*s)->SMTP.Host.c_str(), (*s)->SMTP.Port, (*s)->Email.c_str(), (*s)->Password.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  (*s)->Close();
  return 0;
}
