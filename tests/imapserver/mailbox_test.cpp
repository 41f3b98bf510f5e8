// SELECT, EXAMINE, CLOSE, STATUS, CREATE, DELETE, RENAME, NAMESPACE, LIST,
// LSUB, and pattern matching.
#include <gmock/gmock.h>

#include "harness.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The want list is the complete answer to the line, untagged lines first and the tagged one last,
// in the exact order sent.
struct Step {
  std::string line;
  std::vector<std::string> want;
};

// Steps share one connection, so the selected mailbox and earlier changes carry over from row to
// row. A mismatch doesn't stop the table; rows after it may fail only as a consequence.
void run(Client& c, const std::vector<Step>& steps) {
  for (const auto& k : steps) EXPECT_EQ(c.Cmd(k.line), k.want) << k.line;
}

TEST(Mailbox, SelectAndExamine) {
  TestServer s(imap::CapSet{"IMAP4rev1", "IMAP4rev2"});
  // The first message is already \Seen, so UNSEEN names 2 below. Two deliveries into a new INBOX
  // also give UIDNEXT 3.
  s.Deliver("INBOX", "Subject: a\r\n\r\nx\r\n", {"\\Seen", "\\Flagged"});
  s.Deliver("INBOX", "Subject: b\r\n\r\ny\r\n");
  Client c(s.Port());
  c.Login();
  // A failed EXAMINE still gives up the mailbox that was open: CLOSED is announced before the NO,
  // and the CLOSE after it is refused because nothing is selected.
  run(c, {
             {"SELECT INBOX",
              {"* 2 EXISTS", "* 0 RECENT", "* OK [UNSEEN 2] First unseen message", "* OK [UIDVALIDITY 1] UIDs valid",
               "* OK [UIDNEXT 3] Predicted next UID", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
               "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Permanent flags", "a OK [READ-WRITE] SELECT completed"}},
             {"EXAMINE Nope", {"* OK [CLOSED] Previous mailbox is now closed", "a NO [NONEXISTENT] No such mailbox"}},
             {"CLOSE", {"a BAD [CLIENTBUG] This command is only valid in the selected state"}},
         });
  auto ex = c.Cmd("EXAMINE INBOX");
  EXPECT_EQ(ex.back(), "a OK [READ-ONLY] EXAMINE completed");
  // The \Deleted marks are accepted in a mailbox opened with EXAMINE, but CLOSE expunges nothing
  // there, so the count stays at 2.
  run(c, {
             {"STORE 1:* +FLAGS.SILENT (\\Deleted)", {"a OK STORE completed"}},
             {"CLOSE", {"a OK CLOSE completed"}},
             {"STATUS INBOX (MESSAGES)", {"* STATUS INBOX (MESSAGES 2)", "a OK STATUS completed"}},
         });
  // No new STORE is needed: the marks made under EXAMINE are still set, and the CLOSE that follows
  // acts on them.
  c.Cmd("SELECT INBOX");
  // CLOSE after SELECT expunges silently.
  run(c, {
             {"CLOSE", {"a OK CLOSE completed"}},
             {"STATUS INBOX (UIDNEXT MESSAGES RECENT)",
              {"* STATUS INBOX (MESSAGES 0 UIDNEXT 3 RECENT 0)", "a OK STATUS completed"}},
         });
}

