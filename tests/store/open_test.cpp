/*
 * Exercises opening a store: a new file, an old one, one that must be refused, and one on a full
 * or read-only disk. Most tests follow one path: prepare a file, open it through the store, then
 * look at it through a raw connection that bypasses the store. Later tests turn to threads, namely
 * readers beside a writer, a cancelled statement, and closing while calls are still running.
 * Blocks inside the tests matter, since they end one connection before the next step touches the
 * file.
 */
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/log.h"
#include "store/fixture.h"
#include "store/migrate.h"
#include "store/sqlite.h"
#include "store/uri.h"

namespace ostrel::store::testing {
namespace {

using namespace std::chrono_literals;

// Reads the recorded versions without going through the store, so the look itself migrates
// nothing. A failed read marks the test as failed and gives an empty list, so the caller's
// comparison still runs.
std::vector<int64_t> versions(const std::string& path) {
  auto c = rawConn(path);
  auto v = appliedVersions(*c);
  EXPECT_TRUE(v);
  return v ? *v : std::vector<int64_t>{};
}

// Tables, indexes and triggers are all rows of sqlite_master, so one set of names is enough to
// look up any of them.
std::set<std::string> schemaNames(sql::Conn& c) {
  std::set<std::string> out;
  auto st = c.query("SELECT name FROM sqlite_master");
  EXPECT_TRUE(st);
  (void)st->each([&](sql::Stmt& r) { out.insert(r.text(0)); });
  return out;
}

TEST(Open, NewFileGetsTheWholeSchemaAndReopensUnchanged) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  ASSERT_TRUE(mustOpen(path));
  std::vector<int64_t> all;
  // The same upper bound appears in the LatestVersion check below and in the migrations test; a
  // new migration has to raise all of them.
  for (int64_t v = 1; v <= 30; ++v) all.push_back(v);
  EXPECT_EQ(versions(path), all);
  EXPECT_EQ(LatestVersion(), 30);

  auto c = rawConn(path);
  auto names = schemaNames(*c);
  for (const char* want :
       {"accounts", "signatures", "identities", "templates", "folders", "messages", "bodies", "attachments",
        "messages_fts", "contacts", "filters", "tags", "message_tags", "remote_allowed", "outbox", "settings",
        "summaries", "invitation_replies", "fts_reindex", "embeddings", "pending_flags", "message_refs",
        "folder_counts", "unread_ids", "unread_totals", "filter_patterns", "filter_unread",
        // indexes
        "messages_thread", "messages_folder_date", "messages_date",
        "messages_unfetched", "messages_account_date", "messages_unseen", "messages_reply_to",
        "message_refs_lookup", "messages_embedding_order", "messages_copy_identity", "messages_sender_date",
        "embeddings_space_identity", "message_tags_tag", "messages_message_id", "messages_account_subject_date",
        "contacts_rank",
        // triggers
        "messages_fts_delete", "messages_keep_body", "bodies_reindex_moved", "messages_remove_embedding",
        "bodies_move_shared", "messages_count_delete",
        "messages_count_delete_unread", "messages_count_update", "folders_count_role"}) {
    EXPECT_TRUE(names.count(want)) << want;
  }
  // WAL mode is kept in the database file itself, which is why a separate connection can see it.
  EXPECT_EQ(text(*c, "PRAGMA journal_mode"), "wal");
  // A column has no row of its own in sqlite_master, so it is looked up in the table's
  // description.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM pragma_table_info('folders') WHERE name = 'server_unseen'"), 1);
  // The sum stands for all the time stamps together: if the second open recorded a version again
  // at another time, it would differ.
  int64_t appliedAt = scalar(*c, "SELECT sum(applied_at) FROM store_migrations");
  // Lets go of the raw connection, so the store reopens a file that nobody else holds.
  c.reset();

