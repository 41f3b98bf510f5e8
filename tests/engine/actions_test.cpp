// The user's actions on the store alone: flag changes and their undo, the
// folder dialog's checks, and the failures that must change nothing.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "base/format.h"
#include "engine/fixture.h"
#include "engine/undo.h"
#include "store/store.h"

namespace ostrel::engine {
namespace {

// Two accounts with a few folders and messages, no worker running.
struct Local {
  Fixture f;
  int64_t a = 0, b = 0;
  std::map<std::string, int64_t> folders;  // "a:INBOX" -> id

  // Each folder serves some check: INBOX and Trash have roles, Work/Old is a descendant of Work,
  // Flat has no delimiter, and the [Gmail] pair has no role but belongs to the system. Account b
  // supplies a folder that is valid, only not for a.
  Local() {
    a = f.addAccount("a@example.com");
    b = f.addAccount("b@example.com");
    addFolders(a, "a", {{"INBOX", "inbox", "/"},
                        {"Work", "", "/"},
                        {"Work/Old", "", "/"},
                        {"Trash", "trash", "/"},
                        {"Flat", "", ""},
                        {"[Gmail]", "", "/"},
                        {"[Gmail]/Sent Mail", "", "/"}});
    addFolders(b, "b", {{"INBOX", "inbox", "."}, {"Other", "", "."}});
  }
  struct Row {
    std::string path, role, delimiter;
  };
  // A function of its own because the ASSERT macros return from where they stand, which a
  // constructor does not allow.
  void addFolders(int64_t acc, const std::string& key, const std::vector<Row>& list) {
    std::vector<store::Folder> in;
    for (const auto& row : list) {
      store::Folder fo;
      fo.Path = row.path;
      fo.Role = row.role;
      fo.Delimiter = row.delimiter;
      // The name is the part after the last slash, so "Work/Old" gives "Old" and "Work" stays
      // whole.
      auto cut = row.path.rfind('/');
      fo.Name = cut == std::string::npos ? row.path : row.path.substr(cut + 1);
      in.push_back(fo);
    }
    auto r = f.st->SyncFolders(acc, in);
    ASSERT_TRUE(r) << r.error().Text();
    for (const auto& fo : *r) {
      folders[key + ":" + fo.Path] = fo.ID;
      // The 7 is also the UIDValidity that addMessages gives its messages; change both together.
      ASSERT_TRUE(f.st->SetFolderState(fo.ID, 7, 100, 0, 0));
    }
  }
  // Adds n messages to a folder given by its key, such as "a:INBOX", and returns their ids in
  // order. An unknown key throws from at().
  std::vector<int64_t> addMessages(const std::string& folder, int n, bool seen = false) {
    auto fo = f.st->Folder(folders.at(folder));
    EXPECT_TRUE(fo);
    std::vector<store::Message> ms;
    for (int i = 0; i < n; ++i) {
      store::Message m;
      m.AccountID = fo->AccountID;
      m.FolderID = fo->ID;
      // One counter serves all folders, so UIDs and Message-IDs do not repeat within a Local, even
      // over several calls.
      m.UID = static_cast<uint32_t>(++uid);
      m.UIDValidity = 7;
      m.MessageID = "id-" + std::to_string(uid);
      m.Subject = "s";
      m.Seen = seen;
      ms.push_back(m);
    }
    EXPECT_TRUE(f.st->AddMessages(ms));
    std::vector<int64_t> ids;
    // AddMessages fills in the ID of each message it is given, so the ids are read back from the
    // same vector.
    for (const auto& m : ms) ids.push_back(m.ID);
    return ids;
  }
  int uid = 0;
};

TEST(FlagChanges, UndoTouchesOnlyWhatChanged) {
  Local l;
  auto read = l.addMessages("a:INBOX", 1, true);
  auto unread = l.addMessages("a:INBOX", 2, false);
  std::vector<int64_t> all = {read[0], unread[0], unread[1]};

  // Nothing asked: no undo, no event.
  auto none = l.f.e->SetFlagWithUndo({}, "seen", true);
  // The Result itself succeeds; what it holds is an empty function, which is how the caller learns
  // that there is nothing to undo.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(l.f.eventCount(), 0u);

  auto undo = l.f.e->SetFlagWithUndo(all, "seen", true);
  ASSERT_TRUE(undo) << undo.error().Text();
  ASSERT_TRUE(*undo);
  // One event for the whole call, not one per message.
  EXPECT_EQ(l.f.eventCount(), 1u);
  auto pending = l.f.st->PendingFlags(l.a);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), 3u);  // the server hears of all three
  (*undo)();
  auto msgs = l.f.st->Messages(all);
  ASSERT_TRUE(msgs);
  // The undo turns back the two messages that were unread. The first was seen before the change
  // and stays seen, so a plain "mark all unread" would fail here.
  for (const auto& m : *msgs) EXPECT_EQ(m.Seen, m.ID == read[0]) << m.ID;