TEST(Mailbox, ManagementTable) {
  // A new store already holds INBOX, Archive and Trash, the names that the lists below show
  // without any CREATE for Archive.
  TestServer s;
  Client c(s.Port());
  c.Login();
  // Rows build on each other. Work takes UIDVALIDITY 4; Trash, deleted and made again, gets the
  // new value 5, so a client can't mistake it for the old one. CREATE drops a trailing "/" but
  // DELETE takes "Work/" literally and finds nothing. The refused CREATE of Old leaves no mailbox,
  // as the full LIST shows. That LIST also depends on the rename of Work to Job and on the
  // SUBSCRIBE. \Drafts appears only when SPECIAL-USE is asked for, whereas \Subscribed appears
  // unasked.
  run(c, {
             {"CREATE Work/", {"a OK CREATE completed"}},
             {"CREATE Work", {"a NO [ALREADYEXISTS] Mailbox already exists"}},
             {"DELETE Work/", {"a NO [NONEXISTENT] No such mailbox"}},
             {"STATUS Work (UIDVALIDITY)", {"* STATUS \"Work\" (UIDVALIDITY 4)", "a OK STATUS completed"}},
             {"DELETE Trash", {"a OK DELETE completed"}},
             {"CREATE Trash", {"a OK CREATE completed"}},
             {"STATUS Trash (UIDVALIDITY UIDNEXT)", {"* STATUS \"Trash\" (UIDNEXT 1 UIDVALIDITY 5)", "a OK STATUS completed"}},
             {"STATUS Trash (BOGUS)", {"a BAD Unknown STATUS data item"}},
             {"CREATE Old (FOO (\\Drafts))", {"a BAD [CLIENTBUG] unknown CREATE parameter"}},
             {"CREATE Drafts (use (\\Drafts))", {"a OK CREATE completed"}},
             {"RENAME Work Job", {"a OK RENAME completed"}},
             {"RENAME Job Job", {"a NO [ALREADYEXISTS] Mailbox already exists"}},
             {"RENAME Gone X", {"a NO [NONEXISTENT] No such mailbox"}},
             {"SUBSCRIBE Job", {"a OK SUBSCRIBE completed"}},
             {"NAMESPACE", {"* NAMESPACE ((\"\" \"/\")) NIL NIL", "a OK NAMESPACE completed"}},
             {"LIST \"\" \"\"", {"* LIST (\\Noselect) \"/\" \"\"", "a OK LIST completed"}},
             {"LIST \"\" *",
              {"* LIST () \"/\" \"Archive\"", "* LIST () \"/\" \"Drafts\"", "* LIST () \"/\" INBOX",
               "* LIST (\\Subscribed) \"/\" \"Job\"", "* LIST () \"/\" \"Trash\"", "a OK LIST completed"}},
             {"LIST (SPECIAL-USE) \"\" *", {"* LIST (\\Drafts) \"/\" \"Drafts\"", "a OK LIST completed"}},
             {"LIST \"\" Dr* RETURN (SPECIAL-USE STATUS (MESSAGES UNSEEN))",
              {"* LIST (\\Drafts) \"/\" \"Drafts\"", "* STATUS \"Drafts\" (MESSAGES 0 UNSEEN 0)", "a OK LIST completed"}},
             {"LIST (RECURSIVEMATCH) \"\" *",
              {"a BAD [CLIENTBUG] The LIST RECURSIVEMATCH select option requires SUBSCRIBED"}},
             {"LIST (SUBSCRIBED RECURSIVEMATCH) \"\" *", {"* LIST (\\Subscribed) \"/\" \"Job\"", "a OK LIST completed"}},
             {"LIST \"\" (\"\" \"\")",
              {"a BAD [CLIENTBUG] LIST-EXTENDED requires a non-empty parenthesized pattern list"}},
             {"LIST \"\" * FOO (X)", {"a BAD [CLIENTBUG] Syntax error: expected RETURN, got \" \""}},
             {"LSUB \"\" *", {"* LSUB (\\Subscribed) \"/\" \"Job\"", "a OK LSUB completed"}},
             {"LSUB \"\" \"\"", {"a OK LSUB completed"}},
         });
}

// CREATE makes the levels above a name; LIST "%" and LSUB show a level
// that is no mailbox (any more) as \Noselect.
TEST(Mailbox, HierarchyLevels) {
  TestServer s;
  Client c(s.Port());
  c.Login();
  // Deleting "a" leaves its children. "a*" then lists just the real mailboxes, while "%" can't
  // reach past the first "/" and so reports the bare level "a" as \Noselect. LSUB applies the same
  // idea to subscriptions: a/b exists as a mailbox but isn't subscribed, so "a/%" shows it as
  // \Noselect on account of a/b/c below it, and "*" shows a/b/c alone.
  run(c, {
             {"CREATE a/b/c", {"a OK CREATE completed"}},
             {"LIST \"\" a*", {"* LIST () \"/\" \"a\"", "* LIST () \"/\" \"a/b\"", "* LIST () \"/\" \"a/b/c\"",
                               "a OK LIST completed"}},
             {"CREATE a/b", {"a NO [ALREADYEXISTS] Mailbox already exists"}},
             {"DELETE a", {"a OK DELETE completed"}},
             {"LIST \"\" %", {"* LIST () \"/\" \"Archive\"", "* LIST () \"/\" INBOX", "* LIST () \"/\" \"Trash\"",
                              "* LIST (\\Noselect) \"/\" \"a\"", "a OK LIST completed"}},
             {"LIST \"\" a/%", {"* LIST () \"/\" \"a/b\"", "a OK LIST completed"}},
             {"LIST \"\" a*", {"* LIST () \"/\" \"a/b\"", "* LIST () \"/\" \"a/b/c\"", "a OK LIST completed"}},
             {"SUBSCRIBE a/b/c", {"a OK SUBSCRIBE completed"}},
             {"LSUB \"\" %", {"* LSUB (\\Noselect) \"/\" \"a\"", "a OK LSUB completed"}},
             {"LSUB \"\" a/%", {"* LSUB (\\Noselect) \"/\" \"a/b\"", "a OK LSUB completed"}},
             {"LSUB \"\" *", {"* LSUB (\\Subscribed) \"/\" \"a/b/c\"", "a OK LSUB completed"}},
         });
}

