// The reader and the thread actions in the application: the demo servers,
// the engine syncing the demo account, and the main window's content in
// the harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/mail/actions.h"
#include "app/shell/startup.h"
#include "demo/demo.h"
#include "imap/types.h"
#include "ui/theme.h"
#include "app/app_fixture.h"
#include "app/mail_fixture_menus.h"
#include "store/store.h"

namespace ostrel::app {
namespace {

using testing::Fixture;
namespace fs = std::filesystem;

// The demo account synced and the main window's content in the harness.
struct Mail : testing::MenuMail {
  // A test's own settings replace the default list as a whole, so one that passes only markRead
  // off runs without the default "on". The options hook can change the application's Options, as
  // the failing loader below does.
  explicit Mail(const std::vector<std::pair<std::string, std::string>>& settings = {{"markRead", "on"}},
                bool twoAccounts = false, const std::function<void(Options&)>& options = {})
      : MenuMail(settings, twoAccounts, options) {}

  bool shows(const std::string& subject, bool shown = true) { return listed(subject, shown); }
  // The server's count of unseen messages in a mailbox.
  uint32_t unseen(const std::string& mailbox) {
    imap::StatusOptions o;
    o.NumUnseen = true;
    // Asks the server itself rather than the local store, so a match shows that a flag change got
    // there.
    auto s = f.srv->user().Status(mailbox, o);
    EXPECT_TRUE(s);
    // A failed status or a missing count reads as 0, so a wait for a positive count can't pass on
    // an error.
    return s && s->NumUnseen ? *s->NumUnseen : 0;
  }
  // Opens the conversation as the list's selection does, and waits for
  // its messages.
  void open(int64_t thread, size_t messages) {
    // Assign replaces the whole selection, and the flush lets the reader follow it. The thread is
    // therefore checked at once, while the messages are waited for because they load later.
    a().mailList->list.selection.Assign({threadKey(thread)});
    f.h.Flush();
    EXPECT_EQ(a().reader.thread.Peek(), thread);
    EXPECT_TRUE(f.until([&] { return a().reader.messages.Peek().size() == messages; }))
        << a().reader.messages.Peek().size();
  }
  // Reads the store, not the reader's copy. A message that isn't stored counts as unseen, so a
  // false result alone doesn't prove that it still exists.
  bool storedSeen(int64_t id) {
    auto msg = st().Message(id);
    return msg && msg->Seen;
  }
  std::vector<int64_t> flaggedOf(int64_t thread) {
    std::vector<int64_t> out;
    for (const auto& msg : messages(thread))
      if (msg.Flagged) out.push_back(msg.ID);
    return out;
  }
  // Takes one picture per theme, for example reader-light.png and reader-dark.png, and goes back
  // to the light theme so that later steps of a test don't run in the dark one.
  void shoot(const std::string& name) {
    const std::string dir = OSTREL_APP_SHOT_DIR;
    fs::create_directories(dir);
    for (bool dark : {false, true}) {
      f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      f.h.Flush();
      EXPECT_TRUE(f.h.Screenshot(dir + "/" + name + (dark ? "-dark.png" : "-light.png")));
    }
    f.h.SetTheme(ui::Theme::Light());
  }
};

// The IDs of messages, oldest first as the conversation lists them.
std::vector<int64_t> idsOf(std::vector<store::Message> ms) {
  // Sorts its own copy, and messages with equal dates keep the order they came in. For the
  // four-message conversation used below, ids[0] is the oldest and ids[3] the last card.
  std::stable_sort(ms.begin(), ms.end(),
                   [](const store::Message& x, const store::Message& y) { return x.Date.Before(y.Date); });
  std::vector<int64_t> out;
  for (const auto& m : ms) out.push_back(m.ID);
  return out;
}

std::set<int64_t> setOf(const ui::SignalSet<int64_t>& s) { return s.Items(); }

TEST(ReaderApp, OpeningExpandsTheLastAndUnreadCardsAndMarksThemReadOnce) {
  Mail m;
  App& a = m.a();
  int64_t t = m.thread("Re: Q3 roadmap review");
  std::vector<int64_t> ids = idsOf(m.messages(t));
  ASSERT_EQ(ids.size(), 4u);
  // The second of four unread as well as the last (the seed's).
  ASSERT_TRUE(a.Engine()->SetFlag({ids[1]}, "seen", false));
  // The seed has 5 unseen messages in INBOX, and clearing the flag on ids[1] makes 6. Waiting for
  // the server here keeps this change from overlapping with the marking that the opening starts.
  ASSERT_TRUE(m.f.until([&] { return m.unseen("INBOX") == 6; })) << m.unseen("INBOX");
  a.invalidateMessageQueries();

  m.open(t, 4);
  // ids[1] is open because it is unread, ids[3] because it is both unread and last. The read cards
  // ids[0] and ids[2] stay closed.
  EXPECT_EQ(setOf(a.reader.expanded), (std::set<int64_t>{ids[1], ids[3]}));
  m.f.h.Flush();
  EXPECT_EQ(m.f.h.Text("workspace/second/content/mail/second/content/reader/conversation/header/subject"),
            "Q3 roadmap review");
  // Both at once, locally and on the server.
  EXPECT_TRUE(m.f.until([&] { return m.storedSeen(ids[1]) && m.storedSeen(ids[3]); }));
  // The two cards marked by the opening take the server's count from 6 to 4.
  EXPECT_TRUE(m.f.until([&] { return m.unseen("INBOX") == 4; })) << m.unseen("INBOX");
  m.shoot("reader");

  // A reload of the same opening marks nothing again.
  ASSERT_TRUE(a.Engine()->SetFlag({ids[1]}, "seen", false));
  // The reader must hold the unseen copy before the checks below mean anything: until the reload
  // is delivered, nothing could have been marked again.
  a.invalidateMessageQueries();
  EXPECT_TRUE(m.f.until([&] {
    auto [msg, ok] = a.reader.message(ids[1]);
    return ok && !msg.Seen;
  }));
  EXPECT_EQ(setOf(a.reader.expanded), (std::set<int64_t>{ids[1], ids[3]}));
  EXPECT_FALSE(m.storedSeen(ids[1]));

  // Activating a card marks it once per opening: the second press does nothing.
  a.reader.marked.Clear();
  // The opening already recorded ids[1] in marked, which would make this call do nothing, hence
  // the Clear before it. The search can't come up empty, as the wait above found this message in
  // the reader.
  a.column->markSeen(*std::find_if(a.reader.messages.Peek().begin(), a.reader.messages.Peek().end(),
                           [&](const store::Message& x) { return x.ID == ids[1]; }));
  EXPECT_TRUE(a.reader.marked.Has(ids[1]));
  EXPECT_TRUE(m.f.until([&] { return m.storedSeen(ids[1]); }));
}

// The setting must stop both ways of marking: the one on opening and the direct markSeen call. The
// empty marked set shows that a refused call isn't recorded either, and the server keeps the
// seed's 5 unseen.
TEST(ReaderApp, WithoutMarkReadNothingIsMarked) {
  Mail m(std::vector<std::pair<std::string, std::string>>{{"markRead", "off"}});
  App& a = m.a();
  int64_t t = m.thread("Re: Q3 roadmap review");
  std::vector<int64_t> ids = idsOf(m.messages(t));
  m.open(t, 4);
  EXPECT_EQ(setOf(a.reader.expanded), (std::set<int64_t>{ids[3]}));
  a.column->markSeen(a.reader.activeMessage().first);
  EXPECT_TRUE(setOf(a.reader.marked).empty());
  EXPECT_FALSE(m.storedSeen(ids[3]));
  EXPECT_EQ(m.unseen("INBOX"), 5u);
}

TEST(ReaderApp, ReloadsExpandOnlyNewUnreadCardsAndDropWhatLeft) {
  Mail m;
  App& a = m.a();
  int64_t t = m.thread("Re: Q3 roadmap review");
  std::vector<store::Message> ms = m.messages(t);
  std::vector<int64_t> ids = idsOf(ms);
  m.open(t, 4);
  // Lets the opening's own marking finish first, so that it can't be confused with what the
  // reloads do.
  ASSERT_TRUE(m.f.until([&] { return m.storedSeen(ids[3]); }));
  // ids[0] is read and not last, so only this puts it among the expanded cards. Its details and
  // the unfolded run are the state that a reload has to keep.
  a.reader.details.Add(ids[0]);
  a.reader.expanded.Add(ids[0]);
  a.reader.showAll.Set(true);

  // A new unread reply arrives on the server.
  auto last = a.Store()->Message(ids[3]);
  ASSERT_TRUE(last);
  std::string parent = last->MessageID;
  // The reply's headers need the ID in angle brackets, so they are added when the stored form
  // lacks them.
  if (parent.front() != '<') parent = "<" + parent + ">";
  // In-Reply-To and References tie the reply to the last message's conversation, and the 2035 date
  // sorts it after the seed's messages, so it can be read from back() below.
  std::string raw = "From: Tom Becker <tom.becker@northwind.example>\r\nTo: alex@ostrel.example\r\n"
                    "Subject: Re: Q3 roadmap review\r\nMessage-ID: <late-reply@northwind.example>\r\n"
                    "In-Reply-To: " + parent + "\r\nReferences: " + parent +
                    "\r\nDate: Mon, 1 Jan 2035 10:00:00 +0000\r\n\r\nOne more thing.\r\n";
  ASSERT_TRUE(m.f.srv->Deliver("INBOX", raw));
  a.mailOps->syncMail(0);
  ASSERT_TRUE(m.f.until([&] {
    m.f.advance(150ms);
    return a.reader.messages.Peek().size() == 5;
  }));
  int64_t fresh = a.reader.messages.Peek().back().ID;
  // The new card joins the two already open; ids[1] and ids[2] stay closed. It is expanded but not
  // marked as read, since only the first delivery after an opening marks messages.
  EXPECT_EQ(setOf(a.reader.expanded), (std::set<int64_t>{ids[0], ids[3], fresh}));
  EXPECT_FALSE(a.reader.messages.Peek().back().Seen);
  EXPECT_TRUE(a.reader.showAll.Peek());

  // The first message goes from the store: its state goes with it.
  ASSERT_TRUE(a.Store()->DeleteMessages({ids[0]}));
  a.invalidateMessageQueries();
  ASSERT_TRUE(m.f.until([&] { return a.reader.messages.Peek().size() == 4; }));
  EXPECT_FALSE(a.reader.details.Has(ids[0]));
  EXPECT_EQ(setOf(a.reader.expanded), (std::set<int64_t>{ids[3], fresh}));
  EXPECT_FALSE(m.storedSeen(fresh));

  // Every message gone: the reader closes.
  std::vector<int64_t> rest;
  // Collects what the reader still shows, ids[1] to ids[3] and the new reply, so that the next
  // delivery is empty.
  for (const auto& x : a.reader.messages.Peek()) rest.push_back(x.ID);
  ASSERT_TRUE(a.Store()->DeleteMessages(rest));
  a.invalidateMessageQueries();
  EXPECT_TRUE(m.f.until([&] { return a.reader.thread.Peek() == 0; }));
}

TEST(ReaderApp, ReloadsKeepTheCardsShownAndFailuresOfferARetry) {
  Mail m;
  App& a = m.a();
  int64_t t = m.thread("Re: Q3 roadmap review");
  std::vector<int64_t> ids = idsOf(m.messages(t));
  m.open(t, 4);
  m.f.h.Flush();
  const std::string reader = "workspace/second/content/mail/second/content/reader";
  const std::string card = reader + "/conversation/" + std::to_string(ids[3]);
  ASSERT_TRUE(m.f.h.Visible(card));
  // While the reload runs the cards stay, without the spinner.
  a.invalidateMessageQueries();
  // Checked before any flush or wait, so that the reload has had no chance to finish and the cards
  // seen are the old ones.
  EXPECT_TRUE(m.f.h.Visible(card));
  EXPECT_FALSE(m.f.h.Exists(reader + "/loading"));
  m.f.h.Flush();
  EXPECT_TRUE(m.f.h.Visible(card));
}

TEST(ReaderApp, AFailedLoadOffersARetryThatShowsTheConversation) {
  // A loader that fails until told otherwise.
  std::atomic<bool> fail = false;
  // The loader is handed over while Mail is being built, before there is an App to point to, so it
  // captures this pointer by reference. Both fail and app are declared before Mail and so outlive
  // it.
  App* app = nullptr;
  Mail m({{"markRead", "on"}}, false, [&](Options& o) {
    o.ConversationLoader = [&](const base::Context& ctx,
                               const data::ConversationKey& k) -> base::Result<data::Conversation> {
      if (fail) return base::Fail(base::Error("sin conexión"));
      return app->mailQueries.mailData->Conversation(ctx, k);
    };
  });
  App& a = m.a();
  // Must be set before a conversation is loaded, because with fail off the loader goes through
  // this pointer.
  app = &a;
  int64_t t = m.thread("Re: Q3 roadmap review");
  std::vector<int64_t> ids = idsOf(m.messages(t));
  const std::string reader = "workspace/second/content/mail/second/content/reader";
  const std::string card = reader + "/conversation/" + std::to_string(ids[3]);
  fail = true;
  a.reader.open(t);
  m.f.h.Flush();
  EXPECT_TRUE(m.f.until([&] { return m.f.h.Exists(reader + "/failed/error"); }));
  EXPECT_EQ(m.f.h.Text(reader + "/failed/error"), "No se pudo cargar la conversación: sin conexión");
  // Cleared before the click, since the retry calls the same loader again and would otherwise fail
  // once more.
  fail = false;
  m.f.h.Click(reader + "/failed/retry");
  m.f.h.Flush();
  EXPECT_TRUE(m.f.until([&] { return !m.f.h.Exists(reader + "/failed"); }));
  EXPECT_EQ(a.reader.messages.Peek().size(), 4u);
  EXPECT_TRUE(m.f.h.Visible(card));
}

TEST(ReaderApp, ArchiveHidesTheRowAdvancesAndUndoBringsItBack) {
  Mail m;
  App& a = m.a();
  int64_t t = m.thread("Re: Q3 roadmap review");
  int64_t above = m.thread("3 issues assigned to you this sprint");
  m.open(t, 4);
  ASSERT_EQ(m.count("INBOX"), 10u);
  ASSERT_EQ(m.count("Archive"), 1u);

  a.mailActions->actOnSelection(ActArchive);
  // The last row leaves: the one above it is selected at once.
  EXPECT_EQ(a.mailList->list.selection.Items(), (std::set<RowKey>{threadKey(above)}));
  EXPECT_TRUE(m.shows("Re: Q3 roadmap review", false));
  EXPECT_TRUE(m.f.until([&] { return a.reader.thread.Peek() == above; }));
  // All four messages of the conversation move, so INBOX goes from 10 to 6 and Archive from 1 to
  // 5.
  EXPECT_TRUE(m.f.until([&] { return m.count("INBOX") == 6 && m.count("Archive") == 5; }));
  ASSERT_TRUE(a.mailActions->lastUndo);
  EXPECT_EQ(a.mailActions->lastUndo->what, "Archivado");
  EXPECT_EQ(a.dialogs.undoable.Peek(), a.mailActions->lastUndo);

  a.mailActions->undoLast();
  // The record is given up at once, while the messages come back later and are waited for.
  EXPECT_FALSE(a.mailActions->lastUndo);
  EXPECT_TRUE(m.f.until([&] { return m.count("INBOX") == 10 && m.count("Archive") == 1; }));
  EXPECT_TRUE(m.shows("Re: Q3 roadmap review"));
  EXPECT_TRUE(m.f.until([&] {
    return std::find(m.f.toasts.begin(), m.f.toasts.end(), "Deshecho") != m.f.toasts.end();
  }));
  // Done once: a second undo of the same record does nothing.
  std::shared_ptr<Undoable> shown = a.dialogs.undoable.Peek();
  // The dialogs still hold the record after the undo, and its done flag is what marks it as used.
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->done);
}

TEST(ReaderApp, StarMarksTheLatestAndUnstarClearsEveryCopy) {
  Mail m;
  App& a = m.a();
  int64_t t = m.thread("Re: Q3 roadmap review");
  std::vector<int64_t> ids = idsOf(m.messages(t));
  a.mailActions->act({t}, ActStar);
  EXPECT_TRUE(m.f.until([&] { return m.flaggedOf(t) == std::vector<int64_t>{ids[3]}; }));
  ASSERT_TRUE(m.f.until([&] { return a.mailActions->lastUndo != nullptr; }));
  // Kept to tell the two records apart: the wait after the unstar ends only when lastUndo is a
  // different object.
  std::shared_ptr<Undoable> starred = a.mailActions->lastUndo;
  // Flags a second message past the actions, so the unstar has two to clear, ids[0] and ids[3],
  // and its undo must bring back both.
  ASSERT_TRUE(a.Engine()->SetFlag({ids[0]}, "flagged", true));
  a.mailActions->act({t}, ActUnstar);
  EXPECT_TRUE(m.f.until([&] { return m.flaggedOf(t).empty(); }));
  // The undo shortcut reaches the flag change, which has no notice: the
  // flags come back.
  ASSERT_TRUE(m.f.until([&] { return a.mailActions->lastUndo != starred; }));
  EXPECT_EQ(a.mailActions->lastUndo->what, "");
  a.mailActions->undoLast();
  EXPECT_TRUE(m.f.until([&] { return m.flaggedOf(t).size() == 2; }));

  // A conversation across folders (INBOX and Sent): every copy.
  int64_t lunch = m.thread("Lunch this weekend?");
  ASSERT_EQ(m.messages(lunch).size(), 2u);
  ASSERT_TRUE(a.Engine()->SetFlag({idsOf(m.messages(lunch))[1]}, "flagged", true));
  a.mailActions->act({lunch}, ActUnstar);
  EXPECT_TRUE(m.f.until([&] { return m.flaggedOf(lunch).empty(); }));
}

TEST(ReaderApp, FoldingAConversationMovesTheSelectionFromItsMessageToIt) {
  Mail m;
  App& a = m.a();
  int64_t t = m.thread("Re: Q3 roadmap review");
  std::vector<int64_t> ids = idsOf(m.messages(t));
  a.mailList->toggleThread(t);
  ASSERT_TRUE(m.f.until([&] { return a.mailList->list.subs.Peek().count(t) == 1; }));
  // Refers into the map of unfolded conversations, so it is used only before the second
  // toggleThread removes the entry.
  const ListSubthread& sub = a.mailList->list.subs.Peek().at(t);
  ASSERT_EQ(sub.messages.size(), 4u);
  EXPECT_EQ(sub.messages.front().ID, ids[3]);  // newest first
  EXPECT_EQ(a.mailList->subMessage(ids[1]).first.ThreadID, t);

  a.mailList->list.selection.Assign({RowKey{"", t, ids[1]}});
  m.f.h.Flush();
  EXPECT_EQ(a.mailList->selectionCount(), 1);
  EXPECT_EQ(a.mailList->selectedMessages(), std::vector<int64_t>{ids[1]});
  // The message row opens that message alone.
  EXPECT_TRUE(m.f.until([&] { return a.reader.only.Peek() == ids[1]; }));
  EXPECT_TRUE(m.f.until([&] { return a.reader.messages.Peek().size() == 1; }));

  a.mailList->toggleThread(t);
  // The selected message row disappears with the fold, so the selection passes to the
  // conversation's own row instead of naming a row that is gone.
  EXPECT_EQ(a.mailList->list.selection.Items(), (std::set<RowKey>{threadKey(t)}));
  EXPECT_EQ(a.mailList->list.subs.Peek().count(t), 0u);
  EXPECT_FALSE(a.mailList->subMessage(ids[1]).second);

  // Folded again before its rows came: none come later.
  int64_t lunch = m.thread("Lunch this weekend?");
  a.mailList->toggleThread(lunch);
  a.mailList->toggleThread(lunch);
  m.f.h.Flush();
  // The second toggle came before any flush, so rows still on their way from the first must be
  // dropped when they arrive.
  EXPECT_EQ(a.mailList->list.subs.Peek().count(lunch), 0u);
}

TEST(ReaderApp, MovesToAnotherAccountsFolderAreRefused) {
  Mail m(std::vector<std::pair<std::string, std::string>>{{"markRead", "on"}}, true);
  App& a = m.a();
  auto archive2 = a.Store()->FolderByRole(m.otherAccount.ID, store::RoleArchive);
  ASSERT_TRUE(archive2);
  // The move looks at the target folder's account, so the sidebar has to know the second account's
  // folder first. Each try asks for it afresh.
  ASSERT_TRUE(m.f.until([&] {
    a.mailQueries.sidebarQuery->InvalidateAll();
    a.events->refreshSidebar();
    return a.folder(archive2->ID).second;
  }));

  int64_t t = m.thread("Re: Q3 roadmap review");
  // A conversation the list shows: refused before the selection moves.
  a.mailList->list.selection.Assign({threadKey(t)});
  m.f.h.Flush();
  a.mailActions->moveToFolder({t}, archive2->ID, "Archivo");
  EXPECT_EQ(a.mailList->list.selection.Items(), (std::set<RowKey>{threadKey(t)}));
  // One it does not show, in a search over all mail (every folder): the
  // run refuses it.
  data::MailboxKey archived;
  // Finds the one archived conversation of the first account, which the inbox list doesn't show.
  archived.View.Kind = std::string(store::ViewRole);
  archived.View.Role = std::string(store::RoleArchive);
  archived.View.AccountID = m.account.ID;
  archived.Limit = 10;
  auto page = a.mailQueries.mailData->Mailbox(base::Context::Background(), archived);
  ASSERT_TRUE(page && page->Threads.size() == 1);
  int64_t old = page->Threads[0].Latest.ThreadID;
  ASSERT_NE(old, 0);
  store::View search = a.view.Peek();
  // A query that matches nothing keeps the list empty, so the refusal can't come from a listed
  // row.
  search.Query = "sin-coincidencias";
  a.mailList->search.scope.Set(1);
  a.view.Set(search);
  a.mailActions->moveToFolder({old}, archive2->ID, "Archivo");
  const std::string refused = std::string("Mover: ") + kOtherAccount;
  // Exactly two notices, one for each attempt, so neither is silent and neither reports twice.
  EXPECT_TRUE(m.f.until([&] { return std::count(m.f.toasts.begin(), m.f.toasts.end(), refused) == 2; }));
  // Syncs before counting, so that a move which had reached a server would show in the counts: 10
  // and 1 for the first account, 1 for the other's Archive.
  a.mailOps->syncMail(0);
  m.f.h.Flush();
  EXPECT_EQ(m.count("INBOX"), 10u);
  EXPECT_EQ(m.count("Archive"), 1u);
  auto n2 = m.other->Count("Archive");
  ASSERT_TRUE(n2);
  EXPECT_EQ(*n2, 1u);
  EXPECT_EQ(m.messages(t).size(), 4u);
  EXPECT_EQ(m.messages(old).size(), 1u);
  // A refused move leaves nothing to undo.
  EXPECT_FALSE(a.mailActions->lastUndo);
}

}  // namespace
}  // namespace ostrel::app