  ASSERT_TRUE(mustOpen(path));
  EXPECT_EQ(versions(path), all);
  c = rawConn(path);
  EXPECT_EQ(scalar(*c, "SELECT sum(applied_at) FROM store_migrations"), appliedAt);
}

// Users and tools run SQLite's own check on the file; a sound store must
// pass it, full-text index included.
TEST(Open, AFilledStorePassesTheIntegrityChecks) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    auto s = mustOpen(path);
    ASSERT_TRUE(s);
    int64_t acct = addAccount(*s);
    auto f = setFolders(*s, acct, {{"INBOX", "inbox"}, {"Archive", "archive"}});
    std::vector<store::Message> batch;
    for (uint32_t i = 1; i <= 20; ++i) {
      // Odd numbers go to the inbox and even ones to the archive, so the reply chain crosses
      // folders.
      auto m = message(acct, i % 2 ? f["INBOX"].ID : f["Archive"].ID, i, "<" + std::to_string(i) + "@x>");
      if (i > 1) {
        m.InReplyTo = "<" + std::to_string(i - 1) + "@x>";
        // Each reply names the first message and the one before it. For i = 2 both are <1@x>,
        // which puts a repeated reference into the data as well.
        m.References = {"<1@x>", m.InReplyTo};
      }
      batch.push_back(m);
    }
    // Must come before the calls below, which take message and thread ids out of the batch.
    mustAdd(*s, batch);
    store::Body b;
    b.MessageID = batch[3].ID;
    b.Text = "cuerpo con adjunto";
    b.Parts = {{"2", "informe.pdf", "application/pdf", "", false, 10, ""}};
    ASSERT_TRUE(s->SaveBody(b));
    ASSERT_TRUE(s->SetFlag({batch[0].ID}, "seen", true));
    auto tag = s->SaveTag({0, "Rojo", "#ff0000"});
    ASSERT_TRUE(tag);
    ASSERT_TRUE(s->SetThreadTag(batch[0].ThreadID, *tag, true));
    // The entry carries the account, message id and date of the first message in the batch, so it
    // describes a message the store really holds.
    ASSERT_TRUE(s->SaveEmbeddings("e", {{acct, "<1@x>", "ana@example.org", batch[0].Date.Unix(), false, "ab"}}));
  }
  auto c = rawConn(path);
  // Guards the checks that follow: they would prove little if the reference table had stayed
  // empty.
  ASSERT_GT(scalar(*c, "SELECT count(*) FROM message_refs"), 0);
  // The two checks report success differently. integrity_check answers with a single row "ok",
  // while foreign_key_check gives one row per violation and none when all is well.
  for (std::string check : {"PRAGMA integrity_check", "PRAGMA foreign_key_check"}) {
    std::vector<std::string> rows;
    auto st = c->query(check);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->each([&](sql::Stmt& r) { rows.push_back(r.text(0)); }));
    if (check == "PRAGMA integrity_check") {
      EXPECT_EQ(rows, std::vector<std::string>{"ok"});
    } else {
      // The text after << is evaluated only when the expectation fails, so front() is reached only
      // with a row present.
      EXPECT_TRUE(rows.empty()) << rows.front();
    }
  }
  // This is a command to FTS5, not a row to store. With rank 1 it also compares the index with the
  // content table, and a mismatch makes the statement fail.
  EXPECT_TRUE(c->script("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
}

// Binary mode and a plain copy of the stream buffer keep every byte, so two results are equal only
// if the files are.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a store cannot be opened as is refused before anything is written:
// one a newer program wrote (it may have renamed what this one reads), a
// file or folder marked read-only, a file cut short, one that is not a
// database, and another program's database in either journal mode.
TEST(Open, RefusesWhatItCannotOpenAndChangesNothing) {
  namespace fs = std::filesystem;
  // One way to spoil a store: make changes the file at the given path, and want is the error that
  // Store::Open must then report. It is held by reference, so it has to name an error that
  // outlives the table.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    const base::Error& want;
    bool fresh = false;  // the file replaces the store made first
  };
  // Builds a make step for a valid SQLite file that has none of the store's tables. The old file
  // is removed first, or the new table would merely be added to the store. The journal pointer is
  // kept by the returned function, which is fine for the string literals passed below.
  auto foreign = [](const char* journal) {
    return [journal](const std::string& path) {
      fs::remove(path);
      auto c = rawConn(path);
      ASSERT_TRUE(c->script(std::string("PRAGMA journal_mode = ") + journal +
                            "; CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                            "INSERT INTO notes(body) VALUES('de otro programa')"));
    };
  };
  // The damaged files fail at different depths. Half a file still starts with a good header, 60
  // bytes are less than SQLite's 100-byte header, and 8192 times 'x' has the size of a database
  // but not its signature.
  std::vector<Case> cases = {
      {"newer",
       [](const std::string& path) {
         auto c = rawConn(path);
         // Version 999 is above any this program knows. The renamed column means that a query for
         // subject would fail, so the version has to be noticed before the tables are read.
         ASSERT_TRUE(c->script("INSERT INTO store_migrations(version, applied_at) VALUES(999, 1);"
                               "ALTER TABLE messages RENAME COLUMN subject TO title"));
       },
       ErrNewerStore},
      {"read-only file",
       [](const std::string& path) { fs::permissions(path, fs::perms::owner_read | fs::perms::group_read); },
       ErrReadOnlyStore},
      {"read-only folder",
       [](const std::string& path) {
         // Read and search permission stay, so the file can still be found and read; what is gone
         // is the right to create files beside it, such as a journal.
         fs::permissions(fs::path(path).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       },
       ErrReadOnlyStore},
      {"cut short", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }, ErrDamagedStore},
      {"header only", [](const std::string& path) { fs::resize_file(path, 60); }, ErrDamagedStore},
      {"not a database",
       [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); },
       ErrDamagedStore},
      {"another program's, rollback journal", foreign("DELETE"), ErrDamagedStore},
      {"another program's, WAL", foreign("WAL"), ErrDamagedStore},
  };
  for (const Case& tc : cases) {
    TempDir dir;
    std::string path = dir.file("mail.db");
    {
      // Every case starts from a real store with an account in it. The block ends the store before
      // make works on the file.
      auto s = mustOpen(path);
      ASSERT_TRUE(s);
      addAccount(*s);
    }
    tc.make(path);
    // Taken after make, so the comparison covers only what Store::Open does, not the damage done
    // on purpose.
    std::string before = fileBytes(path);
    // Names in the folder, to notice files left beside the database, such as a -wal or -shm file.
    auto listing = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
      return names;
    };
    const auto files = listing();
    auto s = Store::Open(path);
    ASSERT_FALSE(s) << tc.name;
    EXPECT_TRUE(base::Is(s.error(), tc.want)) << tc.name << ": " << s.error().Text();
    // rfind with position 0 matches only at the start, so the error must begin with the plain
    // sentence and may add detail after it.
    EXPECT_EQ(s.error().Text().rfind(tc.want.Text(), 0), 0u) << tc.name << ": " << s.error().Text();
    EXPECT_EQ(fileBytes(path), before) << tc.name;
    // Removing entries needs write permission on the folder, so the bits taken away by the
    // read-only cases are put back here.
    fs::permissions(dir.path(), fs::perms::owner_all);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    // Only the damaged cases also promise that no file was added or removed; for the others the
    // test compares just the bytes of the database.
    if (tc.want.SameAs(ErrDamagedStore)) {
      EXPECT_EQ(listing(), files) << tc.name;
    }
  }
  EXPECT_EQ(ErrNewerStore.Text(), "the mail store was written by a newer version of Ostrel");
}