// The LIST-EXTENDED options (RFC 5258): children marks, subscriptions that
// outlive their mailbox, and the parents RECURSIVEMATCH reports.
TEST(Mailbox, ListExtended) {
  TestServer s;
  Client c(s.Port());
  c.Login();
  // Trash is subscribed while it still exists and deleted last, which leaves a subscription
  // without a mailbox. ASSERT stops the test if any step fails, because the table below would mean
  // nothing on another state.
  for (const char* line : {"CREATE a/b/c", "SUBSCRIBE a/b/c", "SUBSCRIBE Trash", "SUBSCRIBE Archive", "DELETE Trash"}) {
    ASSERT_EQ(c.Cmd(line).back().substr(0, 4), "a OK") << line;
  }
  // Trash is missing from the plain list but appears as \NonExistent when subscriptions are
  // selected; LSUB marks the same name \Noselect. With "%", a/b/c itself doesn't match, so
  // RECURSIVEMATCH reports its parent "a" with CHILDINFO and without \Subscribed. With "*", a/b/c
  // matches directly and no parent is added. The first UNSUBSCRIBE works although the mailbox is
  // gone; the second finds neither mailbox nor subscription.
  run(c, {
             {"LIST \"\" % RETURN (CHILDREN)",
              {"* LIST (\\Subscribed \\HasNoChildren) \"/\" \"Archive\"", "* LIST (\\HasNoChildren) \"/\" INBOX",
               "* LIST (\\HasChildren) \"/\" \"a\"", "a OK LIST completed"}},
             {"LIST (SUBSCRIBED) \"\" *",
              {"* LIST (\\Subscribed) \"/\" \"Archive\"", "* LIST (\\NonExistent \\Subscribed) \"/\" \"Trash\"",
               "* LIST (\\Subscribed) \"/\" \"a/b/c\"", "a OK LIST completed"}},
             {"LIST (SUBSCRIBED RECURSIVEMATCH) \"\" %",
              {"* LIST (\\Subscribed) \"/\" \"Archive\"", "* LIST (\\NonExistent \\Subscribed) \"/\" \"Trash\"",
               "* LIST () \"/\" \"a\" (CHILDINFO (\"SUBSCRIBED\"))", "a OK LIST completed"}},
             {"LIST (SUBSCRIBED RECURSIVEMATCH) \"\" * RETURN (CHILDREN)",
              {"* LIST (\\Subscribed \\HasNoChildren) \"/\" \"Archive\"",
               "* LIST (\\NonExistent \\Subscribed \\HasNoChildren) \"/\" \"Trash\"",
               "* LIST (\\Subscribed \\HasNoChildren) \"/\" \"a/b/c\"", "a OK LIST completed"}},
             {"LSUB \"\" T*", {"* LSUB (\\Noselect \\Subscribed) \"/\" \"Trash\"", "a OK LSUB completed"}},
             {"UNSUBSCRIBE Trash", {"a OK UNSUBSCRIBE completed"}},
             {"UNSUBSCRIBE Trash", {"a NO [NONEXISTENT] No such mailbox"}},
             {"LIST (SUBSCRIBED) \"\" T*", {"a OK LIST completed"}},
         });
}

TEST(Mailbox, MatchList) {
  struct Case {
    const char* name;
    const char* ref;
    const char* pattern;
    bool want;
  };
  for (const Case& k : std::vector<Case>{
           {"Archive/2024", "", "Archive/%", true},
           {"Archive/2024", "Archive", "%", true},
           {"Archive/2024", "", "%", false},
           {"Archive/2024", "", "*", true},
           {"INBOX", "", "inbox", false},
           {"Archive/2024", "Other", "/Archive/*", true},
           {"Archive", "", "A%e", true},
           {"Archive/x", "", "A%x", false},
       }) {
    EXPECT_EQ(MatchList(k.name, '/', k.ref, k.pattern), k.want) << k.name << " " << k.ref << " " << k.pattern;
  }
  // A delimiter of 0 means there is no hierarchy, so "/" is an ordinary character and "%" runs
  // across it.
  EXPECT_TRUE(MatchList("a/b", 0, "", "a%"));
}

TEST(Mailbox, UTF8NamesFollowEnable) {
  TestServer s;
  Client c(s.Port());
  c.Login();
  // Both spellings are one mailbox: &APw- is modified UTF-7 for ü. The pattern stops before that
  // letter so that the same LIST works in either mode, and only the form of the answer changes
  // after ENABLE.
  run(c, {
             {"CREATE Entw&APw-rfe", {"a OK CREATE completed"}},
             {"LIST \"\" Entw*", {"* LIST () \"/\" \"Entw&APw-rfe\"", "a OK LIST completed"}},
             {"ENABLE UTF8=ACCEPT", {"* ENABLED UTF8=ACCEPT", "a OK ENABLE completed"}},
             {"LIST \"\" Entw*", {"* LIST () \"/\" \"Entwürfe\"", "a OK LIST completed"}},
         });
}

}  // namespace
}  // namespace ostrel::imapserver::testing
