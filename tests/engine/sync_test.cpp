// Folder lists, roles and folder synchronisation against a private Dovecot,
// with the engine's command lines read on the way through a relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include <sqlite3.h>

#include "base/format.h"
#include "engine/conn.h"
#include "engine/fixture.h"
#include "engine/mail.h"
#include "engine/relay.h"
#include "imap/dovecot_server.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using imap::testing::Dovecot;
using testing::appendAll;

// The auto = create entries make the server provide these five mailboxes itself, so the first test
// finds Sent, Trash, Junk, Drafts and Archivo in the store without having created them.
const char* kSpecialUse =
    "namespace inbox {\n  inbox = yes\n  separator = /\n"
    "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
    "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n"
    "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n"
    "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = create\n  }\n"
    "  mailbox Archivo {\n    special_use = \\Archive\n    auto = create\n  }\n}\n";

// The number goes into the subject, the Message-ID and the body, so a stored row can be checked
// from its UID alone. In an empty mailbox filled in order from 1, UID 42 is "Message 42" with the
// preview "Body of message 42".
std::string numbered(int i) {
  return base::Sprintf(
      "From: Sender <s@example.com>\r\nTo: ana@example.com\r\nSubject: Message %d\r\n"
      "Message-ID: <m%d@example.com>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nBody of message %d\r\n",
      i, i, i);
}

// Subject, then the message.
const std::vector<std::pair<std::string, std::string>> kVaried = {
    {"plain", "From: a@example.com\r\nSubject: plain\r\nMessage-ID: <v1@x>\r\n\r\nJust text\r\n"},
    {"html", "From: a@example.com\r\nSubject: html\r\nMessage-ID: <v2@x>\r\nMIME-Version: 1.0\r\n"
             "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Hola <b>mundo</b></p></body></html>\r\n"},
    {"attachment",
     "From: a@example.com\r\nSubject: attachment\r\nMessage-ID: <v3@x>\r\nMIME-Version: 1.0\r\n"
     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee the file\r\n"
     "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n"},
    {"\u00d1and\u00fa", "From: =?ISO-8859-1?Q?Jos=E9?= <jose@example.com>\r\nSubject: =?UTF-8?B?w5FhbmTDug==?=\r\n"
                        "To: undisclosed-recipients:;\r\nMessage-ID: <v4@x>\r\n\r\nEncoded words\r\n"},
    {"latin1", "From: a@example.com\r\nSubject: latin1\r\nMessage-ID: <v5@x>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9 con leche\r\n"},
    {"cp1252", "From: a@example.com\r\nSubject: cp1252\r\nMessage-ID: <v6@x>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
               "=93comillas=94 y m=E1s\r\n"},
};

// Ties a private Dovecot, a recording relay and an engine together. The engine reaches the server
// through the relay, while other connects to the server directly, so what a test does as "another
// client" stays out of session(). A test fills mailboxes through other, calls start() and
// waitPasses(1), makes its changes, then calls syncAgain() and looks at the store and the recorded
// commands.
struct OnDovecot {
  std::unique_ptr<Dovecot> d;
  std::unique_ptr<testing::Relay> relay;
  // Position in the relay's record that clear() sets and session() reads from.
  size_t mark = 0;
  // One command may be held back on its way to the server (see holdWhen).
  std::mutex holdMu;
  // Serves both directions: it tells waitHeld() that a command is parked, and tells the parked
  // relay thread that release() has been called.
  std::condition_variable holdCv;
  std::string holdPrefix;
  // True from the moment a command is parked until release(); guarded by holdMu, like holdPrefix.
  bool held = false;
  ostrel::testing::TempDir cache{"ostrel-sync-cache"};
  // Null until start() runs, so folder(), messages(), events() and syncAgain() may be called only
  // after it.
  std::unique_ptr<Fixture> f;
  std::unique_ptr<imap::Client> other;
  int64_t id = 0;
  // passes counts every syncAll that returned, failed ones included. backfillDone counts only
  // backfill steps that succeeded and reported nothing left to do.
  std::atomic<int> passes{0}, backfillDone{0};
  // Inbox rows in the store just before the first backfill step, which is what the sync pass
  // stored by itself; -1 means not sampled yet.
  std::atomic<int64_t> firstBackfillCount{-1};

