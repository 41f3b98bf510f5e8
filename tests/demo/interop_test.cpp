// Outside clients against the demo servers, each started here on loopback:
// Python's imaplib and smtplib, mbsync, and the ostrel-demo-servers tool.
// A missing client fails the test.
#include <gmock/gmock.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/process.h"
#include "demo/demo.h"
#include "line_client.h"
#include "temp_dir.h"

namespace ostrel::demo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Always seeded: the counts, subjects and UIDs expected below are those of the seed mail.
std::unique_ptr<Server> start() {
  auto s = Server::Start(DefaultEmail, "pass", true);
  if (!s) throw std::runtime_error(s.error().Text());
  return std::move(*s);
}

// Runs a program to its end (at most two minutes); fails on a start failure.
base::ProcessResult run(const std::string& program, std::vector<std::string> args) {
  base::ProcessOptions o;
  o.Program = program;
  o.Args = std::move(args);
  auto ctx = base::WithTimeout(base::Context::Background(), std::chrono::minutes(2));
  auto r = base::RunProcess(ctx.first, std::move(o));
  // Ends the time-out's context once the process is done, before the result is looked at, so that
  // success and failure both pass through here.
  ctx.second();
  if (!r) {
    // ADD_FAILURE, unlike ASSERT, may be used in a function that returns a value. It marks the
    // test failed here, whatever the caller makes of the empty result.
    ADD_FAILURE() << program << ": " << r.error().Text();
    return {};
  }
  return *r;
}

// The arguments are positional: mode, IMAP port, SMTP port, address, password. A change of order
// has to be made in the script too.
std::vector<std::string> clientArgs(const Server& s, const std::string& mode) {
  return {OSTREL_DEMO_TEST_DIR "/demo_client.py", mode, std::to_string(s.IMAP.Port), std::to_string(s.SMTP.Port),
          s.Email, s.Password};
}

TEST(Interop, PythonSeedMail) {
  auto s = start();
  auto r = run("python3", clientArgs(*s, "seed"));
  EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
  // The closing text is checked along with the exit code, so a script that ends early with code 0
  // does not pass.
  EXPECT_THAT(r.Stdout, HasSubstr("seed ok"));
}

TEST(Interop, PythonImaplibAndSmtplib) {
  auto s = start();
  auto r = run("python3", clientArgs(*s, "session"));
  EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
  EXPECT_THAT(r.Stdout, HasSubstr("session ok"));
  // The SMTP message was kept once and delivered once.
  auto sent = s->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], HasSubstr("Subject: Sent over SMTP"));
  // Taken after the whole script has run, so the number includes whatever the script itself added
  // to or removed from the seeded 10.
  EXPECT_EQ(*s->Count("INBOX"), 10u);
}

// A Maildir keeps finished messages in "cur" and "new"; "tmp" is left out because it is for
// deliveries under way.
std::vector<fs::path> mailFiles(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const char* sub : {"cur", "new"}) {
    // With an error code, a missing folder yields no files instead of an exception. A count of 0
    // therefore does not prove that the folder exists.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder / sub, ec)) out.push_back(e.path());
  }
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The UIDs an IMAP search of INBOX answers, as the "* SEARCH" line.
std::string searchInbox(const Server& s, const std::string& key) {
  testing::LineClient c(static_cast<uint16_t>(s.IMAP.Port));
  c.ReadLine();
  // Sends one command under the tag "a" and reads up to the tagged reply. An empty line, which is
  // what ReadLine gives at end of input or on a time-out, ends the loop too, so a dead connection
  // cannot hold it forever.
  auto cmd = [&](const std::string& line) {
    c.Send("a " + line + "\r\n");
    std::string found;
    for (;;) {
      std::string l = c.ReadLine();
      if (l.rfind("* SEARCH", 0) == 0) found = l;
      if (l.empty() || l.rfind("a ", 0) == 0) return found;
    }
  };
  cmd("LOGIN " + s.Email + " " + s.Password);
  // EXAMINE opens the mailbox read-only, so looking at the flags cannot change them between two
  // sync runs.
  cmd("EXAMINE INBOX");
  return cmd("UID SEARCH " + key);
}

