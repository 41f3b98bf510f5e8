// The context menus of mail items over the demo servers: what each item
// acts on, the move submenu's folders, single messages with undo, and
// the recipients and person menus.
#include <gtest/gtest.h>

#include <QMenu>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/composer/composer.h"
#include "app/mail/actions.h"
#include "app/mail_fixture_menus.h"
#include "app/panes/days_pane.h"
#include "ui/clipboard.h"
#include "ui/menu.h"

namespace ostrel::app {
namespace {

using testing::MenuMail;

// Only the direct children are listed, and separators count as empty labels. A null submenu gives
// an empty list, so a missing "Mover a" shows up as failed counts and not as a crash.
std::vector<std::string> labels(const ui::MenuItem* sub) {
  std::vector<std::string> out;
  if (sub)
    for (const auto& it : sub->items) out.push_back(it.label);
  return out;
}

TEST(ThreadMenu, ActsOnTheSelectionOnlyWhenTheClickedRowIsInIt) {
  MenuMail m;
  App& a = m.a();
  const int64_t roadmap = m.thread("Re: Q3 roadmap review");
  const int64_t tokens = m.thread("Design tokens are merged 🎨");
  const int64_t reader = m.thread("Reader redesign: final review");
  ASSERT_TRUE(roadmap && tokens && reader);
  // The selection stays as it is for both halves; only the clicked row changes, first one outside
  // it and then one inside.
  m.select({roadmap, tokens});

  // Outside the selection: the clicked conversation alone.
  ui::Menu outside = m.f.h.ContextMenu("list/" + std::string("thread-") + std::to_string(reader));
  ASSERT_NE(outside.Find("Destacar"), nullptr) << outside.Outline();
  EXPECT_TRUE(outside.Activate("Destacar"));
  EXPECT_TRUE(m.f.until([&] { return m.flagged(reader); }));
  EXPECT_FALSE(m.flagged(roadmap));
  EXPECT_FALSE(m.flagged(tokens));

  // Inside: every selected conversation, worded after the clicked one.
  ui::Menu inside;
  a.mailMenus->threadMenu(inside, m.summary(tokens));
  EXPECT_NE(inside.Find("Marcar como leído"), nullptr) << inside.Outline();  // tokens is unread
  ASSERT_TRUE(inside.Activate("Destacar"));
  EXPECT_TRUE(m.f.until([&] { return m.flagged(roadmap) && m.flagged(tokens); }));
  const ui::MenuItem* move = inside.Find("Mover a");
  ASSERT_NE(move, nullptr);
  EXPECT_TRUE(move->enabled);
}

TEST(ThreadMenu, RepliesOfAConversationOrMessageRowAnswerItsMessageInTheirKind) {
  MenuMail m;
  App& a = m.a();
  const int64_t roadmap = m.thread("Re: Q3 roadmap review");
  ASSERT_TRUE(roadmap);
  const store::ThreadSummary t = m.summary(roadmap);
  struct Case {
    const char* item;
    ComposeKind kind;
  } cases[] = {
      {"Responder", ComposeKind::Reply},
      {"Responder a todos", ComposeKind::ReplyAll},
      {"Reenviar", ComposeKind::Forward},
  };
  for (bool messageRow : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(messageRow ? "message row: " : "conversation row: ") + c.item);
      ui::Menu menu;
      if (messageRow) {
        a.mailList->subMessageMenu(menu, t.Latest);
      } else {
        a.mailMenus->threadMenu(menu, t);
      }
      // Composers from earlier cases stay open, so the count is taken anew each time and the one
      // just opened is the last in the list.
      const size_t before = a.composers->open.size();
      ASSERT_TRUE(menu.Activate(c.item)) << menu.Outline();
      ASSERT_TRUE(m.f.until([&] { return a.composers->open.size() == before + 1; }));
      const ComposerPtr& opened = a.composers->open.back();
      EXPECT_EQ(opened->kind, c.kind);
      EXPECT_EQ(opened->original, t.Latest.ID);
    }
  }
}