  // On failure the constructor records it and returns with other still null, since a constructor
  // cannot stop the test. That is why each test begins with ASSERT_TRUE(o.other).
  explicit OnDovecot(const std::string& extra = kSpecialUse) {
    std::string err;
    d = Dovecot::Start(extra, &err);
    EXPECT_TRUE(d) << err;  // a missing Dovecot fails loudly
    if (!d) return;
    relay = std::make_unique<testing::Relay>(d->Port());
    // Called with a command's tag and the rest of its line. Returning nullopt lets the line go on
    // to the server; returning text answers the engine in the server's place, as the backfill test
    // does.
    relay->inject = [this](const std::string&, const std::string& line) -> std::optional<std::string> {
      std::unique_lock lock(holdMu);
      if (!holdPrefix.empty() && line.starts_with(holdPrefix)) {
        // Disarmed before parking, so one holdWhen() holds one command and later lines with the
        // same prefix pass.
        holdPrefix.clear();
        held = true;
        holdCv.notify_all();
        // Waiting gives up holdMu, which waitHeld() and release() need to take while the command
        // is parked.
        holdCv.wait(lock, [&] { return !held; });
      }
      return std::nullopt;
    };
    auto o = Login({"127.0.0.1", d->Port(), "none"}, "ana", Credentials{"secret", "", {}});
    EXPECT_TRUE(o) << o.error().Text();
    if (!o) return;
    other = std::move(*o);
  }
  // The order matters. A command still parked is let go first, because the engine's shutdown could
  // otherwise wait for an answer that cannot come. The engine goes next, while the relay, the
  // counters and the server that its hooks use are still alive, and the direct client signs out
  // last.
  ~OnDovecot() {
    release();
    f.reset();
    if (other) {
      (void)other->Logout()->Wait();
      (void)other->Close();
    }
  }
  // before runs once the account is stored, before its worker starts.
  void start(int snippets = 10, const std::function<void()>& before = {}) {
    Options opts;
    opts.CacheDir = cache.path().string();
    opts.SnippetsPerFolder = snippets;
    // Ten hours puts the timed passes far beyond a test's run, so that the passes counted are the
    // ones from adding the account and from SyncNow.
    opts.SyncInterval = 10h;
    opts.InboxPoll = 10h;
    opts.Credentials = [](const store::Account&) -> base::Result<Credentials> { return Credentials{"secret", "", {}}; };
    f = std::make_unique<Fixture>(opts, [this](Timings& t) {
      relay->install(t);
      t.OnWorker = [this](Worker& w) {
        // The real pass still runs; the counter moves after it returns, so a test that sees the
        // new count also finds the pass's rows in the store.
        w.syncAll = [this](Conn& c, bool first) {
          auto st = c.syncAll(first);
          ++passes;
          return st;
        };
        // The watcher's wake-ups would add inbox passes at random moments.
        w.syncRole = [](Conn&, std::string_view) { return base::Status(); };
        // Body downloads would fill the previews and marks checked here.
        w.bodyStep = w.offlineStep = [](Conn&) { return base::Result<bool>(false); };
        w.backfillStep = [this](Conn& c) -> base::Result<bool> {
          // Sampled before the real step runs. If the inbox has no row yet the value stays -1 and
          // the next step tries again.
          if (firstBackfillCount < 0) {
            auto inbox = f->st->FolderByRole(id, "inbox");
            if (inbox) firstBackfillCount = *f->st->CountUIDs(inbox->ID);
          }
          auto r = c.backfillStep();
          // A successful false means no folder has anything left; an error or a true result leaves
          // the counter alone.
          if (r && !*r) ++backfillDone;
          return r;
        };
      };
    });
    id = f->addAccount("ana@example.com", {"127.0.0.1", d->Port(), "none"}, "", "ana");
    // The account's id and the store already exist here but no worker does, so a setting written
    // by before is in place for the first pass.
    if (before) before();
    f->e->AddAccount(f->stored(id));
  }
  // n is a total since construction, not a number of further passes. The second wait assumes that
  // each pass is followed by a backfill that runs to its end; a test in which a backfill fails
  // needs its own condition.
  void waitPasses(int n) {
    until([&] { return passes >= n; });
    until([&] { return backfillDone >= n; });
  }
  // The count is read and the mark moved before the request, so the wait cannot miss a quick pass
  // and session() then holds just this pass's commands. Call it when the previous pass and its
  // backfill have ended.
  void syncAgain() {
    int n = passes;
    clear();
    f->e->SyncNow(id);
    waitPasses(n + 1);
  }
  void clear() { mark = relay->mark(); }
  // The session's commands since the last clear: the watcher's IDLE, DONE
  // and EXAMINE (and both connections' sign-in) left out.
  std::vector<std::string> session() {
    std::vector<std::string> out;
    for (auto& c : relay->since(mark)) {
      bool watcher = false;
      // Lines are sorted out by their first word and not by connection, so a LOGIN or CAPABILITY
      // of the session is dropped along with the watcher's.
      for (const char* p : {"IDLE", "DONE", "EXAMINE ", "LOGIN ", "CAPABILITY", "LOGOUT"}) watcher |= c.starts_with(p);
      if (!watcher) out.push_back(c);
    }
    return out;
  }
  // The next command that starts with prefix waits until release.
  void holdWhen(std::string prefix) {
    std::lock_guard lock(holdMu);
    holdPrefix = std::move(prefix);
  }
  void waitHeld() {
    // Needs an earlier holdWhen(). Once it returns, the engine has written the command and the
    // server has not received it, a fixed point at which a test can act.
    std::unique_lock lock(holdMu);
    holdCv.wait(lock, [&] { return held; });
  }
  void release() {
    {
      std::lock_guard lock(holdMu);
      held = false;
    }
    holdCv.notify_all();
  }
  // An unknown path fails the test but still returns an empty Folder, so the caller goes on to its
  // own checks.
  store::Folder folder(const std::string& path) {
    auto all = f->st->Folders(id);
    EXPECT_TRUE(all);
    for (const auto& x : *all) {
      if (x.Path == path) return x;
    }
    ADD_FAILURE() << "no folder " << path;
    return {};
  }
  // Keyed by UID and therefore sorted: begin() is the message with the lowest UID, which several
  // tests rely on.
  std::map<uint32_t, store::Message> messages(const std::string& path) {
    auto fo = folder(path);
    std::map<uint32_t, store::Message> out;
    auto rows = f->st->Messages(allIDs(fo.ID));
    EXPECT_TRUE(rows);
    for (const auto& m : *rows) out[m.UID] = m;
    return out;
  }
  // The store has no listing by folder; the test reads the ids itself.
  std::vector<int64_t> allIDs(int64_t folderID) {
    std::vector<int64_t> out;
    sqlite3* db = nullptr;
    std::string path = (f->dir.path() / "mail.db").string();
    // A second, read-only connection to the engine's database file, so looking up the ids cannot
    // change what is being tested.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM messages WHERE folder_id = ?", -1, &q, nullptr), SQLITE_OK);
    sqlite3_bind_int64(q, 1, folderID);
    while (sqlite3_step(q) == SQLITE_ROW) out.push_back(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
  }
  // Selects the mailbox each time because other may have been left in a different one. An ASSERT
  // that fails in here ends this helper, not the test that called it.
  void flag(const std::string& mailbox, uint32_t uid, imap::StoreFlagsOp op, const std::string& flagName) {
    ASSERT_TRUE(other->Select(mailbox)->Wait());
    imap::StoreFlags sf{op, true, {flagName}};
    ASSERT_TRUE(other->Store(imap::UIDSet::Of(uid), sf)->Close());
  }
  // IMAP deletes in two steps: the messages are marked \Deleted, then EXPUNGE removes every
  // message in the mailbox that carries the mark, not just the UIDs passed in.
  void expunge(const std::string& mailbox, const imap::UIDSet& uids) {
    ASSERT_TRUE(other->Select(mailbox)->Wait());
    imap::StoreFlags del{imap::StoreFlagsOp::Add, true, {"\\Deleted"}};
    ASSERT_TRUE(other->Store(uids, del)->Close());
    ASSERT_TRUE(other->Expunge()->Close());
  }
  // Returns a copy taken under the fixture's lock. Tests remember the size before a sync and later
  // read a fresh copy from that index on to see the new events.
  std::vector<Event> events() {
    std::lock_guard lock(f->mu);
    return f->events;
  }
};

// Counts the lines that contain part; a line that has it twice counts once.
size_t countLines(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(SyncDovecot, FirstSyncRolesBackfillAndChangesFromAnotherClient) {
  OnDovecot o;
  ASSERT_TRUE(o.other);
  std::vector<std::string> inbox;
  // More than one pass stores: the pass takes UIDs 151 to 250, and the backfill has 51 to 150 and
  // then 1 to 50 left to fetch.
  for (int i = 1; i <= 250; ++i) inbox.push_back(numbered(i));
  ASSERT_EQ(appendAll(*o.other, "INBOX", inbox), "");
  for (const char* box : {"Varied", "Elementos enviados"}) ASSERT_TRUE(o.other->Create(box)->Wait());
  std::vector<std::string> varied;
  for (const auto& [subject, raw] : kVaried) varied.push_back(raw);
  ASSERT_EQ(appendAll(*o.other, "Varied", varied), "");

  o.start(10);
  o.waitPasses(1);
  EXPECT_TRUE(o.f->e->Errors().empty());

  // Roles: special-use attributes, and a name that finds "sent" taken.
  std::map<std::string, std::string> roles;
  auto listed = o.f->st->Folders(o.id);
  ASSERT_TRUE(listed);
  for (const auto& x : *listed) roles[x.Path] = x.Role;
  EXPECT_EQ(roles, (std::map<std::string, std::string>{{"INBOX", "inbox"},
                                                       {"Sent", "sent"},
                                                       {"Trash", "trash"},
                                                       {"Junk", "junk"},
                                                       {"Drafts", "drafts"},
                                                       {"Archivo", "archive"},
                                                       {"Varied", ""},
                                                       {"Elementos enviados", ""}}));

  // The pass stored the newest 100; the backfill the rest, previews only for the newest 10.
  EXPECT_EQ(o.firstBackfillCount, 100);
  auto msgs = o.messages("INBOX");
  ASSERT_EQ(msgs.size(), 250u);
  for (const auto& [uid, m] : msgs) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(m.Subject, base::Sprintf("Message %d", uid));
    EXPECT_EQ(m.MessageID, base::Sprintf("m%d@example.com", uid));
    EXPECT_EQ(m.From.Email, "s@example.com");
    // With 250 messages and previews for 10, UIDs 241 to 250 have one and 1 to 240 have none.
    EXPECT_EQ(m.Snippet.empty(), uid <= 240);
    if (uid > 240) { EXPECT_EQ(m.Snippet, base::Sprintf("Body of message %d", uid)); }
  }
  // Mail found by the first sync and its backfill was already there, so no event may announce it
  // as new.
  for (const auto& ev : o.events()) EXPECT_TRUE(ev.New.empty());

  auto v = o.messages("Varied");
  ASSERT_EQ(v.size(), kVaried.size());
  // Keyed by the decoded subject, so the encoded-word message is found only if its subject was
  // decoded. Looking up a missing subject yields an empty message, which makes the check fail and
  // not crash.
  std::map<std::string, store::Message> bySubject;
  for (const auto& [uid, m] : v) bySubject[m.Subject] = m;
  EXPECT_EQ(bySubject["plain"].Snippet, "Just text");
  EXPECT_EQ(bySubject["html"].Snippet, "Hola mundo");
  EXPECT_TRUE(bySubject["attachment"].HasAttachments);
  EXPECT_EQ(bySubject["attachment"].Snippet, "See the file");
  EXPECT_FALSE(bySubject["plain"].HasAttachments);
  EXPECT_EQ(bySubject["latin1"].Snippet, "caf\u00e9 con leche");
  // In windows-1252 the bytes 0x93 and 0x94 are curly quotation marks; in ISO-8859-1 they would be
  // control characters, so this fails if the two charsets are treated alike.
  EXPECT_EQ(bySubject["cp1252"].Snippet, "\u201ccomillas\u201d y m\u00e1s");
  const auto& enc = bySubject["\u00d1and\u00fa"];
  EXPECT_EQ(enc.From.Name, "Jos\u00e9");
  // "undisclosed-recipients:;" is a group without members and must not turn into a recipient.
  EXPECT_TRUE(enc.To.empty());

  // A body cached for the folder that will be emptied.
  auto cachedOne = bySubject["plain"];
  ASSERT_TRUE(o.f->e->Raw(cachedOne));
  // Polled because the body may reach the cache after Raw has returned.
  until([&] { return o.f->e->isCached(cachedOne); });

  // Changes on the other connection, and a local change not yet sent.
  o.flag("INBOX", 250, imap::StoreFlagsOp::Add, "\\Seen");
  o.flag("INBOX", 249, imap::StoreFlagsOp::Add, "\\Flagged");
  // Only the local row changes here. The server still reports UID 248 as unseen, so a pass that
  // simply copied the server's flags would undo it.
  ASSERT_TRUE(o.f->st->SetFlagChanged({msgs[248].ID}, "seen", true));
  o.expunge("INBOX", imap::UIDSet::Of(1, 2, 3));
  ASSERT_EQ(appendAll(*o.other, "INBOX", {numbered(251), numbered(252)}), "");
  o.flag("INBOX", 252, imap::StoreFlagsOp::Add, "\\Seen");
  imap::UIDSet all;
  // The upper end 0 leaves the range open, so it covers the whole mailbox.
  all.AddRange(1, 0);
  o.expunge("Varied", all);
  size_t before = o.events().size();
  o.syncAgain();

  msgs = o.messages("INBOX");
  // 250 messages less the 3 expunged plus the 2 appended.
  EXPECT_EQ(msgs.size(), 249u);
  EXPECT_FALSE(msgs.count(1) || msgs.count(2) || msgs.count(3));
  EXPECT_TRUE(msgs[250].Seen);
  EXPECT_TRUE(msgs[249].Flagged);
  EXPECT_TRUE(msgs[248].Seen);  // the pending local change survives the pass
  ASSERT_TRUE(msgs.count(251) && msgs.count(252));
  EXPECT_TRUE(msgs[251].Snippet.size() > 0);
  std::vector<uint32_t> announced;
  auto evs = o.events();
  for (size_t i = before; i < evs.size(); ++i) {
    for (const auto& m : evs[i].New) announced.push_back(m.UID);
  }
  EXPECT_EQ(announced, std::vector<uint32_t>{251});  // 252 was read elsewhere
  EXPECT_TRUE(o.messages("Varied").empty());
  EXPECT_FALSE(o.f->e->isCached(cachedOne));
  EXPECT_EQ(o.folder("Varied").ServerCount, 0);
  // EXISTS 0: no search was sent for it.
  auto lines = o.session();
  auto sel = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("SELECT \"Varied\"") != std::string::npos; });
  ASSERT_NE(sel, lines.end()) << ::testing::PrintToString(lines);
  // Makes sure that a command follows the SELECT before the next check dereferences it.
  ASSERT_NE(sel + 1, lines.end());
  EXPECT_EQ((sel + 1)->find("SEARCH"), std::string::npos) << *(sel + 1);

  // Nothing but a flag changed: SELECT and one CHANGEDSINCE fetch.
  o.flag("INBOX", 100, imap::StoreFlagsOp::Add, "\\Flagged");
  o.syncAgain();
  lines = o.session();
  std::vector<std::string> forInbox;
  bool in = false;
  for (const auto& l : lines) {
    // Collects the commands from SELECT INBOX up to the next SELECT or LIST. The inbox name is
    // sent unquoted while other folders are quoted, as in SELECT "Varied".
    if (l.starts_with("SELECT ") || l.starts_with("LIST ")) in = l.starts_with("SELECT INBOX");
    if (in) forInbox.push_back(l);
  }
  ASSERT_EQ(forInbox.size(), 2u) << ::testing::PrintToString(forInbox);
  EXPECT_NE(forInbox[1].find("UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE "), std::string::npos) << forInbox[1];
  EXPECT_TRUE(o.messages("INBOX")[100].Flagged);
  EXPECT_TRUE(o.f->e->Errors().empty());
}

