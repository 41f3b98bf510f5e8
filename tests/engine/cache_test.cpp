// The message cache: its layout and permissions, the older layout, copies
// linked from other folders, and Raw against a private Dovecot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "engine/cache.h"
#include "engine/conn.h"
#include "engine/fixture.h"
#include "engine/mail.h"
#include "imap/dovecot_server.h"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::appendAll;
using testing::rawMail;
using testing::storeFolder;
using testing::storeMessage;

// Stores messages through the engine's cache and compares the resulting files with the rows in the
// store. The four Cache tests never add the account to the engine, so what they see happens
// locally, without a worker. The CacheDovecot test adds the account and downloads from a real
// server. A file's path comes from the account, the folder, the UIDVALIDITY and the UID, so a
// record with a changed field points to another file. Some bodies are stored in the background, so
// those tests call Stop before they read the results.
struct CacheFixture {
  // Members are destroyed in reverse order, so the directory object outlives the engine that
  // writes into it.
  ostrel::testing::TempDir cache{"ostrel-cache"};
  std::unique_ptr<Fixture> f;
  int64_t acc = 0;
  // The tests that take the default server never sign in, so its address is not dialled. A test
  // that needs a live server passes its own, and uses tune to alter the Timings.
  explicit CacheFixture(const std::function<void(Timings&)>& tune = {}, store::Server imap = {"127.0.0.1", 1, "none"}) {
    Options o;
    o.CacheDir = cache.path().string();
    o.SyncInterval = 10h;
    o.Credentials = [](const store::Account&) -> base::Result<Credentials> { return Credentials{"secret", "", {}}; };
    f = std::make_unique<Fixture>(o, tune);
    acc = f->addAccount("ana@example.com", imap, "", "ana");
  }
  Engine& e() { return *f->e; }
  store::Store& st() { return *f->st; }
};

// The mask drops the file type bits: a regular file's 0100600 becomes 0600. If stat fails, the
// zeroed struct gives 0, so the caller's comparison fails as well.
mode_t modeOf(const fs::path& p) {
  struct stat s {};
  EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
  return s.st_mode & 0777;
}

// Puts a file in place without going through the engine, so the store learns nothing of it. Binary
// mode keeps the CRLF line ends as given.
void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, so comparing it with a mail fails instead of passing
// unnoticed.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Cache, LayoutPermissionsAndTheStoredBody) {
  CacheFixture c;
  auto inbox = storeFolder(c.st(), c.acc, "INBOX", "inbox", 7);
  auto m = storeMessage(c.st(), inbox, 5, "a@x");
  const std::string raw = rawMail("a@x", "first line of the body");
  // One call does two things checked below: it writes the file, and it stores the parsed body, the
  // snippet and the BodyFetched mark.
  c.e().cacheRaw(raw, m);

  fs::path acct = c.cache.path() / std::to_string(c.acc);
  // UIDVALIDITY 7 is the last directory and UID 5 names the file, so a folder whose UIDs are
  // renumbered gets a new directory.
  fs::path file = acct / std::to_string(inbox.ID) / "7" / "5.eml";
  EXPECT_EQ(c.e().rawPath(m), file);
  EXPECT_EQ(readFile(file), raw);  // byte for byte, CRLF kept
  EXPECT_EQ(modeOf(file), 0600u);
  for (const fs::path& d : {acct, acct / std::to_string(inbox.ID), file.parent_path()}) EXPECT_EQ(modeOf(d), 0700u);
  // Nothing but the file: the temporary one was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  auto body = c.st().Body(m.ID);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_NE(body->Text.find("first line of the body"), std::string::npos);
  auto back = c.st().Message(m.ID);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->BodyFetched);
  EXPECT_EQ(back->Snippet, "first line of the body");

  // Written again: the new bytes replace the file whole, nothing else left.
  const std::string again = rawMail("a@x", "another body");
  EXPECT_TRUE(c.e().writeCache(again, m));
  EXPECT_EQ(readFile(file), again);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  // A record that is no longer current writes nothing.
  auto stale = m;
  // The folder row still says 7, so this record with 8 no longer matches it, and its path would
  // end in 8/5.eml.
  stale.UIDValidity = 8;
  c.e().cacheRaw(raw, stale);
  EXPECT_FALSE(fs::exists(c.e().rawPath(stale)));

  c.e().removeCached({m});
  EXPECT_FALSE(c.e().isCached(m));
  // Removes the folder's whole tree, including the UIDVALIDITY level, but leaves the account
  // directory for its other folders.
  c.e().removeFolderCache(c.acc, inbox.ID);
  EXPECT_FALSE(fs::exists(acct / std::to_string(inbox.ID)));
  EXPECT_TRUE(fs::exists(acct));
}

