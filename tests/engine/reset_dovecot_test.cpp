// A private Dovecot behaving badly in two ways a real server does: a folder
// reset under local changes, and one message whose summary the client
// cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/actions_fixture.h"

namespace ostrel::engine {
namespace {

using testing::OnServer;

// The flags Dovecot holds in a folder, by Message-ID (in UID order; an
// absent Message-ID is "").
std::vector<std::pair<std::string, std::vector<std::string>>> serverFlags(OnServer& o, const std::string& path) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  auto c = o.client();
  if (!c) return out;
  EXPECT_TRUE(c->Select(path)->Wait());
  imap::FetchOptions fo;
  fo.UID = fo.Flags = fo.Envelope = true;
  auto [msgs, err] = c->Fetch(testing::allUIDs(), &fo)->Collect();
  EXPECT_FALSE(err);
  std::sort(msgs.begin(), msgs.end(), [](const auto& a, const auto& b) { return a.UID < b.UID; });
  for (const auto& m : msgs) {
    auto flags = m.Flags;
    std::sort(flags.begin(), flags.end());
    out.emplace_back(m.Envelope ? m.Envelope->MessageID : "", flags);
  }
  (void)c->Logout()->Wait();
  (void)c->Close();
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DovecotReset, LocalFlagChangesGoToTheOneMatchingMessageAfterANewUIDValidity) {
  OnServer o("", {"Work"});
  ASSERT_TRUE(o.f);
  o.seed("Work", 3);  // <m-1@test>, <m-2@test>, <m-3@test>
  const std::string noID =
      "From: b@example.com\r\nTo: ana@example.com\r\nSubject: no id\r\nDate: Tue, 2 Jan 2024 08:00:00 +0000\r\n\r\nx\r\n";
  std::ofstream(o.dirOf("Work") + "/cur/1800000000.M1P1.test:2,") << noID;
  o.chownAll();
  o.start();
  std::map<std::string, int64_t> byID;
  for (const auto& m : o.stored("Work")) byID[m.MessageID] = m.ID;
  ASSERT_EQ(byID.size(), 4u);
  // Changed here while the server is out of reach: nothing is replayed yet.
  ASSERT_TRUE(o.f->st->SetFlag({byID["m-1@test"]}, "flagged", true));
  ASSERT_TRUE(o.f->st->SetFlag({byID["m-2@test"]}, "flagged", true));
  ASSERT_TRUE(o.f->st->SetFlag({byID["m-3@test"]}, "seen", true));
  ASSERT_TRUE(o.f->st->SetFlag({byID[""]}, "seen", true));

  // The folder comes back under a new UIDVALIDITY: m-1 and the message
  // without an id once, m-2 twice, m-3 gone.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(o.dirOf("Work") + "/cur")) {
    files[e.path().filename().string()] = slurp(e.path());
  }
  o.recreate("Work");
  int n = 0;
  for (const auto& [name, body] : files) {
    if (body.find("<m-3@test>") != std::string::npos) continue;
    int copies = body.find("<m-2@test>") != std::string::npos ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      std::ofstream(base::Sprintf("%s/cur/19000000%02d.M%dP2.test:2,", o.dirOf("Work"), ++n, n)) << body;
    }
  }
  o.chownAll();

  int syncs = o.fullSyncs;
  size_t mark = o.relay->mark();
  o.f->e->wakeFlagReplay();  // finds the old UIDVALIDITY, asks for a full sync
  until([&] { return o.fullSyncs > syncs; });
  until([&] { return o.relay->since(mark, "UID STORE").size() >= 2; });
  o.idle();

  auto flags = serverFlags(o, "Work");
  std::map<std::string, std::vector<std::vector<std::string>>> got;
  for (const auto& [id, f] : flags) got[id].push_back(f);
  using F = std::vector<std::string>;
  EXPECT_EQ(got["m-1@test"], (std::vector<F>{{"\\Flagged"}}));
  EXPECT_EQ(got["m-2@test"], (std::vector<F>{{}, {}}));
  EXPECT_EQ(got[""], (std::vector<F>{{"\\Seen"}}));
  EXPECT_EQ(got.count("m-3@test"), 0u);
  auto pending = o.f->st->PendingFlags(o.id);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  // The two with no single match are dropped, each with a line of its own.
  EXPECT_TRUE(o.f->logged("local change of flagged on <m-2@test> dropped after the folder's reset: 2 messages match"));
  EXPECT_TRUE(o.f->logged("local change of seen on <m-3@test> dropped after the folder's reset: 0 messages match"));
  // The stored copies show the same.
  for (const auto& m : o.stored("Work")) {
    if (m.MessageID == "m-1@test") {
      EXPECT_TRUE(m.Flagged);
    }
    if (m.MessageID == "m-2@test") {
      EXPECT_FALSE(m.Flagged);
    }
    if (m.MessageID.empty()) {
      EXPECT_TRUE(m.Seen);
    }
  }
}

TEST(DovecotReset, AnUnreadableMessageIsFetchedApartAndTheFolderStaysInFullForm) {
  // Reconnections follow at once: the test's clock stands still.
  OnServer o("", {}, [](Timings& t) {
    t.SessionBackoff = base::BackoffOptions{std::chrono::nanoseconds(0), 1.0, std::chrono::nanoseconds(0), 0};
  });
  ASSERT_TRUE(o.f);
  o.seed("INBOX", 2);
  o.seed("INBOX", 1, "", "odd");
  o.seed("INBOX", 2);
  // Dovecot's body structure of the odd message reaches the client broken.
  o.relay->rewrite = [](const std::string& line) {
    auto at = line.find("BODYSTRUCTURE (");
    if (at == std::string::npos || line.find("odd") == std::string::npos) return line;
    return line.substr(0, at) + "BODYSTRUCTURE (\"text\" garbage " + line.substr(at + 15);
  };
  o.start();
  auto msgs = o.stored("INBOX");
  ASSERT_EQ(msgs.size(), 5u);
  for (const auto& m : msgs) {
    bool odd = m.MessageID.rfind("odd", 0) == 0;
    EXPECT_EQ(m.Subject.rfind(odd ? "odd" : "m", 0), 0u) << m.Subject;
  }
  EXPECT_EQ(o.f->e->fetchMode(o.id), 0);
  EXPECT_EQ(o.f->st->Setting(base::Sprintf("fetchMode.%d", o.id), ""), "");
  EXPECT_TRUE(o.f->logged("INBOX: message with UID 3 skipped from the full fetch: "));
  // Later mail of the folder comes in full form, with its previews.
  o.seed("INBOX", 1);
  size_t mark = o.relay->mark();
  o.f->e->SyncNow(o.id);
  until([&] { return o.stored("INBOX").size() == 6; });
  o.idle();
  bool full = false;
  for (const auto& c : o.relay->since(mark, "UID FETCH")) full |= c.find("BODYSTRUCTURE") != std::string::npos;
  EXPECT_TRUE(full);
  EXPECT_EQ(o.f->e->fetchMode(o.id), 0);
}

}  // namespace
}  // namespace ostrel::engine