// Each backfill step reads the folder's next batch while it stores its own:
// that batch's previews, and its failure, belong to the step after.
TEST(SyncDovecot, BackfillBatchesReadAheadKeepTheirPreviewsAndTheirFailure) {
  OnDovecot o;
  ASSERT_TRUE(o.other);
  std::vector<std::string> inbox;
  // The pass stores 251 to 350, the first backfill step 151 to 250, the second 51 to 150 and the
  // third 1 to 50.
  for (int i = 1; i <= 350; ++i) inbox.push_back(numbered(i));
  ASSERT_EQ(appendAll(*o.other, "INBOX", inbox), "");
  // The preview of 120 (in the second backfill batch, 150 to 51) is refused once.
  std::atomic<int> refused{0};
  // The handler set by the constructor is kept and called for all other lines, so the relay goes
  // on behaving as before.
  auto forward = o.relay->inject;
  o.relay->inject = [&](const std::string& tag, const std::string& line) -> std::optional<std::string> {
    // The "<0." marks a partial fetch that starts at byte 0, the form a preview request takes. The
    // counter is tested last, so it moves only on matching lines: the first is refused, later ones
    // are counted and forwarded.
    if (line.starts_with("UID FETCH 120 (") && line.find("<0.") != std::string::npos && refused++ == 0) {
      return tag + " NO [UNAVAILABLE] Try later\r\n";
    }
    return forward(tag, line);
  };
  // Previews for the newest 260: UIDs 91 and above.
  o.start(260);
  until([&] { return !o.f->e->Errors().empty(); });
  auto errs = o.f->e->Errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].Text.find("fetch snippet: "), std::string::npos) << errs[0].Text;
  // The pass and the first backfill batch are stored; nothing of the refused one.
  auto msgs = o.messages("INBOX");
  // 100 from the pass and 100 from the first backfill step, which leaves 151 as the lowest UID.
  // The failure met while reading ahead must not cost that step its own batch.
  EXPECT_EQ(msgs.size(), 200u);
  EXPECT_EQ(msgs.begin()->first, 151u);
  EXPECT_EQ(o.backfillDone, 0);

  o.clear();
  o.f->e->SyncNow(o.id);
  // waitPasses(2) would not do here: the first backfill broke off with an error, so a single
  // completed one is expected after two passes.
  until([&] { return o.passes >= 2 && o.backfillDone >= 1; });
  // One refusal and one retry; a higher number would mean that the preview was fetched again
  // without need.
  EXPECT_EQ(refused, 2);
  msgs = o.messages("INBOX");
  ASSERT_EQ(msgs.size(), 350u);
  for (const auto& [uid, m] : msgs) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(m.Subject, base::Sprintf("Message %d", uid));
    EXPECT_EQ(m.Snippet, uid >= 91 ? base::Sprintf("Body of message %d", uid) : "");
  }
  // The retry asked for the second batch again, each summary once.
  EXPECT_EQ(countLines(o.session(), "UID FETCH 51:150 "), 1u) << ::testing::PrintToString(o.session());
}