// A tmpfs of the test's own: only the administrator may mount one, and the
// test says so instead of passing without it.
class Mount {
 public:
  // Creates the folder and mounts over it. A constructor cannot use the ASSERT macros, so a
  // failure is recorded here and the caller must check ok() before using the folder.
  Mount(const std::string& dir, const std::string& options) : dir_(dir) {
    std::filesystem::create_directories(dir);
    ok_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!ok_) ADD_FAILURE() << "mount a tmpfs on " << dir << ": " << std::strerror(errno) << " (run as root)";
  }
  ~Mount() {
    // Unmounts only what was mounted. MNT_DETACH takes the mount out of the tree at once, even if
    // something on it is still open.
    if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  // Changes the existing mount in place, so its files stay. Linux refuses this while a file there
  // is open for writing, so the store must be closed first.
  bool ReadOnly() { return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string dir_;
  bool ok_ = false;
};

TEST(Open, AFullDiskOrAReadOnlyMountIsSaidAsSuch) {
  TempDir dir;
  {
    // Nearly full: the new store's first pages find no room, and nothing is left of it.
    Mount m(dir.file("full"), "size=64k");
    ASSERT_TRUE(m.ok());
    // 60 KiB of the 64 are used, which leaves 4 KiB. The stream is a temporary, so it is flushed
    // and closed by the end of this statement, before the store looks for room.
    std::ofstream(dir.file("full/filler"), std::ios::binary) << std::string(60 * 1024, 'f');
    auto s = Store::Open(dir.file("full/mail.db"));
    ASSERT_FALSE(s);
    EXPECT_TRUE(base::Is(s.error(), ErrStoreFull)) << s.error().Text();
    // A half-made file left here would be taken for a damaged store at the next open.
    EXPECT_FALSE(std::filesystem::exists(dir.file("full/mail.db")));
  }
  {
    Mount m(dir.file("ro"), "size=4m");
    ASSERT_TRUE(m.ok());
    {
      // Made while the mount is still writable, and gone at the end of the block so that the
      // remount can succeed.
      auto s = mustOpen(dir.file("ro/mail.db"));
      ASSERT_TRUE(s);
    }
    const std::string before = fileBytes(dir.file("ro/mail.db"));
    ASSERT_TRUE(m.ReadOnly()) << std::strerror(errno);
    auto s = Store::Open(dir.file("ro/mail.db"));
    ASSERT_FALSE(s);
    EXPECT_TRUE(base::Is(s.error(), ErrReadOnlyStore)) << s.error().Text();
    EXPECT_EQ(fileBytes(dir.file("ro/mail.db")), before);
  }
}

TEST(Open, MemoryStoresAreSeparateAndCloseOnce) {
  auto a = mustOpen(":memory:");
  auto b = mustOpen(":memory:");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->SetSetting("k", "a"));
  EXPECT_EQ(a->Setting("k", "none"), "a");
  // The same path gives b a store of its own: nothing set through a shows up here.
  EXPECT_EQ(b->Setting("k", "none"), "none");
  // Reads and writes share the one connection: a read right after a write
  // inside the same store sees it.
  auto id = a->SaveAccount(account());
  ASSERT_TRUE(id);
  EXPECT_TRUE(a->Account(*id));
  EXPECT_TRUE(a->Close());
  // Closing a closed store is a success, so a caller need not keep track of whether it has done
  // so.
  EXPECT_TRUE(a->Close());
  // Nothing reopens behind a closed store.
  EXPECT_FALSE(a->SetSetting("k", "b"));
  EXPECT_FALSE(a->Account(*id));
}

