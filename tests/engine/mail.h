// Stored folders and messages for the engine tests, and messages appended to
// a Dovecot mailbox over a second connection.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/conn.h"
#include "imap/client.h"
#include "store/store.h"

namespace ostrel::engine::testing {

// Adds (or keeps) the folder and gives it a synchronised UIDVALIDITY.
inline store::Folder storeFolder(store::Store& st, int64_t accountID, const std::string& path,
                                 const std::string& role = "", uint32_t validity = 7) {
  auto all = st.Folders(accountID);
  EXPECT_TRUE(all);
  std::vector<store::Folder> want = all ? *all : std::vector<store::Folder>{};
  store::Folder f;
  f.Path = path;
  f.Name = path;
  f.Role = role;
  want.push_back(f);
  auto got = st.SyncFolders(accountID, want);
  EXPECT_TRUE(got);
  for (const auto& g : got ? *got : std::vector<store::Folder>{}) {
    if (g.Path != path) continue;
    EXPECT_TRUE(st.SetFolderState(g.ID, validity, 0, 0, 0));
    auto back = st.Folder(g.ID);
    EXPECT_TRUE(back);
    return back ? *back : g;
  }
  ADD_FAILURE() << "no folder " << path;
  return f;
}

inline store::Message storeMessage(store::Store& st, const store::Folder& f, uint32_t uid,
                                   const std::string& messageID, base::Time date = base::Time::Unix(1700000000)) {
  store::Message m;
  m.AccountID = f.AccountID;
  m.FolderID = f.ID;
  m.UID = uid;
  m.UIDValidity = f.UIDValidity;
  m.MessageID = messageID;
  m.Subject = "subject " + std::to_string(uid);
  m.From = {"Ana", "ana@example.com"};
  m.Date = date;
  std::vector<store::Message> batch{m};
  auto st2 = st.AddMessages(batch);
  EXPECT_TRUE(st2) << (st2 ? "" : st2.error().Text());
  auto back = st.Message(batch[0].ID);
  EXPECT_TRUE(back);
  return back ? *back : batch[0];
}

// A message of the given Message-ID with a plain-text body.
inline std::string rawMail(const std::string& messageID, const std::string& text = "hello there") {
  std::string id = messageID.empty() ? "" : "Message-ID: <" + messageID + ">\r\n";
  return "From: Ana <ana@example.com>\r\nTo: bob@example.com\r\nSubject: hi\r\n" + id +
         "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\n" + text + "\r\n";
}

// Appends each message to the mailbox; returns the client's failure text.
inline std::string appendAll(imap::Client& c, const std::string& mailbox, const std::vector<std::string>& msgs,
                             const std::vector<std::string>& flags = {}) {
  for (const auto& m : msgs) {
    imap::AppendOptions o;
    o.Flags = flags;
    auto a = c.Append(mailbox, static_cast<int64_t>(m.size()), &o);
    if (auto st = a->Write(m); !st) return st.error().Text();
    if (auto st = a->Close(); !st) return st.error().Text();
    if (auto r = a->Wait(); !r) return r.error().Text();
  }
  return "";
}

}  // namespace ostrel::engine::testing