TEST(SyncDovecot, SimplerFetchModesStillFillTheSummary) {
  OnDovecot o;
  ASSERT_TRUE(o.other);
  std::vector<std::string> varied;
  for (const auto& [subject, raw] : kVaried) varied.push_back(raw);
  // To mixes an address with an empty group, and References lists two ids, to check how header
  // lines are taken apart when the server's ENVELOPE is not used.
  varied.push_back("From: \"Bea\" <bea@example.com>\r\nTo: a@x, undisclosed-recipients:;\r\nCc: c@x\r\n"
                   "Subject: re\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMessage-ID: <r@x>\r\n"
                   "In-Reply-To: <v1@x>\r\nReferences: <v0@x> <v1@x>\r\n\r\nreply\r\n");
  ASSERT_EQ(appendAll(*o.other, "INBOX", varied), "");
  // The setting has to be stored before the worker starts, or the first pass would fetch in the
  // usual way. Its second number lies one hour ahead of the fixture's own clock.
  o.start(10, [&] {
    ASSERT_TRUE(o.f->st->SetSetting(base::Sprintf("fetchMode.%d", o.id),
                                    base::Sprintf("2:%d", o.f->wall.Now().Unix() + 3600)));
  });
  o.waitPasses(1);
  auto lines = o.session();
  EXPECT_EQ(countLines(lines, "ENVELOPE"), 0u);
  EXPECT_EQ(countLines(lines, "BODYSTRUCTURE"), 0u);
  std::map<std::string, store::Message> bySubject;
  for (const auto& [uid, m] : o.messages("INBOX")) bySubject[m.Subject] = m;
  // Equal sizes show that every message arrived with its own subject, decoded or not.
  ASSERT_EQ(bySubject.size(), varied.size());
  const auto& enc = bySubject["\u00d1and\u00fa"];
  EXPECT_EQ(enc.From.Name, "Jos\u00e9");
  EXPECT_EQ(enc.From.Email, "jose@example.com");
  const auto& re = bySubject["re"];
  EXPECT_EQ(re.MessageID, "r@x");
  EXPECT_EQ(re.InReplyTo, "v1@x");
  EXPECT_EQ(re.References, (std::vector<std::string>{"v0@x", "v1@x"}));
  EXPECT_EQ(re.Date.Unix(), 1700000000);
  // The empty group adds nothing, so a@x is the only recipient.
  ASSERT_EQ(re.To.size(), 1u);
  EXPECT_EQ(re.To[0].Email, "a@x");
  ASSERT_EQ(re.Cc.size(), 1u);
  for (const auto& [subject, m] : bySubject) {
    EXPECT_TRUE(m.Snippet.empty()) << subject;  // previews come with the body
    // This includes the message that does have a PDF: without BODYSTRUCTURE the summary cannot
    // tell.
    EXPECT_FALSE(m.HasAttachments) << subject;
  }
}