// Each case puts a file at the older path and then asks for it. The file is accepted only if the
// Message-ID in its header equals the stored one. An empty ID on either side counts as no match,
// because nothing then shows that the file belongs to this message.
TEST(Cache, OlderLayoutIsMovedOnlyForTheSameMessage) {
  struct Case {
    const char* name;
    std::string stored, inFile;
    bool hit;
  } cases[] = {
      {"same Message-ID", "a@x", "a@x", true},
      {"another Message-ID", "a@x", "b@x", false},
      {"no stored Message-ID", "", "a@x", false},
      {"file without Message-ID", "a@x", "", false},
  };
  CacheFixture c;
  auto inbox = storeFolder(c.st(), c.acc, "INBOX", "inbox", 7);
  uint32_t uid = 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new UID for each case gives it its own paths, so no case sees a file left by the one
    // before.
    auto m = storeMessage(c.st(), inbox, uid++, k.stored);
    const std::string raw = rawMail(k.inFile);
    writeFile(c.e().legacyPath(m), raw);
    // isCached is true for the mismatched files too; it is cached that reads the header, then
    // moves or deletes the file. A true answer therefore doesn't promise that cached returns
    // bytes.
    EXPECT_TRUE(c.e().isCached(m));
    auto got = c.e().cached(m);
    EXPECT_EQ(got.has_value(), k.hit);
    EXPECT_FALSE(fs::exists(c.e().legacyPath(m)));  // moved or deleted
    EXPECT_EQ(fs::exists(c.e().rawPath(m)), k.hit);
    if (k.hit) {
      EXPECT_EQ(*got, raw);
      EXPECT_EQ(modeOf(c.e().rawPath(m).parent_path()), 0700u);
    }
  }
  // The value may be folded onto the next line and followed by a comment; the ID comes back
  // without its angle brackets. The second check shows that the search ends at the blank line, so
  // a Message-ID quoted in a body is ignored.
  EXPECT_EQ(headerMessageID("Subject: x\r\nMessage-Id:\r\n <m@h> (folded)\r\n\r\nbody"), "m@h");
  EXPECT_EQ(headerMessageID("Subject: x\r\n\r\nMessage-ID: <body@h>\r\n"), "");
}

TEST(Cache, AStagedWriteNeverPutsBackAFileAJobTookAway) {
  // The stage writes beside the worker; a job deletes or moves the message
  // between the hand and the write.
  struct Case {
    const char* name;
    // The job runs inline between stageCache and writeStaged, which fixes the order without
    // threads. It gets the staged message and a message in another folder, which serves as the
    // target of the move or as an unrelated deletion.
    std::function<void(Engine&, const store::Message& m, const store::Message& elsewhere)> job;
    bool written;
  } cases[] = {
      {"nothing changed", [](Engine&, const store::Message&, const store::Message&) {}, true},
      {"deleted", [](Engine& e, const store::Message& m, const store::Message&) { e.removeCached({m}); }, false},
      {"moved", [](Engine& e, const store::Message& m, const store::Message& to) { e.moveCached(m, to); }, false},
      {"folder emptied",
       [](Engine& e, const store::Message& m, const store::Message&) { e.removeFolderCache(m.AccountID, m.FolderID); },
       false},
      {"another message deleted",
       [](Engine& e, const store::Message&, const store::Message& to) { e.removeCached({to}); }, true},
  };
  CacheFixture c;
  auto inbox = storeFolder(c.st(), c.acc, "INBOX", "inbox", 7);
  auto archive = storeFolder(c.st(), c.acc, "Archive", "archive", 9);
  uint32_t uid = 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto m = storeMessage(c.st(), inbox, uid, "s" + std::to_string(uid) + "@x");
    auto to = storeMessage(c.st(), archive, uid, "t" + std::to_string(uid) + "@x");
    ++uid;
    const std::string raw = rawMail(m.MessageID);
    c.e().stageCache(m);
    k.job(c.e(), m, to);
    // Staging must come before the job, since a removal is remembered only against a staged
    // message. Here a cancelled write returns false and leaves no file.
    EXPECT_EQ(c.e().writeStaged(raw, m), k.written);
    EXPECT_EQ(fs::exists(c.e().rawPath(m)), k.written);
    // Holds for the move too: no file existed yet when it ran, and the late write must not create
    // one at either end.
    EXPECT_FALSE(fs::exists(c.e().rawPath(to)));
    // The cancel ends with its staging: the next one writes.
    c.e().stageCache(m);
    EXPECT_TRUE(c.e().writeStaged(raw, m));
    EXPECT_EQ(readFile(c.e().rawPath(m)), raw);
  }
  // A staging ended without a write leaves nothing a later change cancels.
  auto m = storeMessage(c.st(), inbox, 100, "u@x");
  c.e().stageCache(m);
  c.e().unstage(m);
  c.e().removeCached({m});
  c.e().stageCache(m);
  EXPECT_TRUE(c.e().writeStaged(rawMail("u@x"), m));
  EXPECT_TRUE(fs::exists(c.e().rawPath(m)));
}