  // Already read: no undo, yet rows, an event and the workers woken.
  size_t events = l.f.eventCount();
  auto again = l.f.e->SetFlagWithUndo(read, "seen", true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(l.f.eventCount(), events + 1);

  // The flag is chosen by text, and an unknown one comes back as an error.
  auto bad = l.f.e->SetFlag(all, "bogus", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unknown flag bogus");
}

TEST(FolderManagement, WhichFoldersTheUserManages) {
  struct Case {
    std::string path, role;
    bool manage;
  };
  // A role, the inbox name in any case, and [Gmail] in any case with all below it rule a folder
  // out. "[Gmail]x" and "Inboxes" merely begin like those names, so the user manages them.
  const std::vector<Case> cases = {
      {"Work", "", true},          {"INBOX", "", false},        {"inbox", "", false},
      {"Trash", "trash", false},   {"[Gmail]", "", false},      {"[GMAIL]/Sent Mail", "", false},
      {"[gmail]/x/y", "", false},  {"[Gmail]x", "", true},      {"Inboxes", "", true},
  };
  for (const auto& c : cases) {
    store::Folder fo;
    fo.Path = c.path;
    fo.Role = c.role;
    EXPECT_EQ(Engine::CanManageFolder(fo), c.manage) << c.path;
  }
}

TEST(FolderManagement, BadInputIsRefusedBeforeAnyCommand) {
  Local l;
  // No worker runs: anything that got past the checks would fail with
  // "account ... is not running" instead of the dialog's text.
  auto id = [&](const std::string& k) { return l.folders.at(k); };
  const std::string badName = "Nombre de carpeta no válido";
  const std::string sep = "El nombre no puede contener el separador de carpetas";
  const std::string parent = "La carpeta de destino no es válida";
  const std::string system = "Esta carpeta es del sistema";
  const std::string itself = "No se puede mover una carpeta dentro de sí misma";
  struct Case {
    std::string what;
    std::function<base::Status()> call;
    std::string want;
  };
  // A parent of 0 means the top level. The NUL case passes a length of 3, because a plain literal
  // would end at the NUL and become the valid name "a". The last row is the counterpart of the
  // others: " New " under Work passes each check and fails only for want of a worker, which shows
  // that the rest were stopped earlier.
  std::vector<Case> cases = {
      {"blank", [&] { return l.f.e->CreateFolder(l.a, 0, "   "); }, badName},
      {"CR", [&] { return l.f.e->CreateFolder(l.a, 0, "a\rb"); }, badName},
      {"LF", [&] { return l.f.e->CreateFolder(l.a, 0, "a\nb"); }, badName},
      {"NUL", [&] { return l.f.e->CreateFolder(l.a, 0, std::string("a\0b", 3)); }, badName},
      {"delimiter", [&] { return l.f.e->CreateFolder(l.a, 0, "x/y"); }, sep},
      // The slash is some folder's delimiter, though the parent has none.
      {"delimiter of another folder", [&] { return l.f.e->CreateFolder(l.a, id("a:Flat"), "x/y"); }, sep},
      {"under the inbox", [&] { return l.f.e->CreateFolder(l.a, id("a:INBOX"), "x"); }, parent},
      {"under a role", [&] { return l.f.e->CreateFolder(l.a, id("a:Trash"), "x"); }, parent},
      {"under [Gmail]", [&] { return l.f.e->CreateFolder(l.a, id("a:[Gmail]"), "x"); }, parent},
      {"parent without delimiter", [&] { return l.f.e->CreateFolder(l.a, id("a:Flat"), "x"); }, parent},
      {"parent of another account", [&] { return l.f.e->CreateFolder(l.a, id("b:Other"), "x"); }, parent},
      {"rename the inbox", [&] { return l.f.e->RenameFolder(id("a:INBOX"), 0, "x"); }, system},
      {"rename below [Gmail]", [&] { return l.f.e->RenameFolder(id("a:[Gmail]/Sent Mail"), 0, "x"); }, system},
      {"delete the trash", [&] { return l.f.e->DeleteFolder(id("a:Trash")); }, system},
      {"into itself", [&] { return l.f.e->RenameFolder(id("a:Work"), id("a:Work"), "Work"); }, itself},
      {"into a descendant", [&] { return l.f.e->RenameFolder(id("a:Work"), id("a:Work/Old"), "Work"); }, itself},
      {"empty a plain folder", [&] { return l.f.e->EmptyFolder(id("a:Work")); },
       "Solo se puede vaciar la papelera o el correo no deseado"},
      {"create in a stopped account", [&] { return l.f.e->CreateFolder(l.a, id("a:Work"), " New "); },
       base::Sprintf("account %d is not running", l.a)},
  };
  // The texts are compared whole, so each case must fail for its own reason and not just fail.
  for (const auto& c : cases) {
    auto st = c.call();
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().Text(), c.want) << c.what;
  }
  // The same name under the same parent: nothing to do, so no worker needed.
  EXPECT_TRUE(l.f.e->RenameFolder(id("a:Work/Old"), id("a:Work"), " Old "));
  // The name is trimmed first and then joined to the parent's path with the parent's delimiter.
  auto path = l.f.e->folderPath(l.a, id("a:Work"), "  New  ");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "Work/New");
}

