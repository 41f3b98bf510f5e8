// Independent clients against the server on the in-memory store: Python's
// imaplib and curl, each started here on loopback. A missing client fails.
#include <gmock/gmock.h>

#include <cstdio>
#include <sys/wait.h>

#include "harness.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::HasSubstr;

// This is delivered first, so it becomes UID 1. Its text/plain half is body section 1, which is
// why the curl row for SECTION=1 expects "plain text".
const char kAlternative[] =
    "From: Ann <ann@example.com>\r\nSubject: first\r\nMessage-Id: <one@example.com>\r\n"
    "Content-Type: multipart/alternative; boundary=alt\r\n\r\n"
    "--alt\r\nContent-Type: text/plain\r\n\r\nplain text\r\n"
    "--alt\r\nContent-Type: text/html\r\n\r\n<p>html text</p>\r\n--alt--\r\n";
// The header must begin with "From: ", since the PARTIAL=0.6 row asks for the first six bytes of
// this message.
const char kSecond[] = "From: Carl <carl@example.net>\r\nSubject: second\r\n\r\nsecond body\r\n";

// Runs a command line, returning its exit status and output (stdout and
// stderr together).
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  // popen hands the line to a shell, so callers quote whatever the shell would interpret.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the child and returns a wait status, not an exit code. A shell ended by a
  // signal becomes -1, as a failed popen does, so a check for 0 catches both.
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(Interop, PythonImaplib) {
  TestServer s;
  s.Deliver("INBOX", kAlternative);
  s.Deliver("INBOX", kSecond);
  auto [status, out] = run("python3 " OSTREL_IMAPSERVER_TEST_DIR "/imaplib_client.py " + std::to_string(s.Port()));
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("imaplib ok"));
}

TEST(Interop, Curl) {
  TestServer s;
  s.Deliver("INBOX", kAlternative);
  s.Deliver("INBOX", kSecond);
  // The time limit turns a hung server into a failed case. -sS drops the progress meter but keeps
  // error text for the failure message.
  std::string curl = "curl -sS --max-time 20 -u ann:secret ";
  std::string url = "imap://127.0.0.1:" + std::to_string(s.Port());
  // The path is put inside single quotes because it holds ";", "?" and parentheses. The args
  // follow unquoted and bring their own quotes. An empty want matches any output, leaving the exit
  // status as the check.
  struct Case {
    std::string path;
    std::string args;
    std::string want;
  };
  // Each row is a new connection to the same server, and the order matters: COPY and MOVE supply
  // the single messages that the last two STATUS rows count, and INBOX must be counted before MOVE
  // takes message 2 away.
  for (const Case& k : std::vector<Case>{
           {"/", "", "* LIST () \"/\" INBOX"},
           {"/INBOX/;UID=2", "", "second body"},
           {"/INBOX/;UID=1/;SECTION=1", "", "plain text"},
           {"/INBOX/;UID=1/;SECTION=HEADER.FIELDS%20(SUBJECT)", "", "Subject: first"},
           {"/INBOX/;UID=2;PARTIAL=0.6", "", "From: "},
           {"/INBOX?SUBJECT%20second", "", "* SEARCH 2"},
           {"/INBOX", " -X 'UID SEARCH RETURN (ALL) ALL'", "* ESEARCH (TAG"},
           {"/INBOX", " -X 'FETCH 1 ENVELOPE'", "\"first\""},
           {"/INBOX", " -X 'FETCH 1 BODYSTRUCTURE'", "\"alternative\""},
           {"", " --login-options AUTH=PLAIN -X 'STATUS INBOX (MESSAGES)'", "* STATUS INBOX (MESSAGES 2)"},
           {"", " -X 'EXAMINE INBOX'", "* 2 EXISTS"},
           {"/INBOX", " -X 'STORE 1 +FLAGS (\\Flagged)'", "\\Flagged"},
           {"/INBOX", " -X 'COPY 1 Archive'", ""},
           {"/INBOX", " -X 'MOVE 2 Trash'", ""},
           {"", " -X 'STATUS Trash (MESSAGES)'", "* STATUS \"Trash\" (MESSAGES 1)"},
           {"", " -X 'STATUS Archive (MESSAGES)'", "* STATUS \"Archive\" (MESSAGES 1)"},
       }) {
    auto [status, out] = run(curl + "'" + url + k.path + "'" + k.args);
    EXPECT_EQ(status, 0) << k.path << k.args << "\n" << out;
    EXPECT_THAT(out, HasSubstr(k.want)) << k.path << k.args;
  }
  // APPEND by upload, then EXPUNGE.
  char path[] = "/tmp/imapserver-curl-XXXXXX";
  // mkstemp writes the real name over the X's, so path has to be a writable array and is usable
  // only after this call.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string up = "Subject: uploaded\r\n\r\nnew\r\n";
  ASSERT_EQ(write(fd, up.data(), up.size()), static_cast<ssize_t>(up.size()));
  close(fd);
  // The COPY row left one message in Archive, so this upload makes the two that STATUS reports
  // next.
  auto [ust, uout] = run(curl + url + "/Archive -T " + path);
  unlink(path);
  EXPECT_EQ(ust, 0) << uout;
  auto [sst, sout] = run(curl + url + " -X 'STATUS Archive (MESSAGES)'");
  EXPECT_THAT(sout, HasSubstr("(MESSAGES 2)"));
  // MOVE left only message 1 in INBOX. The flag outlives this connection, so the EXPUNGE sent by
  // the next curl finds it.
  auto [est, eout] = run(curl + url + "/INBOX -X 'STORE 1 +FLAGS (\\Deleted)'");
  EXPECT_EQ(est, 0) << eout;
  auto [xst, xout] = run(curl + url + "/INBOX -X 'EXPUNGE'");
  EXPECT_THAT(xout, HasSubstr("* 1 EXPUNGE"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing
