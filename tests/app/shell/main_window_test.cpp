// The main window under the harness with the demo account synced: opening
// and reading ahead, the selection panel, paging, the sidebar's failure and
// the launcher badge.
#include <gtest/gtest.h>

#include "app/mail_fixture_list.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app::testing {
namespace {

std::vector<int64_t> ids(const std::vector<store::Message>& ms) {
  std::vector<int64_t> out;
  for (const auto& m : ms) out.push_back(m.ID);
  return out;
}

TEST(MainWindow, ClicksOpenTheSelectionAndReadAheadItsNeighbours) {
  MailFixture f;
  App& a = f.open();
  using Shown = std::pair<int64_t, int64_t>;
  // Every opening starts from a closed reader, which folds the run again:
  // an unfolded run that stays shows the reader was not opened anew.
  auto unfold = [&] { a.reader.showAll.Set(true); };
  auto openedAgain = [&] { return !a.reader.showAll.Peek(); };
  ASSERT_TRUE(f.listed(7));
  f.h.Flush();
  const std::vector<store::ThreadSummary> ts = a.mailList->list.threads.Peek();
  EXPECT_EQ(f.h.Text("listbar/title"), "Todas las bandejas de entrada");
  EXPECT_EQ(f.h.Text("listbar/count"), std::to_string(a.mailList->list.total.Peek()));
  f.shots("main-list");

  int64_t first = ts.front().Latest.ThreadID, last = ts.back().Latest.ThreadID;
  ASSERT_EQ(a.column->shows(), (Shown{0, 0}));
  f.h.Click(f.threadPath(first));
  f.h.Flush();
  ASSERT_EQ(a.column->shows(), (Shown{first, 0}));
  unfold();
  ASSERT_TRUE(a.mailList->aheadOf(first));
  std::vector<int64_t> want;
  for (size_t i = 1; i <= 5; ++i) want.push_back(ts[i].Latest.ID);
  EXPECT_EQ(ids(*a.mailList->aheadOf(first)), want);
  // The conversation already open is not opened again.
  f.h.Click(f.threadPath(first));
  f.h.Flush();
  EXPECT_EQ(a.column->shows(), (Shown{first, 0}));
  EXPECT_FALSE(openedAgain());

  // Extending the selection leaves the reader and shows the panel.
  f.h.Click(f.threadPath(ts[1].Latest.ThreadID), ui::kModCtrl);
  f.h.Flush();
  EXPECT_EQ(a.column->shows(), (Shown{first, 0}));
  EXPECT_FALSE(openedAgain());
  EXPECT_EQ(f.h.Text("selection/text"), "2 conversaciones seleccionadas");
  EXPECT_TRUE(f.h.Enabled("selection/move"));
  f.shots("main-selection");
  f.h.Resize(QSize(900, 520));
  f.h.Flush();
  f.shots("main-selection");
  f.h.Resize(QSize(1280, 800));

  // Leaving the several rows for none closes the reader.
  a.mailList->list.selection.Clear();
  f.h.Flush();
  EXPECT_EQ(a.column->shows(), (Shown{0, 0}));

  // Outside the mail section nothing opens; coming back opens the selection.
  a.section.Set(Section::Contacts);
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("list"));
  a.mailList->list.selection.Assign({threadKey(last)});
  f.h.Flush();
  EXPECT_EQ(a.column->shows(), (Shown{0, 0}));
  a.section.Set(Section::Mail);
  f.h.Flush();
  EXPECT_EQ(a.column->shows(), (Shown{last, 0}));
  // The last row reads ahead only the one above it.
  EXPECT_EQ(ids(*a.mailList->aheadOf(last)), std::vector<int64_t>{ts[ts.size() - 2].Latest.ID});
  EXPECT_FALSE(a.mailList->aheadOf(424242));

  f.h.Resize(QSize(900, 520));
  f.h.Flush();
  f.shots("main-list");
}

TEST(MainWindow, FoldingAGroupKeepsItsCountAndHidesItsRows) {
  MailFixture f;
  App& a = f.open();
  ASSERT_TRUE(f.listed(7));
  f.h.Flush();
  const ListRow header = a.mailList->list.rows.Peek().front();
  ASSERT_FALSE(header.Header.empty());
  int64_t firstThread = a.mailList->list.threads.Peek().front().Latest.ThreadID;
  ASSERT_TRUE(f.h.Exists(f.threadPath(firstThread)));
  f.h.Click("group-" + header.Header);
  f.h.Flush();
  EXPECT_TRUE(a.mailList->list.folded.Items().count(header.Header));
  EXPECT_FALSE(f.h.Exists(f.threadPath(firstThread)));
  EXPECT_EQ(a.mailList->list.rows.Peek().front().Count, header.Count);
  // It stays folded in another view.
  store::View sent;
  sent.Kind = std::string(store::ViewRole);
  sent.Role = "archive";
  a.mainWindow->showView(sent);
  f.h.Flush();
  EXPECT_TRUE(a.mailList->list.folded.Items().count(header.Header));
}

