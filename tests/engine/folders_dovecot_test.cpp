// Drafts, appends, attachments and folder management against a private
// Dovecot: the server answers first, the store follows.
#include <gtest/gtest.h>

#include "engine/actions.h"
#include "engine/actions_fixture.h"

namespace ostrel::engine {
namespace {

using testing::OnServer;

std::string draft(const std::string& id) {
  return "From: ana@example.com\r\nTo: b@example.com\r\nSubject: draft\r\nMessage-ID: <" + id +
         ">\r\n\r\nunfinished\r\n";
}

std::set<std::string> messageIDs(const std::map<uint32_t, std::string>& m) {
  std::set<std::string> out;
  for (const auto& [uid, id] : m) out.insert(id);
  return out;
}

TEST(DovecotDrafts, ReplacingKeepsOneVersion) {
  OnServer o("", {"Drafts"});
  ASSERT_TRUE(o.f);
  o.start();

  // The first save: one APPEND, nothing removed, the copy stored at once.
  size_t mark = o.relay->mark();
  auto st = o.f->e->ReplaceDraft(o.id, draft("d1@test"), 0);
  ASSERT_TRUE(st) << st.error().Text();
  auto appends = o.relay->since(mark, "APPEND");
  ASSERT_EQ(appends.size(), 1u);
  EXPECT_TRUE(appends[0].starts_with("APPEND \"Drafts\" (\\Draft \\Seen) ")) << appends[0];
  EXPECT_TRUE(o.relay->since(mark, "UID ").size() == o.relay->since(mark, "UID FETCH").size() +
                                                         o.relay->since(mark, "UID SEARCH").size());
  auto stored = o.stored("Drafts");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].Draft && stored[0].Seen);

  // The next save replaces it.
  mark = o.relay->mark();
  st = o.f->e->ReplaceDraft(o.id, draft("d2@test"), stored[0].ID);
  ASSERT_TRUE(st) << st.error().Text();
  o.relay->waitFor(mark, "UID EXPUNGE");
  o.idle();
  EXPECT_EQ(messageIDs(o.onServer("Drafts")), std::set<std::string>{"d2@test"});
  stored = o.stored("Drafts");
  ASSERT_EQ(stored.size(), 1u);

  // A refused APPEND keeps the old version on both sides.
  o.relay->inject = [](const std::string& tag, const std::string& line) -> std::optional<std::string> {
    if (line.starts_with("APPEND")) return tag + " NO [TRYCREATE] No such mailbox\r\n";
    return std::nullopt;
  };
  st = o.f->e->ReplaceDraft(o.id, draft("d3@test"), stored[0].ID);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "imap: NO [TRYCREATE] No such mailbox");
  o.idle();
  EXPECT_EQ(o.stored("Drafts").size(), 1u);
  EXPECT_EQ(messageIDs(o.onServer("Drafts")), std::set<std::string>{"d2@test"});
  o.relay->inject = nullptr;

  // A role the account lacks: refused before any job.
  mark = o.relay->mark();
  st = o.f->e->Append(o.id, "sent", draft("s@test"), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "the account has no sent folder");
  EXPECT_TRUE(o.relay->since(mark, "APPEND").empty());
}

TEST(Attachments, TheFirstPartWithTheIDWins) {
  std::vector<mime::Part> parts(3);
  parts[0].PartID = "2";
  parts[0].Data = "first";
  parts[0].Filename = "a.txt";
  parts[1].PartID = "3";
  parts[2].PartID = "2";
  parts[2].Data = "second";
  auto a = attachmentOf(parts, "2");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Data, "first");
  EXPECT_EQ(a->Filename, "a.txt");
  for (const char* stale : {"4", "2.1", ""}) {
    auto miss = attachmentOf(parts, stale);
    ASSERT_FALSE(miss) << stale;
    EXPECT_EQ(miss.error().Text(), "the attachment is missing");
  }
}

TEST(DovecotAttachments, BytesAndNameFromTheServer) {
  OnServer o;
  ASSERT_TRUE(o.f);
  std::ofstream(o.dirOf("INBOX") + "/cur/1.att.test:2,")
      << "From: a@example.com\r\nSubject: with file\r\nMessage-ID: <att@test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n"
         "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"r.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n";
  o.chownAll();
  o.start();
  auto ids = o.idsIn("INBOX");
  ASSERT_EQ(ids.size(), 1u);
  auto a = o.f->e->AttachmentData(ids[0], "2");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Data, std::string("\0\1\2", 3));
  EXPECT_EQ(a->Filename, "r.bin");
  auto stale = o.f->e->AttachmentData(ids[0], "3");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Text(), "the attachment is missing");
}

