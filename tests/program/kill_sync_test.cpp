// The program killed during the first synchronisation of a large mailbox:
// the store it left is whole, and the next run completes the copy with every
// server message once and the server's flags, also those changed meanwhile.
#include <signal.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program/kill_peers.h"
#include "program/program.h"

namespace ostrel::testing {
namespace {

constexpr int kMessages = 5000;

std::string Message(int i, const std::string& to) {
  std::string body;
  for (int line = 0; line < 12; ++line)
    body += "Línea " + std::to_string(line) + " del mensaje " + std::to_string(i) + " con algo de texto de relleno.\r\n";
  return "From: Remitente " + std::to_string(i % 40) + " <r" + std::to_string(i % 40) + "@prueba.example>\r\nTo: " + to +
         "\r\nSubject: Mensaje " + std::to_string(i) + "\r\nMessage-ID: <sync-" + std::to_string(i) +
         "@prueba.example>\r\nDate: Sat, 26 Dec 2026 " + std::to_string(10 + i % 12) + ":" +
         std::to_string(10 + i % 50) + ":00 +0100\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

std::string FlagList(bool seen, bool flagged, bool answered) {
  std::string f;
  if (seen) f += "\\Seen ";
  if (flagged) f += "\\Flagged ";
  if (answered) f += "\\Answered ";
  if (!f.empty()) f.pop_back();
  return f;
}

bool Seen(int i) { return i % 3 == 0; }
bool Flagged(int i) { return i % 5 == 0; }
bool Answered(int i) { return i % 7 == 0; }

struct Marks {
  bool seen, flagged, answered;
  bool operator==(const Marks&) const = default;
};

Marks Parse(const std::string& flags) {
  auto has = [&](const char* f) { return flags.find(f) != std::string::npos; };
  return {has("\\Seen"), has("\\Flagged"), has("\\Answered")};
}

// What differs between the server's INBOX and the store's copy of it, as
// text for the failure message; empty when they agree.
std::string Differences(StoreReader& db, Imap& imap, const std::map<uint32_t, std::string>& ids) {
  if (!imap.Run("SELECT INBOX").ok) return "the server's INBOX cannot be selected";
  std::map<uint32_t, std::string> server = imap.Flags();
  auto rows = db.Rows(
      "SELECT m.uid, m.message_id, m.seen, m.flagged, m.answered FROM messages m "
      "JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX'");
  std::map<uint32_t, std::pair<std::string, Marks>> local;
  std::string out;
  for (const auto& r : rows) {
    uint32_t uid = static_cast<uint32_t>(std::stoul(r[0]));
    if (!local.emplace(uid, std::pair{r[1], Marks{r[2] == "1", r[3] == "1", r[4] == "1"}}).second)
      out += "uid " + r[0] + " twice; ";
  }
  if (local.size() != server.size())
    out += std::to_string(local.size()) + " rows for " + std::to_string(server.size()) + " messages; ";
  int wrong = 0;
  for (const auto& [uid, flags] : server) {
    auto it = local.find(uid);
    if (it == local.end()) continue;
    auto want = ids.find(uid);
    if (want == ids.end() || it->second.first != want->second || !(it->second.second == Parse(flags))) {
      if (++wrong <= 5) out += "uid " + std::to_string(uid) + " (" + it->second.first + ", " + flags + ") differs; ";
    }
  }
  if (wrong > 5) out += std::to_string(wrong) + " differ in all; ";
  return out;
}

TEST(KillDuringFirstSync, TheStoreStaysWholeAndTheNextSyncHoldsEveryMessageOnce) {
  Display display;
  ASSERT_TRUE(display.ok());
  DemoServers servers;
  ASSERT_TRUE(servers.ok());
  Imap imap(servers.host, servers.imapPort, servers.user, servers.password);
  ASSERT_TRUE(imap.ok());
  std::vector<std::pair<std::string, std::string>> mail;
  for (int i = 0; i < kMessages; ++i)
    mail.emplace_back(FlagList(Seen(i), Flagged(i), Answered(i)), Message(i, servers.user));
  std::vector<uint32_t> uids = imap.Append("INBOX", mail);
  ASSERT_EQ(uids.size(), static_cast<size_t>(kMessages));
  std::map<uint32_t, std::string> ids;
  // The store keeps Message-IDs without their angle brackets.
  for (int i = 0; i < kMessages; ++i) ids[uids[i]] = "sync-" + std::to_string(i) + "@prueba.example";
  ASSERT_EQ(ids.size(), static_cast<size_t>(kMessages));

  Home home;
  int64_t account = 0;
  ASSERT_TRUE(SeedAccount(home, servers, servers.smtpPort, &account));
  home.UseBus(Keyring().address());

  std::set<uint32_t> had;
  auto first = std::make_unique<Program>(home, display, QStringList{}, false, "first.log");
  {
    // Closed before the kill: a last connection closing would tidy the
    // store up for the restart.
    StoreReader db(StorePath(home));
    size_t count = 0;
    ASSERT_TRUE(PollUntil(
        [&] {
          count = std::stoul(db.Value("SELECT count(*) FROM messages"));
          return count >= 1000 || !first->running();
        },
        60000))
        << first->Log();
    ASSERT_TRUE(first->running()) << first->Log();
    ASSERT_LT(count, static_cast<size_t>(kMessages)) << "the first sync ended before the kill";
    for (const auto& r : db.Rows("SELECT uid FROM messages")) had.insert(static_cast<uint32_t>(std::stoul(r[0])));
  }
  ASSERT_GT(first->pid(), 0);
  ::kill(static_cast<pid_t>(first->pid()), SIGKILL);
  ASSERT_TRUE(first->WaitFinished(5000));
  first.reset();

  // While the program is away the server's flags change, on messages the
  // store has and on ones it has not fetched yet.
  ASSERT_TRUE(imap.Run("SELECT INBOX").ok);
  // \Seen and \Flagged turn over, \Answered stays: without CONDSTORE the
  // program looks for changes of the first two only.
  int stored = 0, missing = 0;
  for (int i = 0; i < kMessages; ++i) {
    const uint32_t uid = uids[i];
    int& n = had.count(uid) ? stored : missing;
    if (n == 20) continue;
    ++n;
    const std::string flags = FlagList(!Seen(i), !Flagged(i), Answered(i));
    ASSERT_TRUE(imap.Run("UID STORE " + std::to_string(uid) + " FLAGS (" + flags + ")").ok);
  }
  ASSERT_EQ(stored + missing, 40);

  Program second(home, display, {}, false, "second.log");
  ASSERT_TRUE(PollUntil([&] { return display.Count("Ostrel") == 1 || !second.running(); }, 60000))
      << display.Listing() << "\n" << second.Log();
  ASSERT_TRUE(second.running()) << second.Log();
  StoreReader db(StorePath(home));
  // The file, and the search index inside it.
  auto whole = [&] {
    EXPECT_EQ(db.Value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Exec("INSERT INTO messages_fts(messages_fts) VALUES('integrity-check')"), "");
  };
  whole();
  std::string diff;
  EXPECT_TRUE(PollUntil(
      [&] {
        diff = Differences(db, imap, ids);
        return diff.empty() || !second.running();
      },
      60000))
      << diff;
  EXPECT_TRUE(diff.empty()) << diff << "\n" << second.Log();
  EXPECT_EQ(db.Value("SELECT count(*) FROM (SELECT message_id FROM messages GROUP BY message_id HAVING count(*) > 1)"),
            "0");
  whole();
}

}  // namespace
}  // namespace ostrel::testing