TEST(SyncDovecot, WithoutCondstoreFlagsComeFromSearches) {
  // This text takes the place of kSpecialUse, so the special-use mailboxes are not configured, and
  // the capability list leaves out CONDSTORE, without which the engine cannot ask for changes
  // since a point.
  OnDovecot o("protocol imap {\n  imap_capability = IMAP4rev1 LITERAL+ SASL-IR IDLE UIDPLUS ESEARCH\n}\n");
  ASSERT_TRUE(o.other);
  ASSERT_EQ(appendAll(*o.other, "INBOX", {numbered(1), numbered(2), numbered(3)}), "");
  o.start();
  o.waitPasses(1);
  o.flag("INBOX", 2, imap::StoreFlagsOp::Add, "\\Seen");
  o.flag("INBOX", 3, imap::StoreFlagsOp::Add, "\\Flagged");
  o.syncAgain();
  auto lines = o.session();
  EXPECT_EQ(countLines(lines, "CONDSTORE"), 0u);
  EXPECT_EQ(countLines(lines, "CHANGEDSINCE"), 0u);
  // The store holds all three as unseen and unflagged. The server's UNSEEN search returns 1 and 3,
  // which disputes 2; its FLAGGED search returns 3, which disputes 3.
  EXPECT_EQ(countLines(lines, "UID SEARCH UNSEEN"), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(countLines(lines, "UID SEARCH FLAGGED"), 1u);
  // Only the two disputed messages are asked for their flags.
  EXPECT_EQ(countLines(lines, "UID FETCH 2:3 (UID FLAGS)"), 1u);
  auto msgs = o.messages("INBOX");
  EXPECT_TRUE(msgs[2].Seen);
  EXPECT_TRUE(msgs[3].Flagged);
  EXPECT_FALSE(msgs[1].Seen || msgs[1].Flagged);
}

TEST(SyncDovecot, NewUIDValidityResetsTheFolderAndItsCacheWithOneEvent) {
  OnDovecot o;
  ASSERT_TRUE(o.other);
  ASSERT_TRUE(o.other->Create("Box")->Wait());
  ASSERT_EQ(appendAll(*o.other, "Box", {numbered(1), numbered(2)}), "");
  o.start();
  o.waitPasses(1);
  auto old = o.messages("Box");
  ASSERT_EQ(old.size(), 2u);
  ASSERT_TRUE(o.f->e->Raw(old[1]));
  until([&] { return o.f->e->isCached(old[1]); });
  // A copy from before the mailbox is replaced; the checks below need its old UIDValidity and its
  // row id.
  const auto box = o.folder("Box");

  // A mailbox recreated under the same name gets a new UIDVALIDITY, and its UIDs start over. Old
  // rows and cached bodies would then be taken for different messages.
  ASSERT_TRUE(o.other->Delete("Box")->Wait());
  ASSERT_TRUE(o.other->Create("Box")->Wait());
  ASSERT_EQ(appendAll(*o.other, "Box", {numbered(7)}), "");
  size_t before = o.events().size();
  o.syncAgain();

  // The folder keeps its row in the store; just its contents and its UIDValidity are replaced.
  EXPECT_EQ(o.folder("Box").ID, box.ID);
  EXPECT_NE(o.folder("Box").UIDValidity, box.UIDValidity);
  auto now = o.messages("Box");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now.begin()->second.Subject, "Message 7");
  EXPECT_FALSE(std::filesystem::exists(o.f->e->folderDir(o.id, box.ID) / std::to_string(box.UIDValidity)));
  auto evs = o.events();
  int resets = 0;
  // Counts the events that report folders and messages together, the form a reset takes, so
  // separate events for the two would not satisfy the check.
  for (size_t i = before; i < evs.size(); ++i) resets += evs[i].Folders && evs[i].Messages;
  EXPECT_EQ(resets, 1);
}

