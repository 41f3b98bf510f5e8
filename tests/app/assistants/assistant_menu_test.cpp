// The reader toolbar's assistant menu and the reply with the assistant,
// over the synced demo account.
#include <filesystem>

#include "ai/tool_doubles.h"
#include "app/assistants/assistants.h"
#include "app/composer/composer.h"
#include "app/mail_fixture_assistant.h"
#include "app/shell/views/keys.h"

namespace ostrel::app {
namespace {

using testing::AssistantMail;

class AssistantMenu : public ai::testing::ToolTest {};

TEST_F(AssistantMenu, ItemsStatesAndWhatTheyDo) {
  AssistantMail m(testing::Settings{{"ai", "on"}, {"ai.agent", "claude"}});
  App& a = m.a();
  m.openRoadmap();
  // A snapshot of the menu as it is now. The items are run further down from this same object, so
  // it has to stay alive until then.
  ui::Menu menu = m.f.h.ContextMenu("ai");
  const auto& items = menu.Items();
  ASSERT_EQ(items.size(), 7u);
  // The empty labels at 2 and 5 divide the groups, which is why the check for enabled items skips
  // them.
  const std::vector<std::string> labels = {"Resumir la conversación", "Traducir el mensaje", "", "Responder con IA…",
                                           "Responder a todos con IA…", "", "Ajustes de la IA…"};
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].label, labels[i]) << i;
  // Compared with the key definitions themselves, so the menu cannot show one shortcut while the
  // keyboard uses another.
  EXPECT_EQ(items[0].shortcut, render::KeySummarize.Text());
  EXPECT_EQ(items[3].shortcut, render::KeyReplyWithAI.Text());
  for (size_t i : {0u, 3u, 4u, 6u}) EXPECT_TRUE(items[i].enabled) << i;
  EXPECT_FALSE(items[1].enabled);  // no companion program here
  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true}) {
    m.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    m.f.h.Flush();
    EXPECT_TRUE(m.f.h.ScreenshotMenu("ai", dir + "/assistant-menu" + (dark ? "-dark.png" : "-light.png")));
  }
  m.f.h.SetTheme(ui::Theme::Light());

  // With the companion program, translation is offered.
  std::filesystem::create_directories(tmp.file("resources"));
  ai::SetAppleHelper(tool("ostrel-apple-ai", "exit 0", tmp.file("resources")));
  // The menu is fetched again because the earlier snapshot still holds the disabled item.
  EXPECT_TRUE(m.f.h.ContextMenu("ai").Items()[1].enabled);
  // The helper path is set through a free function, not on this application, so it is cleared once
  // the check is done.
  ai::SetAppleHelper("");

  // Reply and reply to all open composers with the assistant bar open.
  items[3].run();
  ASSERT_TRUE(m.f.until([&] { return a.composers->open.size() == 1; }));
  ComposerPtr reply = a.composers->open[0];
  EXPECT_EQ(reply->kind, ComposeKind::Reply);
  EXPECT_TRUE(reply->ai.open.Peek());
  EXPECT_EQ(reply->subject.Peek(), "Re: Q3 roadmap review");
  // The reply answers the last message of the conversation.
  EXPECT_EQ(reply->original, a.reader.messages.Peek().back().ID);
  for (bool dark : {false, true}) {
    m.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    m.f.h.Flush();
    EXPECT_TRUE(ui::Harness::ScreenshotWindow(*reply->win, dir + "/reply-with-ai" + (dark ? "-dark.png" : "-light.png")));
  }
  m.f.h.SetTheme(ui::Theme::Light());
  items[4].run();
  ASSERT_TRUE(m.f.until([&] { return a.composers->open.size() == 2; }));
  // New composers go to the end of the list, so the first reply stays at 0.
  EXPECT_EQ(a.composers->open[1]->kind, ComposeKind::ReplyAll);
  EXPECT_TRUE(a.composers->open[1]->ai.open.Peek());

  items[6].run();
  ASSERT_NE(a.settings->win, nullptr);
  // The last item opens the settings directly on the assistant page.
  EXPECT_EQ(a.settings->page.Peek(), "ai");

  // The menu goes with the assistants.
  a.setPref("ai", false);
  m.f.h.Flush();
  EXPECT_FALSE(m.f.h.Exists("ai"));
}

// Two conditions are needed, an open conversation and the assistants switched on, and each is
// taken away in turn.
TEST_F(AssistantMenu, ReplyWithNothingOpenOrTheAssistantsOffDoesNothing) {
  AssistantMail m(testing::Settings{{"ai", "on"}});
  App& a = m.a();
  a.assistants->commands.ReplyWithAI();
  a.assistants->commands.replyWithAI(ComposeKind::ReplyAll);
  // Runs whatever is queued, so a composer opened late would be seen by the next check.
  m.f.h.Flush();
  EXPECT_TRUE(a.composers->open.empty());
  m.openRoadmap();
  // The conversation is open now, so only the preference can hold the reply back.
  a.setPref("ai", false);
  a.assistants->commands.ReplyWithAI();
  m.f.h.Flush();
  EXPECT_TRUE(a.composers->open.empty());
  // With both conditions met the same command opens one composer, which shows that the empty lists
  // above came from the conditions.
  a.setPref("ai", true);
  a.assistants->commands.ReplyWithAI();
  ASSERT_TRUE(m.f.until([&] { return a.composers->open.size() == 1; }));
}

}  // namespace
}  // namespace ostrel::app