TEST(ThreadMenu, TheMoveSubmenuListsTheAccountsOtherUsableFolders) {
  MenuMail m;
  App& a = m.a();
  const int64_t t = m.thread("Re: Q3 roadmap review");
  // Folders the menu must leave out, beside the server's own.
  auto fs = a.folders.Peek();
  // This refers into the copy fs, so nothing changes for the application until Set hands the copy
  // back; that must come before the menu is built from the folders.
  std::vector<store::Folder>& mine = fs[m.account.ID];
  // One folder is left out for its role and one because it cannot be selected, so it takes no
  // mail; the third is listed, with its "&" and "<" appearing as plain text.
  store::Folder important, noselect, literal;
  important.ID = 9001, important.AccountID = m.account.ID, important.Name = "Importantes", important.Role = "important";
  noselect.ID = 9002, noselect.AccountID = m.account.ID, noselect.Name = "[Gmail]", noselect.NoSelect = true;
  literal.ID = 9003, literal.AccountID = m.account.ID, literal.Name = "R&D <equipo>";
  mine.insert(mine.end(), {important, noselect, literal});
  a.folders.Set(fs);

  ui::Menu menu;
  a.mailMenus->threadMenu(menu, m.summary(t));
  std::vector<std::string> got = labels(menu.Find("Mover a"));
  // The inbox is where the conversation is; trash, junk and archive by role.
  EXPECT_EQ(std::count(got.begin(), got.end(), "Bandeja de entrada"), 0);
  // A folder with a known role is listed once, under the role's Spanish name: "Trash" comes as
  // "Papelera". One without such a role keeps its own name.
  for (const char* want : {"Papelera", "Correo no deseado", "Archivo", "Enviados", "R&D <equipo>"})
    EXPECT_EQ(std::count(got.begin(), got.end(), want), 1) << want << "\n" << menu.Outline();
  for (const char* gone : {"Importantes", "[Gmail]", "Trash", "Junk", "Archive"})
    EXPECT_EQ(std::count(got.begin(), got.end(), gone), 0) << gone;
}

TEST(ThreadMenu, AMoveWithinOneAccountReachesTheServerAndIsUndone) {
  MenuMail m;
  App& a = m.a();
  const int64_t t = m.thread("Reader redesign: final review");
  // These counts are the base for the rest: one message moved makes 10 and 1 into 9 and 2, and the
  // undo brings 10 and 1 back.
  ASSERT_EQ(m.count("INBOX"), 10u);
  ui::Menu menu;
  a.mailMenus->threadMenu(menu, m.summary(t));
  ASSERT_TRUE(menu.Activate("Mover a/Archivo")) << menu.Outline();
  EXPECT_TRUE(m.f.until([&] { return m.count("INBOX") == 9 && m.count("Archive") == 2; }));
  // The counts alone do not show that the undo record has been set, and undoLast works on that
  // record, so it is waited for as well.
  ASSERT_TRUE(m.f.until([&] { return a.mailActions->lastUndo != nullptr; }));
  EXPECT_EQ(a.mailActions->lastUndo->what, "Movido a Archivo");
  a.mailActions->undoLast();
  EXPECT_TRUE(m.f.until([&] { return m.count("INBOX") == 10 && m.count("Archive") == 1; }));
}

