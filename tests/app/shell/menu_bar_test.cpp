// The menu bar over the demo servers: which groups are enabled for what
// the main window shows, the star toggle's rule, and quitting with a
// composer that is sending.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "app/composer/composer.h"
#include "app/shell/menu_bar.h"
#include "app/mail/actions.h"
#include "app/mail_fixture_menus.h"

namespace ostrel::app {
namespace {

using testing::MenuMail;

// Two separate rules are tabled. Both groups need the mail section. Message items also need a
// conversation in the reader and no more than one selected row, while selection items need at
// least one selected row. With nothing selected and roadmap still open, only the message group is
// on; with two rows selected, only the selection group is.
TEST(MenuBar, MessageAndSelectionItemsFollowWhatTheWindowShows) {
  MenuMail m;
  App& a = m.a();
  auto w = ui::MainWindow({.title = "Ostrel"}, [] {});
  ui::MenuBar& bar = a.menuCommands->installMenuBar(*w);
  const int64_t roadmap = m.thread("Re: Q3 roadmap review");
  const int64_t lunch = m.thread("Lunch this weekend?");
  struct Case {
    const char* name;
    Section section;
    std::vector<int64_t> selected;
    // Conversation put in the reader by hand, 0 for a closed reader.
    int64_t open;
    bool message, selection;
  } cases[] = {
      {"nothing", Section::Mail, {}, 0, false, false},
      {"one selected and open", Section::Mail, {roadmap}, roadmap, true, true},
      {"two selected, one open", Section::Mail, {roadmap, lunch}, roadmap, false, true},
      {"none selected, one still open", Section::Mail, {}, roadmap, true, false},
      {"contacts", Section::Contacts, {roadmap}, roadmap, false, false},
      {"attachments", Section::Attachments, {roadmap}, roadmap, false, false},
      {"por día", Section::Days, {roadmap}, roadmap, false, false},
      {"explore", Section::Explore, {roadmap}, roadmap, false, false},
  };
  for (const Case& c : cases) {
    // Section and selection change as one step, so nothing reacts to the new section with the
    // previous case's rows. The flush that follows lets the selection do its own opening first;
    // left pending, it could overwrite the thread set by hand below.
    ui::Batch([&] {
      a.section.Set(c.section);
      std::set<RowKey> keys;
      for (int64_t t : c.selected) keys.insert(threadKey(t));
      a.mailList->list.selection.Assign(keys);
    });
    m.f.h.Flush();
    // After the selection's own opening, as a list refresh leaves it.
    a.reader.thread.Set(c.open);
    m.f.h.Flush();
    EXPECT_EQ(bar.Enabled(render::kMessageItems), c.message) << c.name;
    EXPECT_EQ(bar.Enabled(render::kSelectionItems), c.selection) << c.name;
    // Trigger returns false for a disabled item, so this checks the group through one of its real
    // items as well as by its flag.
    EXPECT_EQ(bar.Trigger("Mensaje/Responder"), c.message) << c.name;
  }
  // Items outside the two groups stay enabled.
  EXPECT_TRUE(bar.Trigger("Ayuda/Atajos de teclado"));
  m.f.h.Flush();
  // The last case left the Explore section, so finding Mail here shows that asking for the
  // shortcut help changes the section too.
  EXPECT_EQ(a.section.Peek(), Section::Mail);
  EXPECT_TRUE(a.mailList->list.helpOpen.Peek());
}

TEST(MenuBar, ToggleStarStarsAMixedSelectionAndUnstarsAStarredOne) {
  MenuMail m;
  App& a = m.a();
  auto w = ui::MainWindow({.title = "Ostrel"}, [] {});
  ui::MenuBar& bar = a.menuCommands->installMenuBar(*w);
  const int64_t lunch = m.thread("Lunch this weekend?");  // starred
  const int64_t tokens = m.thread("Design tokens are merged 🎨");
  ASSERT_TRUE(m.flagged(lunch));
  ASSERT_FALSE(m.flagged(tokens));
  m.select({lunch, tokens});
  ASSERT_TRUE(bar.Trigger("Mensaje/Destacar o quitar destacado"));
  EXPECT_TRUE(m.f.until([&] { return m.flagged(tokens); }));
  EXPECT_TRUE(m.flagged(lunch));
  // Both starred, as the list shows them: both unstarred.
  ASSERT_TRUE(m.f.until([&] {
    m.f.advance(150ms);
    return m.summary(lunch).Flagged && m.summary(tokens).Flagged;
  }));
  // The wait above matters: while the list still showed tokens without its star, the selection
  // would count as mixed and this call would star it again instead of clearing both.
  a.menuCommands->ToggleStar();
  EXPECT_TRUE(m.f.until([&] { return !m.flagged(lunch) && !m.flagged(tokens); }));
}

TEST(MenuBar, SettingsAndOperationsOpenOnceAndAreRaisedAfter) {
  MenuMail m;
  App& a = m.a();
  auto w = ui::MainWindow({.title = "Ostrel"}, [] {});
  ui::MenuBar& bar = a.menuCommands->installMenuBar(*w);
  ASSERT_TRUE(bar.Trigger("Ostrel/Ajustes…"));
  ASSERT_TRUE(bar.Trigger("Ventana/Operaciones"));
  m.f.h.Flush();
  // Kept to compare identity: a second trigger must leave these same window objects in place, not
  // build new ones.
  ui::Window* settings = a.settings->win.get();
  ui::Window* ops = a.ops->win.get();
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(ops, nullptr);
  EXPECT_TRUE(settings->IsOpen());
  EXPECT_TRUE(ops->IsOpen());
  ASSERT_TRUE(bar.Trigger("Ostrel/Ajustes…"));
  ASSERT_TRUE(bar.Trigger("Ventana/Operaciones"));
  m.f.h.Flush();
  EXPECT_EQ(a.settings->win.get(), settings);
  EXPECT_EQ(a.ops->win.get(), ops);
  settings->Close();
  ops->Close();
  // The owners let go of their windows some time after Close, hence the wait. The raw pointers
  // must not be used past this point.
  EXPECT_TRUE(m.f.until([&] { return !a.settings->win && !a.ops->win; }));
}

TEST(MenuBar, ZoomWaitsForAnOpenConversation) {
  MenuMail m;
  App& a = m.a();
  a.reader.zoom.Set(0);
  a.menuCommands->ZoomMessage(10);
  m.f.h.Flush();
  EXPECT_EQ(a.reader.zoom.Peek(), 0);
  a.reader.thread.Set(m.thread("Re: Q3 roadmap review"));
  a.menuCommands->ZoomMessage(10);
  m.f.h.Flush();
  // Without a thread the same call left 0; here any change from 0 will do, so the test does not
  // depend on the zoom step.
  EXPECT_NE(a.reader.zoom.Peek(), 0);
}

TEST(MenuBar, QuitClosesAComposerThatIsSendingAndACancelledQuitClearsTheFlag) {
  MenuMail m;
  App& a = m.a();
  auto w = ui::MainWindow({.title = "Ostrel"}, [] {});
  ui::MenuBar& bar = a.menuCommands->installMenuBar(*w);

  // A window that refuses: the quit does not happen and the flag goes down.
  bool refuse = true;
  // The callback reads refuse by reference, so lowering it later lets this same window close on
  // the second quit.
  auto stubborn = ui::MainWindow({.title = "Otra", .canClose = [&] { return !refuse; }}, [] {});
  stubborn->Show();
  bool cleared = false;
  // Queued before exec so that the quit runs inside the event loop. The second timer, at 200 ms,
  // looks at the flag once this attempt has been refused.
  QTimer::singleShot(0, [&] { ASSERT_TRUE(bar.Trigger("Ostrel/Salir de Ostrel")); });
  QTimer::singleShot(200, [&] {
    cleared = !a.quitting;
    refuse = false;
    // Now with a composer that is sending: it closes.
    a.composers->openComposer(ComposeKind::New);
    ASSERT_EQ(a.composers->open.size(), 1u);
    a.composers->open[0]->sending.Set(true);
    a.menuCommands->Quit();
  });
  // Guard against a hang: if neither quit ends the loop, it exits with 1 after 20 seconds and the
  // check on exec fails.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  // Had the first quit gone through, exec would also return 0, but the second timer would not have
  // run and this would still be false.
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(a.quitting);
  EXPECT_TRUE(a.composers->open.empty());
  EXPECT_FALSE(stubborn->IsOpen());
}

}  // namespace
}  // namespace ostrel::app
