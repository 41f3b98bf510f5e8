// Translating a message in the reader over the synced demo account, with a
// double of the on-device assistant's companion program.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ai/tool_doubles.h"
#include "app/assistants/assistants.h"
#include "app/assistants/translation.h"
#include "app/mail_fixture_assistant.h"

namespace ostrel::app {
namespace {

using ai::testing::readFile;
using testing::AssistantMail;

const std::string kTranslated = R"({"type":"translation","text":"The plan moves a week.","source":"español"})";

class Translation : public ai::testing::ToolTest {
 protected:
  // The companion program double among temporary resources, counting its runs.
  std::string companion(const std::string& out) {
    std::string dir = tmp.file("resources");
    std::filesystem::create_directories(dir);
    return tool("ostrel-apple-ai", "echo x >> '" + rec + "/runs'\n" + prints({out}), dir);
  }
  int runs() { return static_cast<int>(readFile(rec + "/runs").size() / 2); }
  // The body loads of the reader's cards. A body fetched from the server on
  // opening changes its card's key once the store holds it, which loads it
  // again from the store; a load of a key loaded before is a repeat.
  struct BodyLoads {
    std::mutex mu;
    std::vector<data::BodyKey> keys;
    int repeats = 0;
    int count() {
      std::lock_guard lock(mu);
      return static_cast<int>(keys.size());
    }
    int repeated() {
      std::lock_guard lock(mu);
      return repeats;
    }
  };
  // Options that count the body loads in n.
  static std::function<void(Options&)> countBodies(const std::shared_ptr<BodyLoads>& n) {
    return [n](Options& o) {
      o.BodyLoads = [n](const data::BodyKey& k) {
        std::lock_guard lock(n->mu);
        if (std::find(n->keys.begin(), n->keys.end(), k) != n->keys.end()) ++n->repeats;
        n->keys.push_back(k);
      };
    };
  }
};

TEST_F(Translation, DisabledWithoutTheCompanionProgram) {
  AssistantMail m(testing::Settings{{"ai", "on"}});
  App& a = m.a();
  EXPECT_FALSE(a.assistants->translator.canTranslate());  // nothing open
  m.openRoadmap();
  ai::SetAppleHelper("");
  EXPECT_FALSE(a.assistants->translator.canTranslate());
  a.assistants->translator.translate();
  EXPECT_TRUE(a.reader.translations.Peek().empty());
}

TEST_F(Translation, TheLastMessageTranslatedAndShownAgainUntranslated) {
  std::string helper = companion(kTranslated);
  auto bodies = std::make_shared<BodyLoads>();
  AssistantMail m(testing::Settings{{"ai", "on"}}, {}, countBodies(bodies));
  App& a = m.a();
  ai::SetAppleHelper(helper);  // the application sets the one it finds when it is made
  m.openRoadmap();
  const store::Message last = a.reader.messages.Peek().back();
  const store::Message first = a.reader.messages.Peek().front();
  ASSERT_TRUE(m.f.until([&] { return bodies->count() >= 1; }));
  EXPECT_FALSE(a.reader.expanded.Has(first.ID));
  EXPECT_TRUE(a.assistants->translator.canTranslate());

  a.assistants->translator.translate();
  ASSERT_TRUE(m.f.until([&] { return m.f.h.Exists("translation/text"); }));
  EXPECT_EQ(m.f.h.Text("translation/text"), "The plan moves a week.");
  EXPECT_EQ(m.f.h.Text("translation/header/label"), "Traducido del español");
  EXPECT_EQ(a.reader.translations.Peek().at(last.ID).Helper, helper);
  EXPECT_NE(readFile(rec + "/ostrel-apple-ai.in").find("staging work forward"), std::string::npos);
  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true}) {
    m.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    m.f.h.Flush();
    EXPECT_TRUE(m.f.h.Screenshot(dir + "/translation" + (dark ? "-dark.png" : "-light.png")));
  }
  m.f.h.SetTheme(ui::Theme::Light());

  // "Ver original" shows the body the card already had.
  int repeats = bodies->repeated();
  m.f.h.Click("translation/header/original");
  EXPECT_TRUE(a.reader.translations.Peek().empty());
  EXPECT_FALSE(m.f.h.Exists("translation"));
  m.f.h.Flush();
  EXPECT_EQ(bodies->repeated(), repeats);

  // An older message: its card opens translated; closed and reopened, untranslated.
  a.reader.active.Set(first.ID);
  a.assistants->translator.translate();
  EXPECT_TRUE(a.reader.expanded.Has(first.ID));
  ASSERT_TRUE(m.f.until([&] { return m.f.h.Exists("translation/text"); }));
  m.f.h.Click(std::to_string(first.ID) + "/header");
  EXPECT_FALSE(a.reader.translations.Peek().count(first.ID));
  m.f.h.Click(std::to_string(first.ID) + "/header");
  m.f.h.Flush();
  EXPECT_TRUE(a.reader.expanded.Has(first.ID));
  EXPECT_FALSE(m.f.h.Exists("translation"));
  EXPECT_EQ(runs(), 2);

  // Closing the reader drops every translation.
  a.assistants->translator.translate();
  a.reader.close();
  EXPECT_TRUE(a.reader.translations.Peek().empty());
}

TEST_F(Translation, QuotedOnlyTextAndARetryAfterAFailure) {
  const std::string quoted =
      "From: Maya <maya@northwind.example>\r\nTo: alex@ostrel.example\r\nSubject: Solo citas\r\n"
      "Message-ID: <solo-citas@northwind.example>\r\nDate: Mon, 05 Jan 2026 09:00:00 +0100\r\n\r\n"
      "> Lo que dijiste ayer.\r\n> Y algo más.\r\n";
  std::string helper = companion(R"({"type":"error","message":"Sin modelo"})");
  AssistantMail m(testing::Settings{{"ai", "on"}}, {quoted});
  App& a = m.a();
  ai::SetAppleHelper(helper);
  auto solo = m.messages("Solo citas");
  ASSERT_EQ(solo.size(), 1u);
  a.reader.open(solo[0].ThreadID);
  ASSERT_TRUE(m.f.until([&] { return a.reader.messages.Peek().size() == 1; }));
  a.assistants->translator.translate();
  ASSERT_TRUE(m.f.until([&] { return m.f.h.Exists("translation-error/error"); }));
  EXPECT_EQ(m.f.h.Text("translation-error/error"), "El mensaje no tiene texto para traducir.");
  EXPECT_EQ(runs(), 0);

  m.openRoadmap();
  a.assistants->translator.translate();
  ASSERT_TRUE(m.f.until([&] { return m.f.h.Exists("translation-error/error"); }));
  EXPECT_EQ(m.f.h.Text("translation-error/error"), "Sin modelo");
  companion(kTranslated);
  m.f.h.Click("translation-error/retry");
  ASSERT_TRUE(m.f.until([&] { return m.f.h.Exists("translation/text"); }));
  EXPECT_EQ(m.f.h.Text("translation/text"), "The plan moves a week.");
  EXPECT_EQ(runs(), 2);
}

}  // namespace
}  // namespace ostrel::app