TEST(ThreadMenu, AMoveIsDisabledWhenTheActedConversationsSpanTwoAccounts) {
  MenuMail m(true);
  App& a = m.a();
  const int64_t mine = m.thread("Re: Q3 roadmap review");
  const int64_t theirs = m.thread("Re: Q3 roadmap review", m.otherAccount.ID);
  ASSERT_TRUE(mine && theirs);
  m.select({mine, theirs});
  ui::Menu both;
  a.mailMenus->threadMenu(both, m.summary(mine));
  const ui::MenuItem* move = both.Find("Mover a");
  ASSERT_NE(move, nullptr) << both.Outline();
  // A folder belongs to one account, so no target would fit both conversations. The clicked one is
  // in a single account; it is the selection around it that rules the move out.
  EXPECT_FALSE(move->enabled);
  // The other actions still reach both.
  EXPECT_TRUE(both.Find("Archivar")->enabled);
  // Clicked outside the selection, one account again.
  const int64_t lunch = m.thread("Lunch this weekend?");
  ui::Menu one;
  a.mailMenus->threadMenu(one, m.summary(lunch));
  EXPECT_TRUE(one.Find("Mover a")->enabled);
}

TEST(MessageMenu, FlagAndMoveOfOneMessageWithUndo) {
  MenuMail m;
  App& a = m.a();
  const int64_t t = m.thread("Reader redesign: final review");
  std::vector<store::Message> ms = m.messages(t);
  ASSERT_EQ(ms.size(), 1u);
  const store::Message msg = ms[0];
  ASSERT_FALSE(msg.Flagged);

  ui::Menu menu;
  a.mailMenus->messageMenu(menu, msg);
  EXPECT_NE(menu.Find("Marcar como leído"), nullptr) << menu.Outline();
  ASSERT_TRUE(menu.Activate("Destacar"));
  EXPECT_TRUE(m.f.until([&] { return m.flagged(t); }));
  // The flag's undo has no notice.
  ASSERT_TRUE(m.f.until([&] { return a.mailActions->lastUndo != nullptr; }));
  EXPECT_EQ(a.mailActions->lastUndo->what, "");
  a.mailActions->undoLast();
  EXPECT_TRUE(m.f.until([&] { return !m.flagged(t); }));

  // The same menu, built before the flag was set and undone, still acts on its message.
  ASSERT_TRUE(menu.Activate("Archivar"));
  EXPECT_TRUE(m.f.until([&] { return m.count("INBOX") == 9 && m.count("Archive") == 2; }));
  // The flag's record may still be in lastUndo at this point, so waiting for just any record could
  // end too early; the title tells the two apart.
  ASSERT_TRUE(m.f.until([&] { return a.mailActions->lastUndo && a.mailActions->lastUndo->what == "Archivado"; }));
  // Both hold the same record and not equal copies, so the action on the bar and undoLast reverse
  // the same move.
  EXPECT_EQ(a.dialogs.undoable.Peek(), a.mailActions->lastUndo);
  a.mailActions->undoLast();
  EXPECT_TRUE(m.f.until([&] { return m.count("INBOX") == 10 && m.count("Archive") == 1; }));
}