// The store holds the mail itself here: the engine is not started, so the
// pages are the store's own and nothing else reloads them meanwhile.
TEST(MainWindow, ScrollingNearTheEndLoadsThousandMoreOnlyForAFullPage) {
  Fixture f;
  App& a = f.make();
  {
    store::Account acc;
    acc.Email = "alex@ostrel.example";
    auto id = a.Store()->SaveAccount(acc);
    ASSERT_TRUE(id);
    store::Folder inbox;
    inbox.Path = inbox.Name = "INBOX";
    inbox.Role = "inbox";
    auto fs = a.Store()->SyncFolders(*id, {inbox});
    ASSERT_TRUE(fs);
    std::vector<store::Message> ms;
    for (int i = 0; i < 2500; ++i) {
      store::Message m;
      m.AccountID = *id;
      m.FolderID = fs->front().ID;
      m.UID = static_cast<uint32_t>(i + 1);
      m.MessageID = "<m" + std::to_string(i) + "@example.com>";
      m.Subject = "Mensaje " + std::to_string(i);
      m.From = {"Remitente", "r" + std::to_string(i % 50) + "@example.com"};
      m.Date = base::Time::Unix(1'760'000'000 + i * 60);
      ms.push_back(std::move(m));
    }
    ASSERT_TRUE(a.Store()->AddMessages(ms));
  }
  f.h.Mount([&a] { a.View(); }, QSize(1280, 800));
  // On every way out the view goes before the application.
  struct Done {
    std::function<void()> fn;
    ~Done() { fn(); }
  } done{[&] { f.h.Mount([] {}); }};
  auto page = [&] { return a.mailList->list.page.Peek(); };
  auto settled = [&](int limit) {
    return f.until([&] { return page() && page()->key.Limit == limit; });
  };
  ASSERT_TRUE(settled(1000));
  EXPECT_EQ(page()->mailbox->Paged, 1000);
  const int64_t total = 2500;
  EXPECT_EQ(page()->mailbox->Total, total);

  // Scrolled near the end by the user's wheel.
  auto wheelToEnd = [&] {
    ThreadList::Element* l = a.mailList->list.list;
    ASSERT_NE(l, nullptr);
    l->SetScrollY(1 << 30);
    f.h.Wheel("list", -1);
    f.h.Wheel("list", 1);
    f.h.Flush();
  };
  // Reported twice before the larger page comes: one step; a list no
  // longer shown raises nothing.
  a.mailList->listNearEnd(nullptr);
  EXPECT_EQ(a.mailList->list.limit.Peek(), 1000);
  a.mailList->listNearEnd(a.mailList->list.list);
  a.mailList->listNearEnd(a.mailList->list.list);
  EXPECT_EQ(a.mailList->list.limit.Peek(), 2000);
  ASSERT_TRUE(settled(2000));
  EXPECT_EQ(a.mailList->list.limit.Peek(), 2000);
  EXPECT_EQ(page()->mailbox->Paged, 2000);

  wheelToEnd();
  EXPECT_EQ(a.mailList->list.limit.Peek(), 3000);
  ASSERT_TRUE(settled(3000));
  EXPECT_EQ(page()->mailbox->Paged, total);
  EXPECT_EQ(a.mailList->list.threads.Peek().size(), static_cast<size_t>(total));
  // A page that is not full loads nothing more.
  wheelToEnd();
  EXPECT_EQ(a.mailList->list.limit.Peek(), 3000);
}

TEST(MainWindow, ThePanelMovesOnlyConversationsOfOneAccount) {
  MailFixture f;
  auto second = demo::Server::Start("beto@ostrel.example", "otra", true);
  ASSERT_TRUE(second) << second.error().Text();
  App& a = f.open(QSize(1280, 800), f.options(), [&](App& opened) { ASSERT_TRUE(addDemoAccount(opened, **second)); });
  int64_t mine = 0, theirs = 0, other = 0;
  // Both accounts' inboxes listed, each conversation by its latest copy.
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    mine = theirs = other = 0;
    for (const auto& t : a.mailList->list.threads.Peek()) {
      int64_t id = t.Latest.ThreadID;
      if (t.Latest.AccountID != f.account.ID) {
        if (!theirs) theirs = id;
      } else if (!mine) {
        mine = id;
      } else if (!other) {
        other = id;
      }
    }
    return mine && theirs && other;
  }));
  f.h.Flush();

  a.mailList->list.selection.Assign({threadKey(mine), threadKey(other)});
  f.h.Flush();
  EXPECT_TRUE(f.h.Enabled("selection/move"));
  a.mailList->list.selection.Assign({threadKey(mine), threadKey(theirs)});
  f.h.Flush();
  EXPECT_FALSE(f.h.Enabled("selection/move"));
  EXPECT_EQ(f.h.Tooltip("selection/move"),
            "Selecciona conversaciones de una misma cuenta para moverlas a una carpeta");
  // The other buttons still act on both: each leaves its account's inbox
  // for its archive.
  auto archived = [&](int64_t thread) {
    auto msgs = a.Store()->Thread(thread);
    if (!msgs) return false;
    bool inArchive = false;
    for (const store::Message& m : *msgs) {
      auto inbox = a.Store()->FolderByRole(m.AccountID, store::RoleInbox);
      auto archive = a.Store()->FolderByRole(m.AccountID, store::RoleArchive);
      if (!inbox || !archive || m.FolderID == inbox->ID) return false;
      inArchive = inArchive || m.FolderID == archive->ID;
    }
    return inArchive;
  };
  ASSERT_FALSE(archived(mine));
  ASSERT_FALSE(archived(theirs));
  f.h.Click("selection/archive");
  EXPECT_TRUE(f.until([&] {
    f.advance(150ms);
    return archived(mine) && archived(theirs);
  }));
  EXPECT_FALSE(archived(other));
  f.h.Mount([] {});
  (*second)->Close();
}

