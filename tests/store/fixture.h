// Shared helpers of the store tests: temporary folders, stores on a file or
// in memory, and small builders for accounts, folders and messages.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/store.h"
#include "temp_dir.h"

namespace ostrel::store::testing {

// Names the shared temporary folder for these tests, so a test can declare one without arguments.
class TempDir : public ostrel::testing::TempDir {
 public:
  TempDir() : ostrel::testing::TempDir("ostrel-store") {}
};

// Records a failure and returns null when the store cannot be opened. The failure does not stop
// the test, so callers must check the pointer before using it.
inline std::unique_ptr<Store> mustOpen(const std::string& path) {
  auto s = Store::Open(path);
  if (!s) {
    ADD_FAILURE() << "open " << path << ": " << s.error().Text();
    return nullptr;
  }
  return std::move(*s);
}

inline store::Account account(std::string email = "me@example.com") {
  store::Account a;
  a.Name = "Trabajo";
  a.Email = std::move(email);
  a.IMAP = {"imap.example.com", 993, "tls"};
  a.SMTP = {"smtp.example.com", 587, "starttls"};
  return a;
}

inline int64_t addAccount(Store& s, std::string email = "me@example.com") {
  auto id = s.SaveAccount(account(std::move(email)));
  // The text after << is evaluated only when the check fails, so error() is not asked of a good
  // result.
  EXPECT_TRUE(id) << id.error().Text();
  return id ? *id : 0;
}

// One folder to create: its full path, with "/" between levels, and its role.
struct FolderSpec {
  std::string path;
  std::string role;
};

// Replaces the account's folders with these and returns them by path.
inline std::map<std::string, store::Folder> setFolders(Store& s, int64_t accountID,
                                                       const std::vector<FolderSpec>& specs) {
  std::vector<store::Folder> list;
  for (const auto& sp : specs) {
    store::Folder f;
    f.Path = sp.path;
    // The name is the last part of the path: "Work/2026" gives "2026", and "INBOX", having no
    // slash, is kept whole.
    f.Name = sp.path.substr(sp.path.rfind('/') == std::string::npos ? 0 : sp.path.rfind('/') + 1);
    f.Delimiter = "/";
    f.Role = sp.role;
    list.push_back(f);
  }
  auto got = s.SyncFolders(accountID, list);
  EXPECT_TRUE(got) << got.error().Text();
  std::map<std::string, store::Folder> out;
  if (got) {
    // Built from what the store returned and not from the list sent, because callers need the IDs.
    // After a failed sync the map is empty, and f["INBOX"] would then yield a default folder.
    for (auto& f : *got) out[f.Path] = f;
  }
  return out;
}

inline base::Time day(int y, int m, int d, int h = 12) { return base::Time::Date(y, m, d, h, 0, 0, 0, nullptr); }

// Fills in a plausible message. Tests vary the folder, UID and Message-ID, and the fixed default
// date keeps results the same from run to run.
inline store::Message message(int64_t accountID, int64_t folderID, uint32_t uid, std::string messageID,
                              std::string subject = "Hola", base::Time date = day(2026, 3, 1)) {
  store::Message m;
  m.AccountID = accountID;
  m.FolderID = folderID;
  m.UID = uid;
  m.MessageID = std::move(messageID);
  m.Subject = std::move(subject);
  m.From = {"Ana", "ana@example.org"};
  m.To = {{"", "me@example.com"}};
  m.Date = date;
  m.Size = 1000;
  m.Snippet = "vista previa";
  return m;
}

// The batch is passed by reference because AddMessages writes the new row IDs into it. A failed
// ASSERT here leaves only this helper, and the calling test goes on.
inline void mustAdd(Store& s, std::vector<store::Message>& batch) {
  auto st = s.AddMessages(batch);
  ASSERT_TRUE(st) << st.error().Text();
}

// Takes the message by value, so the caller's copy gets no ID and can be changed and added again,
// for example in another folder.
inline int64_t addOne(Store& s, store::Message m) {
  std::vector<store::Message> b{std::move(m)};
  auto st = s.AddMessages(b);
  EXPECT_TRUE(st) << st.error().Text();
  return b[0].ID;
}

// Both kinds of store the tests run on.
inline std::vector<std::string> kinds() { return {"file", "memory"}; }

// Base of the store tests: the parameter picks the kind of store, and each test gets its own empty
// one.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    path_ = GetParam() == "memory" ? std::string(":memory:") : dir_.file("mail.db");
    store_ = mustOpen(path_);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so s() can dereference the
    // pointer there.
    ASSERT_TRUE(store_);
  }
  Store& s() { return *store_; }
  // Declared before store_ so that it is destroyed after it: the store closes its files before the
  // folder goes.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

}  // namespace ostrel::store::testing

#include "store/sqlite.h"
#include "store/uri.h"

namespace ostrel::store::testing {

// A separate connection on a database file, for looking at what the store
// wrote (and for writing what an older version would have left).
inline std::unique_ptr<sql::Conn> rawConn(const std::string& path) {
  // Both settings belong to the connection, not to the file, so they must be given here again. The
  // timeout lets a query wait up to ten seconds while the store holds a lock.
  auto c = sql::Conn::open(fileURI(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           {"PRAGMA busy_timeout = 10000", "PRAGMA foreign_keys = ON"});
  if (!c) {
    ADD_FAILURE() << c.error().Text();
    return nullptr;
  }
  return std::move(*c);
}

// Returns the first column of the first row. A failed query or an empty result records a failure
// and gives -1.
inline int64_t scalar(sql::Conn& c, const std::string& q) {
  auto st = c.query(q);
  if (!st) {
    ADD_FAILURE() << q << ": " << st.error().Text();
    return -1;
  }
  auto row = st->step();
  // Two separate checks: the step itself may fail, or it may succeed and find no row.
  if (!row || !*row) {
    ADD_FAILURE() << q << ": no row";
    return -1;
  }
  return st->i64(0);
}

// Like scalar, for text. An empty string is also what a failure returns, so only the recorded
// failure tells the two apart.
inline std::string text(sql::Conn& c, const std::string& q) {
  auto st = c.query(q);
  if (!st) {
    ADD_FAILURE() << q << ": " << st.error().Text();
    return {};
  }
  auto row = st->step();
  if (!row || !*row) {
    ADD_FAILURE() << q << ": no row";
    return {};
  }
  return st->text(0);
}

}  // namespace ostrel::store::testing