// Flag changes land in the order they were asked: one held up behind
// others (a reader's mark of opening, say) never lands after the user's
// later change, be it the menu's, "mark all read" or an undo.
TEST(MessageMenu, TheUsersLastFlagChangeLandsLast) {
  MenuMail m;
  App& a = m.a();
  const int64_t t = m.thread("Reader redesign: final review");
  std::vector<store::Message> ms = m.messages(t);
  ASSERT_EQ(ms.size(), 1u);
  const int64_t id = ms[0].ID;
  auto seen = [&] { return m.messages(t).at(0).Seen; };
  store::View inbox;
  inbox.Kind = std::string(store::ViewRole);
  inbox.Role = std::string(store::RoleInbox);
  // Asks the changes while the ordered lane is busy, then waits until it
  // has run everything asked.
  auto whileBusy = [&](const std::function<void()>& ask) {
    std::promise<void> go;
    // This job holds the lane until go is set, so everything ask() puts on the lane queues up
    // behind it. The future is shared because that lets the lambda be copied, which a plain future
    // does not allow.
    a.runInOrder("Ocupado", [wait = go.get_future().share()]() -> base::Status {
      wait.wait();
      return {};
    });
    ask();
    go.set_value();
    // On the heap and shared with the job, so the flag is still valid if until() gives up before
    // the job has run; atomic because the job runs off this thread.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    // Queued after all that was asked, this job runs only once those have had their turn, so its
    // flag marks the end of the lot.
    a.runInOrder("Fin", [drained]() -> base::Status {
      *drained = true;
      return {};
    });
    return m.f.until([&] { return drained->load(); });
  };
  // The menu words its item after the message it is given, so Seen is set by hand on a copy: while
  // the lane is held up the store still has the old state.
  auto menuOf = [&](bool shownSeen) {
    store::Message shown = ms[0];
    shown.Seen = shownSeen;
    auto menu = std::make_unique<ui::Menu>();
    a.mailMenus->messageMenu(*menu, shown);
    return menu;
  };

  // The reader marks it read, then the user marks it unread from the menu.
  ASSERT_TRUE(whileBusy([&] { a.mailOps->setSeen({id}, false); }));
  ASSERT_TRUE(whileBusy([&] {
    a.mailOps->setSeen({id}, true);
    EXPECT_TRUE(menuOf(true)->Activate("Marcar como no leído"));
  }));
  // Run in the order asked, read and then unread leaves unread; the other way round the reader's
  // mark would win.
  EXPECT_FALSE(seen());

  // Marked unread, then all marked read.
  ASSERT_TRUE(whileBusy([&] {
    a.mailOps->setSeen({id}, false);
    a.mailMenus->markAllRead(inbox);
  }));
  EXPECT_TRUE(seen());
  auto unread = a.Store()->UnreadMessageIDs(inbox);
  ASSERT_TRUE(unread);
  EXPECT_TRUE(unread->empty());

  // Marked read from the menu, opened (the reader's mark) and undone.
  ASSERT_TRUE(whileBusy([&] { a.mailOps->setSeen({id}, false); }));
  ASSERT_TRUE(menuOf(false)->Activate("Marcar como leído"));
  // A flag change's undo has no title (the last one was "mark all read").
  ASSERT_TRUE(m.f.until([&] { return a.mailActions->lastUndo && a.mailActions->lastUndo->what.empty(); }));
  // Kept before the reader's mark is asked, so that undoLast is given exactly the menu's record
  // whatever lastUndo holds by then.
  std::shared_ptr<Undoable> undo = a.mailActions->lastUndo;
  EXPECT_TRUE(seen());
  ASSERT_TRUE(whileBusy([&] {
    a.mailOps->setSeen({id}, true);
    a.mailActions->undoLast(undo);
  }));
  // The undo puts back the state from before the menu's change, unread, even though the reader's
  // mark came in between.
  EXPECT_FALSE(seen());
}

TEST(RecipientsMenu, OneSubmenuPerRecipientAndCopyAllFromTwo) {
  MenuMail m;
  App& a = m.a();
  store::Message one;
  one.To = {{"Ana Pérez", "ana@example.com"}};
  ui::Menu single;
  a.mailMenus->recipientsMenu(single, one);
  EXPECT_EQ(single.Outline(),
            "Ana Pérez\n  Escribir mensaje\n  Ver sus correos\n  Ver por día\n  -\n  Copiar dirección\n");

  store::Message two;
  // Without a name the address serves as the label. In the copied text it also stands bare, where
  // a named recipient becomes "Name <address>", with To before Cc.
  two.To = {{"", "leo@mailbox.example"}};
  two.Cc = {{"Tom & Co", "tom@northwind.example"}};
  ui::Menu menu;
  a.mailMenus->recipientsMenu(menu, two);
  std::vector<std::string> got;
  for (const auto& it : menu.Items()) got.push_back(it.label);
  EXPECT_EQ(got, (std::vector<std::string>{"leo@mailbox.example", "Tom & Co", "", "Copiar todas las direcciones"}));
  ASSERT_TRUE(menu.Activate("Copiar todas las direcciones"));
  EXPECT_EQ(ui::PasteText().value_or(""), "leo@mailbox.example, Tom & Co <tom@northwind.example>");

  // A person's items carry the address.
  ASSERT_TRUE(menu.Activate("Tom & Co/Ver sus correos"));
  EXPECT_EQ(a.section.Peek(), Section::Mail);
  EXPECT_EQ(a.view.Peek().Query, "from:tom@northwind.example");
  EXPECT_EQ(a.mailList->search.scope.Peek(), 1);
  // The day view gets the bare address, while the search above gets it with "from:" in front.
  ASSERT_TRUE(menu.Activate("leo@mailbox.example/Ver por día"));
  EXPECT_EQ(a.section.Peek(), Section::Days);
  EXPECT_EQ(a.days->sender.Peek(), "leo@mailbox.example");
}