TEST(Deletes, AFailingTrashLookupChangesNothing) {
  Local l;
  auto ids = l.addMessages("a:INBOX", 2);
  // Only the lookup by role meets the broken column: the folder table
  // becomes a view whose role fails to compute for the trash.
  sqlite3* db = nullptr;
  // A second connection to the database file that the store has open; the store meets the new
  // schema on its next query.
  ASSERT_EQ(sqlite3_open((l.f.dir.path() / "mail.db").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // json('{') raises an error when it is evaluated, and CASE evaluates it for the trash row alone.
  // The lookup therefore fails outright instead of finding no row, which would look like an
  // account without a trash folder.
  int rc = sqlite3_exec(db,
                        "ALTER TABLE folders RENAME TO folders_t;"
                        "ALTER TABLE folders_t RENAME COLUMN role TO real_role;"
                        "CREATE VIEW folders AS SELECT f.*, CASE WHEN real_role = 'trash' THEN json('{') "
                        "ELSE real_role END AS role FROM folders_t f;",
                        nullptr, nullptr, &err);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_close(db);

  auto r = l.f.e->Delete(ids);
  ASSERT_FALSE(r);
  // "JSON" comes from SQLite's own message, so finding it proves that the error reached the caller
  // and that nothing else failed first.
  EXPECT_NE(r.error().Text().find("JSON"), std::string::npos) << r.error().Text();
  // Reading messages by id does not need the role, so it still works on the altered schema.
  auto still = l.f.st->Messages(ids);
  ASSERT_TRUE(still) << still.error().Text();
  EXPECT_EQ(still->size(), 2u);
  EXPECT_EQ(l.f.eventCount(), 0u);
}

TEST(Moves, FailuresBeforeTheLocalDeleteChangeNothing) {
  Local l;
  auto ids = l.addMessages("a:INBOX", 2);
  // No junk folder.
  auto junk = l.f.e->MoveToRole(ids, "junk");
  // MoveToRole fails on the missing role before it gets as far as needing a worker.
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().Text(), "the account has no junk folder");
  // No worker for the account.
  auto moved = l.f.e->Move(ids, l.folders.at("a:Work"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Text(), base::Sprintf("account %d is not running", l.a));
  // Into the folder they are in: nothing to do, and nothing deleted.
  auto same = l.f.e->Move(ids, l.folders.at("a:INBOX"));
  // This succeeds with no worker running, so the same-folder case is settled before the worker is
  // looked up.
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_TRUE(Undo::Empty(*same));
  // One look covers all three calls above: none of them may have removed a row or sent an event.
  auto still = l.f.st->Messages(ids);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->size(), 2u);
  EXPECT_EQ(l.f.eventCount(), 0u);
  // Appending to a role the account lacks.
  auto app = l.f.e->Append(l.a, "sent", "x", {});
  // Account a does have "[Gmail]/Sent Mail", but its role is empty, and the lookup goes by role
  // and not by name.
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Text(), "the account has no sent folder");
}

}  // namespace
}  // namespace ostrel::engine