TEST(SyncDovecot, RawDuringASyncRunsBetweenStepsAndTheFolderIsSelectedAgain) {
  OnDovecot o;
  ASSERT_TRUE(o.other);
  ASSERT_TRUE(o.other->Create("Other")->Wait());
  ASSERT_EQ(appendAll(*o.other, "Other", {numbered(1)}), "");
  ASSERT_EQ(appendAll(*o.other, "INBOX", {numbered(2)}), "");
  o.start();
  o.waitPasses(1);
  auto wanted = o.messages("Other").begin()->second;
  // New mail, so the inbox takes the long road with its UID SEARCH.
  ASSERT_EQ(appendAll(*o.other, "INBOX", {numbered(3)}), "");
  o.holdWhen("UID SEARCH ALL");
  int n = o.passes;
  o.clear();
  o.f->e->SyncNow(o.id);
  o.waitHeld();
  // Begins as a failure, so the test cannot pass on a value that the reader thread did not set.
  base::Result<std::string> got = base::Fail(base::Error("not run"));
  // Raw waits for the worker, which is stuck behind the held command, so calling it on this thread
  // would block before release() is reached.
  std::thread reader([&] { got = o.f->e->Raw(wanted); });
  auto w = o.f->worker(o.id);
  // The request must be queued before the search is let go; otherwise the pass could finish first
  // and the order checked below would not be tested.
  until([&] { return w->urgent.Offers() > 0; });
  o.release();
  reader.join();
  o.waitPasses(n + 1);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, numbered(1));

  auto cmds = o.session();
  auto at = std::find(cmds.begin(), cmds.end(), "UID SEARCH ALL");
  ASSERT_NE(at, cmds.end()) << ::testing::PrintToString(cmds);
  // Four entries, the search and the three after it, must exist before at[1] to at[3] are read.
  ASSERT_GE(cmds.end() - at, 4) << ::testing::PrintToString(cmds);
  EXPECT_EQ(at[1], "SELECT \"Other\" (CONDSTORE)");
  EXPECT_EQ(at[2], base::Sprintf("UID FETCH %d (UID BODY.PEEK[])", wanted.UID));
  // The read left "Other" selected, so the pass has to select INBOX again before its next UID
  // command, which would otherwise act on the wrong folder.
  EXPECT_EQ(at[3], "SELECT INBOX (CONDSTORE)");
  EXPECT_EQ(o.messages("INBOX").size(), 2u);
  EXPECT_TRUE(o.f->e->Errors().empty());
}

}  // namespace
}  // namespace ostrel::engine