// Goes both ways: the first run copies the server's mail and flags into a Maildir, then a flag is
// changed locally and a second run has to carry it to the server.
TEST(Interop, MbsyncMirrorsAndPushesFlags) {
  auto s = start();
  ostrel::testing::TempDir dir("ostrel-demo");
  fs::path mail = dir.path() / "mail";
  fs::create_directories(mail);
  fs::path rc = dir.path() / "mbsyncrc";
  {
    // The block closes the stream, so the whole configuration is on disk before mbsync reads it.
    std::ofstream out(rc);
    // The server is the far side and the Maildir the near side. Missing folders are made only on
    // the near side, nothing is expunged, and Sync All lets flags travel in both directions.
    out << "IMAPAccount demo\n"
        << "Host 127.0.0.1\nPort " << s->IMAP.Port << "\n"
        << "User " << s->Email << "\nPass " << s->Password << "\n"
        << "SSLType None\nAuthMechs LOGIN\n\n"
        << "IMAPStore demo-far\nAccount demo\n\n"
        << "MaildirStore demo-near\nPath " << mail.string() << "/\nInbox " << (mail / "INBOX").string()
        << "\nSubFolders Verbatim\n\n"
        << "Channel demo\nFar :demo-far:\nNear :demo-near:\nPatterns *\nCreate Near\nSync All\n"
        << "SyncState *\nExpunge None\n";
  }
  {
    // One answered message, so that all three system flags a mirror maps are present.
    testing::LineClient c(static_cast<uint16_t>(s->IMAP.Port));
    c.ReadLine();
    // Three commands go out in one write and are told apart by their tags a, b and c.
    c.Send("a LOGIN " + s->Email + " " + s->Password + "\r\nb SELECT INBOX\r\nc UID STORE 3 +FLAGS.SILENT (\\Answered)\r\n");
    // Waits for the tagged reply to the last command, so the flag is stored before mbsync
    // connects.
    for (std::string l = c.ReadLine(); !l.empty() && l.rfind("c ", 0) != 0; l = c.ReadLine()) {
    }
  }
  auto r = run("mbsync", {"-c", rc.string(), "-a"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;

  // The server's flags arrive in the Maildir names (the letters after ":2,").
  std::map<std::string, std::multiset<std::string>> flagsBySubject;
  for (auto& p : mailFiles(mail / "INBOX")) {
    std::string text = readFile(p), name = p.filename().string();
    // Takes the text between "Subject: ", nine characters, and the end of that line as the key.
    // Subjects can repeat, so each key holds a multiset of flag strings: a name ending in ":2,FS"
    // adds "FS", one without the suffix adds "?".
    auto at = text.find("Subject: ");
    auto info = name.find(":2,");
    flagsBySubject[text.substr(at + 9, text.find_first_of("\r\n", at) - at - 9)].insert(
        info == std::string::npos ? "?" : name.substr(info + 3));
  }
  using Names = std::multiset<std::string>;
  EXPECT_EQ(flagsBySubject["Lunch this weekend?"], Names{"FS"});
  EXPECT_EQ(flagsBySubject["Q3 roadmap review"], Names{"S"});
  // R is the answered message from above, S means seen and F flagged. The extra parentheses keep
  // the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(flagsBySubject["Re: Q3 roadmap review"], (Names{"", "RS", "S"}));
  // One message without flags, not an absent one: an unknown subject would give an empty set and
  // fail here.
  EXPECT_EQ(flagsBySubject["Reader redesign: final review"], Names{""});

  struct Want {
    std::string folder;
    size_t count;
  };
  for (const Want& w : std::vector<Want>{
           {"INBOX", 10}, {"Sent", 1}, {"Archive", 1}, {"Junk", 1}, {"Drafts", 0}, {"Trash", 0}}) {
    // Needed for Drafts and Trash, where a folder that was never made would also count 0 files.
    EXPECT_TRUE(fs::is_directory(mail / w.folder / "cur")) << w.folder;
    EXPECT_EQ(mailFiles(mail / w.folder).size(), w.count) << w.folder;
  }

  // Mark the unread "Reader redesign" message read and flagged in the Maildir.
  fs::path target;
  for (auto& p : mailFiles(mail / "INBOX")) {
    if (readFile(p).find("Subject: Reader redesign: final review") != std::string::npos) target = p;
  }
  ASSERT_FALSE(target.empty());
  std::string name = target.filename().string();
  // The search starts at ":2,", so a capital S in the first part of the name is not taken for the
  // seen flag.
  EXPECT_EQ(name.find('S', name.find(":2,")), std::string::npos) << name;  // unread on the server
  std::string base = name.substr(0, name.find(":2,"));
  // The part before ":2," identifies the message and stays as it was; only the flags change. The
  // file goes to "cur", wherever it was, because that is where names with flags belong.
  fs::rename(target, mail / "INBOX" / "cur" / (base + ":2,FS"));

  // The server still knows nothing of the local change, so UID 5 in the next search can only come
  // from the second run.
  EXPECT_EQ(searchInbox(*s, "FLAGGED"), "* SEARCH 7");
  r = run("mbsync", {"-c", rc.string(), "-a"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
  EXPECT_EQ(searchInbox(*s, "FLAGGED"), "* SEARCH 5 7");
  // The seed has five unread messages; with UID 5 now read, four are left. The mirroring itself
  // must not have marked any of them read.
  EXPECT_EQ(searchInbox(*s, "UNSEEN"), "* SEARCH 4 6 9 10");
}

// The tool starts both servers, prints where they are, and stops on SIGTERM.
TEST(Interop, DemoServersTool) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  base::ProcessOptions o;
  o.Program = OSTREL_DEMO_SERVERS_TOOL;
  // "wxyz" differs from the default password, so seeing it in the output shows that the variable
  // was read.
  o.Env = std::vector<std::string>{"OSTREL_DEMO_PASSWORD=wxyz", "PATH=/usr/bin:/bin"};
  // Collects the output under the mutex and wakes the wait below.
  o.OnStdoutLine = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    cv.notify_all();
  };
  auto p = base::Process::Start(std::move(o));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  {
    std::unique_lock lock(mu);
    // Waits for the user, password, imap and smtp lines. The predicate also covers lines that came
    // before the wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return lines.size() >= 4; }));
  }
  std::map<std::string, std::string> got;
  // Splits at the first space, so "user a@b" becomes the key "user" with the value "a@b"; the
  // order of the lines does not matter.
  for (auto& l : lines) got[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
  EXPECT_EQ(got["user"], DefaultEmail);
  EXPECT_EQ(got["password"], "wxyz");
  ASSERT_THAT(got["imap"], StartsWith("127.0.0.1:"));
  ASSERT_THAT(got["smtp"], StartsWith("127.0.0.1:"));
  auto port = [](const std::string& addr) { return static_cast<uint16_t>(std::stoi(addr.substr(10))); };

  testing::LineClient smtp(port(got["smtp"]));
  EXPECT_EQ(smtp.ReadLine(), "220 localhost ESMTP Service Ready");
  testing::LineClient imap(port(got["imap"]));
  EXPECT_THAT(imap.ReadLine(), StartsWith("* OK "));
  imap.Send("a LOGIN " + std::string(DefaultEmail) + " wxyz\r\n");
  EXPECT_THAT(imap.ReadLine(), StartsWith("a OK"));
  imap.Send("b STATUS INBOX (MESSAGES UNSEEN)\r\n");
  // These are the seed's numbers for INBOX, so the tool starts with seeded mailboxes.
  EXPECT_EQ(imap.ReadLine(), "* STATUS INBOX (MESSAGES 10 UNSEEN 5)");

  (*p)->Stop();
  auto res = (*p)->Wait();
  ASSERT_TRUE(res.has_value());
  // Exit code 0 means that the tool shut down in order. The two clients are still connected at
  // that point, so open sessions must not hold it up.
  EXPECT_EQ(res->ExitCode, 0) << res->Stderr;
  EXPECT_TRUE(smtp.Closed());
}

}  // namespace
}  // namespace ostrel::demo