TEST(Open, FileURIEncodesEverythingThatCouldAddParameters) {
  // Left as it is, ? would start the parameters, # would end the name and % would start an escape.
  // Encoded, "?mode=ro" remains part of the file name; = needs no change once ? is gone.
  EXPECT_EQ(fileURI("/tmp/a b?mode=ro#x%y;z,w\\v"), "file:%2Ftmp%2Fa%20b%3Fmode=ro%23x%25y%3Bz%2Cw%5Cv");
  EXPECT_EQ(fileURI("Az09-_.~$&+:=@"), "file:Az09-_.~$&+:=@");
  // Encoding works byte by byte, so ñ becomes its two UTF-8 bytes.
  EXPECT_EQ(fileURI("ñ"), "file:%C3%B1");
}

TEST(Open, DataPathsWithURICharactersOpenThatExactFile) {
  // Each name would go wrong in its own way if put into a URI unchanged: "a#b" would be cut to
  // "a", and "100%25" would be read as "100%".
  for (std::string name : {"con espacios", "a#b", "q?mode=ro", "100%25", "cien%", "ñandú", "x;y,z"}) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / name);
    std::string path = (dir.path() / name / "mail.db").string();
    {
      auto s = mustOpen(path);
      ASSERT_TRUE(s) << name;
      ASSERT_TRUE(s->SetSetting("k", name));
      EXPECT_EQ(s->Setting("k", ""), name);  // the readers found the same file
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << name;
    // Nothing was created beside the folder under a cut-off name.
    size_t entries = 0;
    // Counts what lies in the outer folder. Opening a wrong path such as "a" instead of "a#b"
    // would show up as a second entry.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << name;
    auto again = mustOpen(path);
    ASSERT_TRUE(again);
    // Reading the value back after a new open shows that both opens reached the same file.
    EXPECT_EQ(again->Setting("k", ""), name);
  }
}