TEST(MainWindow, TheBadgeFollowsTheInboxUnreadWhileOn) {
  MailFixture f;
  auto badge = std::make_shared<platform::FakeBadge>();
  Options o = f.options();
  o.Platform.Badge = badge;
  App& a = f.open(QSize(1280, 800), std::move(o));
  ASSERT_TRUE(f.listed(7));
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    auto it = a.counts.Peek().RoleUnread.find("inbox");
    return it != a.counts.Peek().RoleUnread.end() && it->second > 0;
  }));
  int unread = a.counts.Peek().RoleUnread.at("inbox");
  a.setPref("dockBadge", false);
  f.h.Flush();
  ASSERT_FALSE(badge->counts.empty());
  EXPECT_EQ(badge->counts.back(), 0);
  a.setPref("dockBadge", true);
  f.h.Flush();
  ASSERT_FALSE(badge->counts.empty());
  EXPECT_EQ(badge->counts.back(), unread);
  size_t n = badge->counts.size();
  a.setPref("dockBadge", true);
  f.h.Flush();
  EXPECT_EQ(badge->counts.size(), n);  // unchanged: not set again
}

TEST(MainWindow, AFailedSidebarShowsItsErrorAndRetries) {
  Fixture f;
  App& a = f.make();
  std::atomic<bool> failing{true};
  std::atomic<int> loads{0};
  a.mailQueries.sidebarQuery = std::make_shared<query::Endpoint<data::Empty, data::Sidebar>>(
      [&a](std::function<void()> fn) { a.update(std::move(fn)); },
      [&](const base::Context&, const data::Empty&) -> base::Result<data::Sidebar> {
        ++loads;
        if (failing) return base::Fail(base::Errorf("disco lleno"));
        return data::Sidebar{};
      },
      f.clock);
  f.h.Mount([&a] { a.View(); }, QSize(1280, 800));
  ASSERT_TRUE(f.until([&] { return f.h.Exists("sidebar-failed"); }));
  EXPECT_EQ(f.h.Text("sidebar-failed/error"), "No se pudo cargar la barra lateral");
  EXPECT_TRUE(f.logged("sidebar: disco lleno"));
  EXPECT_FALSE(f.h.Exists("compose"));
  // The rest of the window works.
  EXPECT_TRUE(f.h.Exists("list"));

  failing = false;
  int before = loads;
  f.h.Click("sidebar-failed/retry");
  ASSERT_TRUE(f.until([&] { return f.h.Exists("compose"); }));
  EXPECT_GT(loads, before);
  EXPECT_FALSE(f.h.Exists("sidebar-failed"));
  // With no account: the empty state and the footer.
  EXPECT_TRUE(f.h.Exists("add"));
  EXPECT_TRUE(f.h.Exists("footer/settings"));
  f.h.Mount([] {});
}

}  // namespace
}  // namespace ostrel::app::testing
