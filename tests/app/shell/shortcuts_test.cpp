// The single-key shortcuts of the main window over the demo servers: where
// the focus keeps a key for itself, stepping through the list, the actions
// they run, the shortcut help, Escape and the quick filters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextEdit>

#include "app/composer/composer.h"
#include "app/shell/menu_bar.h"
#include "app/mail/actions.h"
#include "app/mail_fixture_menus.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app {
namespace {

using testing::MenuMail;
using namespace std::chrono_literals;

constexpr uint16_t key(char c) { return static_cast<uint16_t>(ui::kKeyA + (c - 'A')); }

RowKey lead(App& a) { return a.mailList->list.lead.Peek(); }

std::set<RowKey> only(const RowKey& k) { return {k}; }

// The rows that are not group headers, in list order.
std::vector<RowKey> selectable(App& a) {
  std::vector<RowKey> out;
  for (const ListRow& r : a.mailList->list.rows.Peek())
    if (r.Key.header.empty()) out.push_back(r.Key);
  return out;
}

// Leads and selects the first row under the list's first header.
RowKey leadFirst(MenuMail& m) {
  const RowKey first = selectable(m.a()).front();
  m.a().mailList->list.lead.Set(first);
  m.a().mailList->list.selection.Assign({first});
  m.f.h.Flush();
  return first;
}

TEST(Shortcuts, JAndKStepOverHeadersAndStopAtBothEnds) {
  MenuMail m;
  App& a = m.a();
  const std::vector<ListRow>& rows = a.mailList->list.rows.Peek();
  ASSERT_FALSE(rows.empty());
  ASSERT_FALSE(rows.front().Key.header.empty());  // the list opens on a group header
  std::vector<RowKey> keys = selectable(a);
  ASSERT_GE(keys.size(), 3u);

  // Nothing led: J lands on the first row under the header, K on the last.
  m.f.h.Press("list", 0, key('J'));
  EXPECT_EQ(lead(a), keys.front());
  EXPECT_EQ(a.mailList->list.selection.Items(), only(keys.front()));
  m.f.h.Press("list", 0, key('K'));
  EXPECT_EQ(lead(a), keys.front());  // the first row: K changes nothing
  a.mailList->list.lead.Set(RowKey{});
  m.f.h.Press("list", 0, key('K'));
  EXPECT_EQ(lead(a), keys.back());
  m.f.h.Press("list", 0, key('J'));
  EXPECT_EQ(lead(a), keys.back());  // the last row: J changes nothing

  // Every header between is skipped, both ways.
  a.mailList->list.lead.Set(keys.front());
  for (size_t i = 1; i < keys.size(); ++i) {
    m.f.h.Press("list", 0, key('J'));
    EXPECT_EQ(lead(a), keys[i]) << i;
  }
  for (size_t i = keys.size() - 1; i-- > 0;) {
    m.f.h.Press("list", 0, key('K'));
    EXPECT_EQ(lead(a), keys[i]) << i;
  }

  // The rows of an expanded conversation count, and the selection opens them.
  const int64_t roadmap = m.thread("Re: Q3 roadmap review");
  a.mailList->toggleThread(roadmap);
  ASSERT_TRUE(m.f.until([&] { return a.mailList->list.subs.Peek().count(roadmap) == 1; }));
  a.mailList->list.lead.Set(threadKey(roadmap));
  m.f.h.Press("list", 0, key('J'));
  EXPECT_EQ(lead(a).thread, roadmap);
  EXPECT_NE(lead(a).msg, 0);
  EXPECT_TRUE(m.f.until([&] { return a.reader.only.Peek() == lead(a).msg; }));
}

TEST(Shortcuts, TextFieldsKeepTheirKeysAndTheListTakesThem) {
  MenuMail m;
  App& a = m.a();
  const RowKey first = leadFirst(m);

  // Typed in the search field, j is text.
  m.f.h.Press("searchbar/search", 0, key('J'));
  EXPECT_EQ(m.f.h.Find(m.f.h.Focused()), m.f.h.Find("searchbar/search"));
  EXPECT_EQ(m.f.h.Text("searchbar/search"), "j");
  EXPECT_EQ(lead(a), first);
  // Escape there does not reset the list either.
  m.f.h.Press("searchbar/search", 0, ui::kKeyEscape);
  EXPECT_EQ(a.mailList->list.selection.Items(), only(first));

  // On the list it steps.
  m.f.h.Press("list", 0, key('J'));
  EXPECT_NE(lead(a), first);

  // In a composer's editor, a window of its own, it types.
  a.composers->openComposer(ComposeKind::New);
  ASSERT_EQ(a.composers->open.size(), 1u);
  QTextEdit* editor = a.composers->open[0]->win->Widget()->findChild<QTextEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setFocus();
  const RowKey before = lead(a);
  QKeyEvent j(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, "j");
  QApplication::sendEvent(editor, &j);
  m.f.h.Flush();
  EXPECT_EQ(lead(a), before);
  EXPECT_TRUE(editor->toPlainText().contains('j'));
  a.composers->closeAll();
}

TEST(Shortcuts, NothingWhileTheHelpIsOpenOrAnotherSectionShows) {
  MenuMail m;
  App& a = m.a();
  const RowKey first = leadFirst(m);

  m.f.h.Press("list", ui::kModShift, ui::kKeySlash);
  ASSERT_TRUE(a.mailList->list.helpOpen.Peek());
  ASSERT_TRUE(m.f.h.Exists("help/line-20"));
  for (uint16_t k : {key('J'), key('K')}) m.f.h.Press("help", 0, k);
  EXPECT_EQ(lead(a), first);
  m.f.h.Click("help/close");
  EXPECT_FALSE(a.mailList->list.helpOpen.Peek());
  // Escape closes the help, and only the help.
  a.menuCommands->OpenShortcutHelp();
  m.f.h.Flush();
  ASSERT_TRUE(a.mailList->list.helpOpen.Peek());
  m.f.h.Press("help", 0, ui::kKeyEscape);
  EXPECT_FALSE(a.mailList->list.helpOpen.Peek());
  EXPECT_EQ(a.mailList->list.selection.Items(), only(first));
  EXPECT_EQ(lead(a), first);

  a.section.Set(Section::Contacts);
  m.f.h.Flush();
  for (uint16_t k : {key('J'), key('K'), static_cast<uint16_t>(ui::kKeyEscape)}) m.f.h.Press("", 0, k);
  m.f.h.Press("", ui::kModShift, ui::kKeySlash);
  EXPECT_FALSE(a.mailList->list.helpOpen.Peek());
  EXPECT_EQ(a.section.Peek(), Section::Contacts);
  EXPECT_EQ(lead(a), first);
  EXPECT_EQ(a.mailList->list.selection.Items(), only(first));
}

TEST(Shortcuts, ShiftedKeysJunkAndTrashTheSelection) {
  MenuMail m;
  App& a = m.a();
  ASSERT_EQ(m.count("INBOX"), 10u);
  m.select({m.thread("Design tokens are merged 🎨")});
  m.f.h.Press("list", ui::kModShift, ui::kKey0 + 1);  // "!"
  EXPECT_TRUE(m.f.until([&] { return m.count("Junk") == 2; }));
  m.select({m.thread("Reader redesign: final review")});
  m.f.h.Press("list", ui::kModShift, ui::kKey0 + 3);  // "#"
  EXPECT_TRUE(m.f.until([&] { return m.count("INBOX") == 8; }));
  // E archives, S stars.
  const int64_t lunch = m.thread("Lunch this weekend?");
  const int64_t invite = m.thread("Invitation: Architecture sync @ Thu 10:00");
  m.select({invite});
  m.f.h.Press("list", 0, key('S'));
  EXPECT_TRUE(m.f.until([&] { return m.flagged(invite); }));
  m.select({lunch});
  m.f.h.Press("list", 0, key('E'));
  EXPECT_TRUE(m.f.until([&] { return m.count("Archive") == 2; }));
  // primary+Z undoes the archive.
  ASSERT_TRUE(m.f.until([&] { return a.mailActions->lastUndo && a.mailActions->lastUndo->what == "Archivado"; }));
  m.f.h.Press("list", ui::kModPrimary, key('Z'));
  EXPECT_TRUE(m.f.until([&] { return m.count("Archive") == 1; }));
}

TEST(Shortcuts, EscapeResetsEvenWithAnEmptySearch) {
  MenuMail m;
  App& a = m.a();
  const int64_t t = m.thread("Re: Q3 roadmap review");
  m.select({t});
  a.mailList->list.lead.Set(threadKey(t));
  ASSERT_TRUE(m.f.until([&] { return a.reader.thread.Peek() == t; }));
  ASSERT_TRUE(a.view.Peek().Query.empty());
  a.mailList->search.filters.Set({true, false, false, true});
  a.mailList->search.showSuggest.Set(true);
  m.f.h.Flush();
  const PagePtr before = a.mailList->list.page.Peek();

  m.f.h.Press("list", 0, ui::kKeyEscape);
  EXPECT_TRUE(a.mailList->list.selection.Items().empty());
  EXPECT_EQ(lead(a), RowKey{});
  EXPECT_EQ(a.reader.thread.Peek(), 0);
  EXPECT_EQ(a.mailList->search.filters.Peek(), (std::array<bool, 4>{}));
  EXPECT_FALSE(a.mailList->search.showSuggest.Peek());
  EXPECT_TRUE(a.view.Peek().Query.empty());
  // The list loads again.
  EXPECT_TRUE(m.f.until([&] { return a.mailList->list.page.Peek() && a.mailList->list.page.Peek() != before; }));
}

TEST(QuickFilters, TheMenuTogglesFiltersAndClearsThem) {
  MenuMail m;
  App& a = m.a();
  ui::Menu menu = m.f.h.ContextMenu("filters");
  ASSERT_EQ(menu.Outline(), "[ ] No leídos\n[ ] Destacados\n[ ] Con adjuntos\n[ ] Para mí\n");
  ASSERT_TRUE(menu.Activate("Destacados"));
  EXPECT_EQ(a.mailList->search.filters.Peek(), (std::array<bool, 4>{false, true, false, false}));
  EXPECT_EQ(a.mailList->currentMailbox().View.Query, "is:starred");
  EXPECT_TRUE(m.f.until([&] {
    m.f.advance(150ms);
    return a.mailList->list.threads.Peek().size() == 1;
  }));
  ui::Menu on = m.f.h.ContextMenu("filters");
  EXPECT_EQ(on.Outline(), "[ ] No leídos\n[x] Destacados\n[ ] Con adjuntos\n[ ] Para mí\n-\nQuitar filtros\n");
  ASSERT_TRUE(on.Activate("Quitar filtros"));
  EXPECT_EQ(a.mailList->search.filters.Peek(), (std::array<bool, 4>{}));
  EXPECT_TRUE(m.f.until([&] {
    m.f.advance(150ms);
    return a.mailList->list.threads.Peek().size() > 1;
  }));
}

}  // namespace
}  // namespace ostrel::app