TEST_P(StoreTest, Settings) {
  EXPECT_EQ(s().Setting("missing", "def"), "def");
  ASSERT_TRUE(s().SetSetting("empty", ""));
  // An empty value that was stored is not a missing one, so the default must not replace it.
  EXPECT_EQ(s().Setting("empty", "def"), "");
  ASSERT_TRUE(s().SetSetting("k", "uno"));
  ASSERT_TRUE(s().SetSetting("k", "dos"));
  EXPECT_EQ(s().Setting("k", ""), "dos");
  // Only the file kind can be looked at from a second connection. One row for 'k' shows that the
  // second write replaced the first.
  if (GetParam() == "file") {
    auto c = rawConn(path_);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM settings WHERE key = 'k'"), 1);
  }
}

TEST(Open, SettingReadFailureGivesDefaultAndIsLogged) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  ASSERT_TRUE(s->SetSetting("k", "v"));
  std::vector<std::string> lines;
  // The default logger is shared by the whole process, and this function refers to the local list,
  // so it must be taken out again before the test ends.
  base::Logger::Default().SetOutput([&](std::string_view l) { lines.emplace_back(l); });
  {
    auto c = rawConn(path);
    // Dropping the table from another connection makes the next read fail inside SQLite while the
    // store itself stays open.
    ASSERT_TRUE(c->script("DROP TABLE settings"));
  }
  EXPECT_EQ(s->Setting("k", "def"), "def");
  // Comes before the checks below because ASSERT_EQ leaves the test on failure.
  base::Logger::Default().SetOutput(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("store: setting \"k\": sqlite: no such table: settings"), std::string::npos) << lines[0];
}

TEST(Open, FailedMigrationKeepsEarlierVersionsAndIsRetried) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    auto c = rawConn(path);
    ASSERT_TRUE(migrateTo(*c, 1));
    // Takes the name version 2 wants, so version 2 fails.
    ASSERT_TRUE(c->script("CREATE INDEX messages_from ON accounts(email)"));
  }
  auto s = Store::Open(path);
  ASSERT_FALSE(s);
  // The message has to name the step that failed as well as SQLite's reason.
  EXPECT_EQ(s.error().Text().rfind("migrate: 00002_messages_from.sql: sqlite: index messages_from already exists", 0),
            0u)
      << s.error().Text();
  // Version 1 stays recorded and the failed step is not, so the next open knows to begin again at
  // version 2.
  EXPECT_EQ(versions(path), std::vector<int64_t>{1});
  {
    auto c = rawConn(path);
    ASSERT_TRUE(c->script("DROP INDEX messages_from"));
  }
  ASSERT_TRUE(mustOpen(path));
  EXPECT_EQ(versions(path).size(), static_cast<size_t>(LatestVersion()));
}

TEST(Open, DatabaseFromBeforeRecordedVersionsTakesVersionOne) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    auto c = rawConn(path);
    auto all = Migrations();
    ASSERT_TRUE(all);
    // Runs the SQL of version 1 directly instead of through migrateTo, so the tables exist but
    // nobody has noted the version.
    ASSERT_TRUE(c->script(all->front().up));
    ASSERT_TRUE(c->script(
        "INSERT INTO accounts(email, imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, "
        "created_at) VALUES('old@example.com', 'h', 993, 'tls', 'h', 465, 'tls', 1)"));
  }
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  auto accounts = s->Accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  // The account written beforehand is still there, so version 1 was accepted as done and its
  // tables were not made anew.
  EXPECT_EQ((*accounts)[0].Email, "old@example.com");
  EXPECT_EQ(versions(path).size(), static_cast<size_t>(LatestVersion()));
}

