// A Mail over a temporary store on a file and an engine that is never
// started: loads read what the test stored, and messages the engine reads
// come from its message cache, where the test puts them.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/data/mail.h"
#include "base/strings.h"
#include "engine/engine.h"
#include "store/fixture.h"
#include "store/store.h"
#include "temp_dir.h"

namespace ostrel::data::testing {

// Base is the gtest fixture below it (the assistant tool doubles, say).
template <class Base = ::testing::Test>
class MailTestOn : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    auto s = store::Store::Open(db());
    ASSERT_TRUE(s) << s.error().Text();
    mail.Store = std::move(*s);
    engine::Options o;
    o.Store = mail.Store;
    o.CacheDir = dir.file("cache");
    o.EmbeddingRuntime = runtime;
    o.Credentials = [](const store::Account&) -> base::Result<engine::Credentials> { return engine::Credentials{}; };
    mail.Engine = engine::Engine::New(std::move(o));
  }
  void TearDown() override {
    if (mail.Engine) mail.Engine->Stop();
    Base::TearDown();
  }

  std::string db() const { return dir.file("mail.db"); }

  // An account with a display name and an inbox; returns the account.
  store::Account account(const std::string& email, const std::string& displayName = "") {
    store::Account a = store::testing::account(email);
    a.DisplayName = displayName;
    auto id = mail.Store->SaveAccount(a);
    EXPECT_TRUE(id) << id.error().Text();
    a.ID = id ? *id : 0;
    auto folders = store::testing::setFolders(*mail.Store, a.ID, {{"INBOX", "inbox"}});
    inboxes[a.ID] = folders["INBOX"];
    EXPECT_TRUE(mail.Store->SetFolderState(inboxes[a.ID].ID, 7, 0, 0, 0));
    inboxes[a.ID].UIDValidity = 7;
    return a;
  }

  // Stores a row in the account's inbox; with raw, also puts the message
  // (written with CRLF line ends) into the message cache.
  store::Message put(int64_t accountID, store::Message m, const std::string& raw = "") {
    const store::Folder& f = inboxes[accountID];
    m.AccountID = accountID;
    m.FolderID = f.ID;
    m.UID = ++uid;
    m.UIDValidity = f.UIDValidity;
    if (m.MessageID.empty()) m.MessageID = "m" + std::to_string(uid) + "@ejemplo.es";
    std::vector<store::Message> batch{m};
    auto st = mail.Store->AddMessages(batch);
    EXPECT_TRUE(st) << st.error().Text();
    m.ID = batch[0].ID;
    m.ThreadID = batch[0].ThreadID;
    if (!raw.empty()) {
      auto path = mail.Engine->rawPath(m);
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << base::ReplaceAll(raw, "\n", "\r\n");
    }
    return m;
  }

  // Drops a table behind the store's back, so that its next read of it fails.
  void breakTable(const std::string& table) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &c), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(c, ("DROP TABLE " + table).c_str(), nullptr, nullptr, &err);
    std::string text = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(c);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  ostrel::testing::TempDir dir{"ostrel-data"};
  std::shared_ptr<embed::Runtime> runtime;  // set before SetUp, for meaning search
  Mail mail;
  std::map<int64_t, store::Folder> inboxes;
  uint32_t uid = 0;
};

using MailTest = MailTestOn<>;

}  // namespace ostrel::data::testing