// Raw looks for the message's own file, then for a cached copy with the same Message-ID in another
// folder, and only then turns to the worker.
TEST(Cache, RawServesCachedFilesAndLinksCopiesWithoutAWorker) {
  // The engine never started: a download would fail with "not running".
  CacheFixture c;
  auto inbox = storeFolder(c.st(), c.acc, "INBOX", "inbox", 7);
  auto archive = storeFolder(c.st(), c.acc, "Archive", "archive", 9);
  const std::string raw = rawMail("same@x", "the shared body");

  // The archive copy is cached and its body stored.
  auto kept = storeMessage(c.st(), archive, 3, "same@x");
  c.e().cacheRaw(raw, kept);
  auto copy = storeMessage(c.st(), inbox, 40, "same@x");
  // Guards the last checks: if the body were already marked as fetched, they would prove nothing
  // about the sharing.
  ASSERT_FALSE(copy.BodyFetched);
  auto got = c.e().Raw(copy);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, raw);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(c.e().rawPath(kept).c_str(), &a), 0);
  ASSERT_EQ(::stat(c.e().rawPath(copy).c_str(), &b), 0);
  // The same inode with two links proves a hard link: both paths share one set of bytes on disk. A
  // byte copy would pass the content check but fail here.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_nlink, 2u);

  // A file in the current layout whose body was never stored.
  auto alone = storeMessage(c.st(), inbox, 41, "alone@x");
  writeFile(c.e().rawPath(alone), rawMail("alone@x", "only here"));
  auto parsed = c.e().Parsed(alone);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->MessageID, "alone@x");

  // Not cached anywhere: the account has no worker.
  auto missing = storeMessage(c.st(), inbox, 42, "missing@x");
  auto none = c.e().Raw(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), base::Sprintf("account %d is not running", c.acc));

  c.e().Stop();  // waits for the bodies stored in the background
  auto linked = c.st().Message(copy.ID);
  ASSERT_TRUE(linked);
  EXPECT_TRUE(linked->BodyFetched);  // shared from the archive copy
  // Nothing but the Parsed call above could have stored this body, as the file was written around
  // the engine.
  auto body = c.st().Body(alone.ID);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_NE(body->Text.find("only here"), std::string::npos);
}

TEST(CacheDovecot, DownloadsOnTheWorkerAndWritesOnlyCurrentMessages) {
  std::string err;
  auto d = imap::testing::Dovecot::Start("", &err);
  ASSERT_TRUE(d) << err;
  CacheFixture c(
      [&](Timings& t) {
        t.RootCAsPEM = d->CA();
        // Only the downloads of this test reach the server.
        t.OnWorker = [](Worker& w) {
          w.syncAll = [](Conn&, bool) { return base::Status(); };
          w.syncRole = [](Conn&, std::string_view) { return base::Status(); };
          w.bodyStep = w.offlineStep = [](Conn&) { return base::Result<bool>(false); };
        };
      },
      {"127.0.0.1", d->Port(), "none"});

  auto other = Login({"127.0.0.1", d->Port(), "none"}, "ana", Credentials{"secret", "", {}});
  ASSERT_TRUE(other) << other.error().Text();
  const std::string one = rawMail("one@x", "downloaded body"), two = rawMail("two@x", "moved away");
  // The two mails go into a new mailbox in this order, so the server gives them UIDs 1 and 2,
  // which the stored records below rely on.
  ASSERT_EQ(appendAll(**other, "INBOX", {one, two}), "");
  auto sel = (*other)->Select("INBOX")->Wait();
  ASSERT_TRUE(sel);
  (void)(*other)->Logout()->Wait();

  // Takes the UIDVALIDITY the server reported; with another value, Raw would answer
  // errMessageGone, as the stale record below shows.
  auto inbox = storeFolder(c.st(), c.acc, "INBOX", "inbox", sel->UIDValidity);
  auto m1 = storeMessage(c.st(), inbox, 1, "one@x");
  auto m2 = storeMessage(c.st(), inbox, 2, "two@x");
  c.e().AddAccount(c.f->stored(c.acc));
  c.f->waitState(c.acc, StateIdle);

  auto got = c.e().Raw(m1);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, one);

  // Gone: a UID the server does not have, and a record of an older UIDVALIDITY.
  auto ghost = storeMessage(c.st(), inbox, 77, "ghost@x");
  auto stale = m1;
  stale.UIDValidity = sel->UIDValidity + 1;
  for (const auto& m : {ghost, stale}) {
    auto r = c.e().Raw(m);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), errMessageGone)) << r.error().Text();
  }

  // Moved away locally before its download ended: the bytes, nothing written.
  ASSERT_TRUE(c.st().DeleteMessages({m2.ID}));
  auto moved = c.e().Raw(m2);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, two);

  // Must come before the file and body are read, because Raw can return the bytes before they are
  // written.
  c.e().Stop();
  EXPECT_EQ(readFile(c.e().rawPath(m1)), one);
  auto body = c.st().Body(m1.ID);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_NE(body->Text.find("downloaded body"), std::string::npos);
  EXPECT_FALSE(c.e().isCached(m2));
  EXPECT_FALSE(fs::exists(c.e().folderDir(c.acc, inbox.ID) / std::to_string(sel->UIDValidity) / "2.eml"));
}

}  // namespace
}  // namespace ostrel::engine