// A database left at version 8 by an older program: names still encoded,
// a Cc list stored as null.
TEST(Open, IntermediateVersionMigratesForwardDecodingStoredNames) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  {
    auto c = rawConn(path);
    // Stops at version 8 so that the rows below go in as that version kept them and the later
    // steps have names to decode.
    ASSERT_TRUE(migrateTo(*c, 8));
    ASSERT_TRUE(c->script(R"sql(
      INSERT INTO accounts(id, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, created_at)
        VALUES(1, 'me@example.com', 'h', 993, 'tls', 'h', 465, 'tls', 1);
      INSERT INTO folders(id, account_id, path, name, role) VALUES(1, 1, 'INBOX', 'INBOX', 'inbox');
      INSERT INTO contacts(email, name, count) VALUES
        ('jose@example.com', '=?UTF-8?B?Sm9zw6kgUMOpcmV6?=', 3),
        ('Ana@Example.com', '=?utf-8?q?ana@example.com?=', 1),
        ('plain@example.com', 'Plain =? Name', 2);
      INSERT INTO messages(id, account_id, folder_id, uid, message_id, subject, from_name, from_email, to_json, cc_json, date)
        VALUES(10, 1, 1, 1, '<a@x>', 'Hola', '=?ISO-8859-1?Q?Mar=EDa?=', 'maria@example.com',
               '[{"name":"=?UTF-8?Q?Jos=C3=A9?=","email":"jose@example.com"}]', 'null', 100),
              (11, 1, 1, 2, '<b@x>', 'Otro', 'Sin codificar', 'x@example.com', '[]', '[]', 200);
      INSERT INTO messages_fts(rowid, subject, sender, recipients, body, attachments)
        VALUES(10, 'Hola', '=?ISO-8859-1?Q?Mar=EDa?= maria@example.com ', '=?UTF-8?Q?Jos=C3=A9?= jose@example.com ', 'b', ''),
              (11, 'Otro', 'Sin codificar x@example.com ', '', 'b', '');
      INSERT INTO bodies(message_id, reply_to_json, bcc_json)
        VALUES(10, '[{"name":"=?UTF-8?Q?Respuesta?=","email":"r@example.com"}]', '[]');
    )sql"));
  }
  auto s = mustOpen(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(versions(path).size(), static_cast<size_t>(LatestVersion()));
  auto c = rawConn(path);
  EXPECT_EQ(text(*c, "SELECT name FROM contacts WHERE email = 'jose@example.com'"), "José Pérez");
  // The decoded name was just the address again, apart from case, so it is stored as empty.
  EXPECT_EQ(text(*c, "SELECT name FROM contacts WHERE email = 'ana@example.com'"), "");
  // "=?" alone does not make an encoded word; such a name must come through untouched.
  EXPECT_EQ(text(*c, "SELECT name FROM contacts WHERE email = 'plain@example.com'"), "Plain =? Name");

  auto m = s->Message(10);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->From.Name, "María");
  ASSERT_EQ(m->To.size(), 1u);
  EXPECT_EQ(m->To[0].Name, "José");
  // A stored null becomes an empty list, the same form as for a message without Cc.
  EXPECT_EQ(text(*c, "SELECT cc_json FROM messages WHERE id = 10"), "[]");
  // The search index holds its own copy of the names, so it has to be rewritten along with the
  // message rows.
  EXPECT_EQ(text(*c, "SELECT sender FROM messages_fts WHERE rowid = 10"), "María maria@example.com ");
  EXPECT_EQ(text(*c, "SELECT recipients FROM messages_fts WHERE rowid = 10"), "José jose@example.com ");
  EXPECT_EQ(text(*c, "SELECT sender FROM messages_fts WHERE rowid = 11"), "Sin codificar x@example.com ");
  EXPECT_EQ(text(*c, "SELECT reply_to_json FROM bodies WHERE message_id = 10"),
            R"([{"name":"Respuesta","email":"r@example.com"}])");
  // Data of the later versions was built from the rows kept.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM messages WHERE id IN (10, 11)"), 2);
}