TEST(DovecotFolders, CreateRenameMoveDeleteAndRefusals) {
  OnServer o("", {"A", "A.x", "A.x.y", "Trash"});
  ASSERT_TRUE(o.f);
  o.start();

  auto made = o.f->e->CreateFolder(o.id, 0, "  New  ");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(o.folder("New").Name, "New");
  made = o.f->e->CreateFolder(o.id, o.folder("A").ID, "Sub");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(o.folder("A.Sub").Name, "Sub");

  // The folder and everything below it follow the rename.
  int64_t a = o.folder("A").ID, ax = o.folder("A.x").ID, axy = o.folder("A.x.y").ID;
  // The session has it selected: a server may drop a connection whose
  // selected folder goes away under it.
  ASSERT_TRUE(o.f->worker(o.id)->doJob([](Conn& c) { return c.ensureSelected("A"); }));
  auto st = o.f->e->RenameFolder(a, 0, "B");
  ASSERT_TRUE(st) << st.error().Text();
  struct Want {
    int64_t id;
    std::string path, name;
  };
  for (const auto& w : std::vector<Want>{{a, "B", "B"}, {ax, "B.x", "x"}, {axy, "B.x.y", "y"}}) {
    auto f = o.f->st->Folder(w.id);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Path, w.path);
    EXPECT_EQ(f->Name, w.name);
  }
  // A name that only begins with the old one is no move into itself.
  st = o.f->e->RenameFolder(a, 0, "BB");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(o.folder("BB.x.y").ID, axy);

  // Moving a folder to where it is sends nothing.
  size_t mark = o.relay->mark();
  ASSERT_TRUE(o.f->e->RenameFolder(ax, a, "x"));
  // (The full sync that the renames asked for may still be running.)
  EXPECT_TRUE(o.relay->session(mark, "RENAME").empty());

  // A refusal comes back as the server gave it and changes nothing.
  st = o.f->e->RenameFolder(a, 0, "Trash");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("imap: NO [ALREADYEXISTS]")) << st.error().Text();
  EXPECT_EQ(o.f->st->Folder(a)->Path, "BB");

  // Deleting the folder the session has selected.
  ASSERT_TRUE(o.f->worker(o.id)->doJob([](Conn& c) { return c.ensureSelected("New"); }));
  auto del = o.f->e->DeleteFolder(o.folder("New").ID);
  ASSERT_TRUE(del) << del.error().Text();
  auto all = o.f->st->Folders(o.id);
  ASSERT_TRUE(all);
  for (const auto& f : *all) EXPECT_NE(f.Path, "New");
  std::set<std::string> server;
  auto c = o.client();
  ASSERT_TRUE(c);
  auto [list, err] = c->List("", "*")->Collect();
  ASSERT_FALSE(err);
  for (const auto& l : list) server.insert(l.Mailbox);
  (void)c->Logout()->Wait();
  EXPECT_EQ(server, (std::set<std::string>{"INBOX", "BB", "BB.x", "BB.x.y", "BB.Sub", "Trash"}));
}

TEST(DovecotFolders, EmptyingTheTrash) {
  OnServer o("", {"Trash"});
  ASSERT_TRUE(o.f);
  o.start();
  int64_t trash = o.folder("Trash").ID;

  // Empty already: a look, no removal.
  size_t mark = o.relay->mark();
  ASSERT_TRUE(o.f->e->EmptyFolder(trash));
  auto cmds = o.relay->session(mark);
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_TRUE(cmds[0].starts_with("SELECT \"Trash\"")) << cmds[0];
  EXPECT_EQ(cmds[1], "UID SEARCH ALL");
  EXPECT_TRUE(o.relay->since(mark, "UID STORE").empty());
  EXPECT_TRUE(o.relay->since(mark, "UID EXPUNGE").empty());

  o.seed("Trash", 3);
  o.f->e->SyncNow(o.id);
  until([&] { return o.idsIn("Trash").size() == 3; });
  o.idle();
  mark = o.relay->mark();
  ASSERT_TRUE(o.f->e->EmptyFolder(trash));
  EXPECT_EQ(o.relay->since(mark, "UID STORE"), std::vector<std::string>{"UID STORE 1:3 +FLAGS.SILENT (\\Deleted)"});
  EXPECT_EQ(o.relay->since(mark, "UID EXPUNGE"), std::vector<std::string>{"UID EXPUNGE 1:3"});
  EXPECT_TRUE(o.idsIn("Trash").empty());
  EXPECT_TRUE(o.onServer("Trash").empty());
}

}  // namespace
}  // namespace ostrel::engine
