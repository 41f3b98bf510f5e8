// Screenshots of a conversation's menu beside its move submenu, the quick
// filters' menu and the shortcut help, in both themes.
#include <gtest/gtest.h>

#include "app/mail_fixture_menus.h"
#include "app/shell/menu_bar.h"

namespace ostrel::app {
namespace {

using testing::MenuMail;

TEST(MenusShots, ConversationMenuQuickFiltersAndShortcutHelp) {
  MenuMail m;
  App& a = m.a();
  const int64_t t = m.thread("Re: Q3 roadmap review");
  const std::string row = "list/thread-" + std::to_string(t);
  m.themed("conversation-menu", [&](const std::string& file) {
    QImage img = m.f.h.GrabMenu(row, "Mover a");
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(img.save(QString::fromStdString(file), "PNG"));
  });

  a.mailList->search.filters.Set({true, false, false, true});
  m.f.h.Flush();
  m.themed("quick-filters", [&](const std::string& file) { EXPECT_TRUE(m.f.h.ScreenshotMenu("filters", file)); });
  a.mailList->search.filters.Set({});

  a.menuCommands->OpenShortcutHelp();
  m.f.h.Flush();
  ASSERT_TRUE(m.f.h.Exists("help"));
  m.themed("shortcut-help", [&](const std::string& file) { EXPECT_TRUE(m.f.h.Screenshot(file)); });
}

}  // namespace
}  // namespace ostrel::app