TEST(Open, ReadersAreNotBlockedByAWriteInProgress) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  ASSERT_TRUE(s->SetSetting("k", "before"));
  // Another connection holds the write lock with an uncommitted change.
  auto other = rawConn(path);
  // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, and it is held
  // until the COMMIT below.
  ASSERT_TRUE(other->script("BEGIN IMMEDIATE; UPDATE settings SET value = 'after' WHERE key = 'k'"));
  std::vector<std::thread> readers;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        if (s->Setting("k", "") == "before") ++done;
      }
    });
  }
  for (auto& t : readers) t.join();
  // 6 threads with 20 reads each make 120. A read that was blocked, failed or saw the uncommitted
  // value would be missing from the count.
  EXPECT_EQ(done.load(), 120);
  ASSERT_TRUE(other->script("COMMIT"));
  EXPECT_EQ(s->Setting("k", ""), "after");
}

TEST(Open, ConcurrentReadersSeeABatchWholeOrNotAtAll) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  auto s = mustOpen(path);
  int64_t acct = addAccount(*s);
  auto folders = setFolders(*s, acct, {{"INBOX", "inbox"}});
  int64_t inbox = folders["INBOX"].ID;
  constexpr int kBatch = 5000;
  std::vector<store::Message> batch;
  for (int i = 0; i < kBatch; ++i) {
    batch.push_back(message(acct, inbox, static_cast<uint32_t>(i + 1), "<m" + std::to_string(i) + "@x>",
                            "Asunto " + std::to_string(i)));
  }
  std::atomic<bool> writing{true};
  std::atomic<int> partial{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (writing) {
        auto n = s->CountUIDs(inbox);
        ASSERT_TRUE(n);
        // The batch must appear in one transaction, so the only counts allowed are 0 and 5000.
        // Anything between means a reader saw part of it.
        if (*n != 0 && *n != kBatch) ++partial;
        ++reads;
      }
    });
  }
  mustAdd(*s, batch);
  // Ends the readers' loops, and so must come before the joins.
  writing = false;
  for (auto& t : readers) t.join();
  EXPECT_EQ(partial.load(), 0);
  // Without a single read, zero partial results would say nothing.
  EXPECT_GT(reads.load(), 0);
  auto n = s->CountUIDs(inbox);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, kBatch);
}

TEST(Open, ContextInterruptsARunningStatementOnly) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  ASSERT_TRUE(mustOpen(path));
  // The size of 1 matters: the second get below has to hand out the very connection whose
  // statement was interrupted.
  sql::Pool pool(fileURI(path), SQLITE_OPEN_READWRITE, {"PRAGMA query_only = ON"}, 1);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  {
    auto lease = pool.get();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(lease->watch(ctx));
    // SQLite calls the progress handler only while a statement runs: the
    // cancel comes once the query is under way.
    std::atomic<bool> running{false};
    // Called about every 1000 steps of SQLite's virtual machine. Returning 0 lets the statement go
    // on, so the handler only reports that it is running.
    sqlite3_progress_handler(
        (*lease)->handle(), 1000,
        [](void* flag) {
          static_cast<std::atomic<bool>*>(flag)->store(true);
          return 0;
        },
        &running);
    std::thread canceller([&, cancel = cancel] {
      while (!running) std::this_thread::yield();
      cancel();
    });
    // Counting to two thousand million takes far longer than the cancel needs to arrive, so the
    // statement cannot finish first.
    auto st = (*lease)->query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) SELECT count(*) FROM n");
    ASSERT_TRUE(st);
    auto row = st->step();
    canceller.join();
    // The handler points at the local flag and must be gone before the connection returns to the
    // pool. This and the join come before the ASSERT, which may leave the test early.
    sqlite3_progress_handler((*lease)->handle(), 0, nullptr, nullptr);
    ASSERT_FALSE(row);
    EXPECT_TRUE(base::Is(row.error(), base::ErrCanceled)) << row.error().Text();
  }
  // Back in the pool, the connection serves the next caller normally.
  auto lease = pool.get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(scalar(**lease, "SELECT count(*) FROM accounts"), 0);
  // A context that has already ended refuses at once.
  EXPECT_FALSE(lease->watch(ctx));
  // Writes are refused on a query-only connection.
  EXPECT_FALSE((*lease)->script("INSERT INTO settings(key, value) VALUES('a', 'b')"));
}