TEST(MarkAllRead, NothingUnreadSaysSoAndRecordsNoUndo) {
  MenuMail m;
  App& a = m.a();
  store::View sent;
  sent.Kind = std::string(store::ViewRole);
  sent.Role = std::string(store::RoleSent);
  ui::Menu menu;
  a.mailMenus->markAllReadItem(menu, sent);
  ASSERT_TRUE(menu.Activate("Marcar todo como leído"));
  EXPECT_TRUE(m.f.until([&] { return m.toasted("No hay correos sin leer"); }));
  // Looked at after the notice, by which time the action has found nothing to mark; a record here
  // would offer to undo nothing.
  EXPECT_FALSE(a.mailActions->lastUndo);

  // The inbox's unread mail, undone as a whole.
  store::View inbox = sent;
  inbox.Role = std::string(store::RoleInbox);
  a.mailMenus->markAllRead(inbox);
  ASSERT_TRUE(m.f.until(
      [&] { return a.mailActions->lastUndo && a.mailActions->lastUndo->what == "Marcado todo como leído"; }));
  auto unread = a.Store()->UnreadMessageIDs(inbox);
  ASSERT_TRUE(unread);
  EXPECT_TRUE(unread->empty());
  a.mailActions->undoLast();
  EXPECT_TRUE(m.f.until([&] {
    auto u = a.Store()->UnreadMessageIDs(inbox);
    return u && !u->empty();
  }));
}

// Each sidebar row's "Marcar todo como leído" reaches the marking of its own
// mailbox: the inbox's unread mail goes read, undone as a whole.
TEST(MarkAllRead, TheSidebarRowsMarkTheirMailboxReadUndoably) {
  MenuMail m;
  App& a = m.a();
  store::View inbox;
  inbox.Kind = std::string(store::ViewRole);
  inbox.Role = std::string(store::RoleInbox);
  auto unread = [&] {
    auto u = a.Store()->UnreadMessageIDs(inbox);
    return u ? u->size() : size_t{0};
  };
  const size_t before = unread();
  // With nothing unread no record would be set, as the test above shows, and the waits in the loop
  // would run out.
  ASSERT_GT(before, 0u);
  const std::string rows[] = {"all-inboxes", "unread", "account-" + std::to_string(m.account.ID)};
  for (const std::string& row : rows) {
    // Each row's record has the same title, so the one left from the row before would end the wait
    // below before the new marking was done.
    a.mailActions->lastUndo.reset();
    ASSERT_TRUE(m.f.h.ContextMenu(row).Activate("Marcar todo como leído")) << row;
    ASSERT_TRUE(m.f.until(
        [&] { return a.mailActions->lastUndo && a.mailActions->lastUndo->what == "Marcado todo como leído"; }))
        << row;
    EXPECT_EQ(unread(), 0u) << row;
    EXPECT_EQ(a.dialogs.undoable.Peek(), a.mailActions->lastUndo) << row;
    a.mailActions->undoLast();
    // The next row starts from the full count again, so the undo must have landed before the loop
    // goes on.
    EXPECT_TRUE(m.f.until([&] { return unread() == before; })) << row;
  }
}

}  // namespace
}  // namespace ostrel::app