// Reads and writes keep running on several threads while Close runs: every
// call either completes or fails with ErrClosed, and nothing touches a freed
// connection (the sanitizer builds run this too).
TEST_P(StoreTest, CloseUnderLoadLetsRunningCallsFinish) {
  // Taken out of the fixture so that each thread can own a share; the store object then lives
  // until the last of them is done.
  std::shared_ptr<Store> shared = std::move(store_);
  int64_t acc = addAccount(*shared);
  auto folders = setFolders(*shared, acc, {{"INBOX", "inbox"}});
  int64_t inbox = folders["INBOX"].ID;
  constexpr int kThreads = 6;
  std::latch running(kThreads);
  std::atomic<int> okCalls{0}, wrongErrors{0};
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, s = shared] {
      bool counted = false;
      for (uint32_t i = 1;; ++i) {
        base::Status st;
        // Six threads over three kinds of work: 0 and 3 count, 1 and 4 list accounts, 2 and 5
        // write.
        switch (t % 3) {
          case 0: {
            auto n = s->CountUIDs(inbox);
            if (!n) st = base::Fail(n.error());
            break;
          }
          case 1: {
            auto a = s->Accounts();
            if (!a) st = base::Fail(a.error());
            break;
          }
          default: {
            // Thread number and counter keep uids and message ids apart: thread 2 starts at uid
            // 200001 and thread 5 at 500001.
            std::vector<store::Message> b{message(acc, inbox, t * 100000 + i, "<m" + std::to_string(t) + "." +
                                                                                   std::to_string(i) + "@x>")};
            st = s->AddMessages(b);
            if (st) st = s->SetSetting("k" + std::to_string(t), std::to_string(i));
          }
        }
        if (!st) {
          if (!base::Is(st.error(), ErrClosed)) {
            // Each thread writes only its own slot, so the vector needs no lock.
            wrong[t] = st.error().Text();
            ++wrongErrors;
          }
          // A thread that stops early still has to count down, or the wait below would never end.
          // The flag keeps it from counting twice.
          if (!counted) running.count_down();
          return;
        }
        ++okCalls;
        // Checked after the success was counted, so a thread reports itself running only with
        // three finished calls behind it.
        if (!counted && i >= 3) {
          counted = true;
          running.count_down();
        }
      }
    });
  }
  // Close starts only once all threads are at work. Their loops have no other end than a failed
  // call, so the joins depend on Close making calls fail.
  running.wait();
  EXPECT_TRUE(shared->Close());
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrongErrors.load(), 0) << ::testing::PrintToString(wrong);
  // Three calls from each of 6 threads must have succeeded before Close, which gives at least 18.
  EXPECT_GE(okCalls.load(), kThreads * 3);
  // Closed for good: a later call fails the same way.
  auto n = shared->CountUIDs(inbox);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), ErrClosed)) << n.error().Text();
}

TEST(Open, PoolCloseWaitsForTheLeaseStillHeld) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  ASSERT_TRUE(mustOpen(path));
  // Room for two connections, so a get that is refused while one is held is refused because of the
  // close and not for want of a connection.
  sql::Pool pool(fileURI(path), SQLITE_OPEN_READWRITE, {}, 2);
  auto held = pool.get();
  ASSERT_TRUE(held);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_TRUE(pool.close());
    closed = true;
  });
  // Once close has begun, get refuses instead of lending the second connection.
  for (;;) {
    // Until the closer has started, get may still succeed; that lease ends with the loop round,
    // and the loop tries again.
    auto other = pool.get();
    if (!other) {
      EXPECT_TRUE(base::Is(other.error(), ErrClosed)) << other.error().Text();
      break;
    }
  }
  // The held connection still works and close cannot have returned under it.
  EXPECT_EQ(scalar(**held, "SELECT count(*) FROM accounts"), 0);
  EXPECT_FALSE(closed.load());
  *held = sql::Lease();
  // The empty lease assigned above gave the connection back, which is what lets close return.
  // While it was held, this join would have waited for ever.
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_TRUE(pool.close());
}

// Runs every TEST_P above once for each kind of store; without it they would not run at all.
INSTANTIATE_TEST_SUITE_P(Kinds, StoreTest, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
