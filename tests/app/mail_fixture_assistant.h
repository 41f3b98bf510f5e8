// The demo account synced with the main window's content in the harness,
// for the assistant's features: the four-message "Q3 roadmap review"
// conversation, mail sent to the account over the demo SMTP server, and the
// body pages in stand-in web views; and the tool doubles' helpers the
// assistant tests share.
#pragma once

#include <QSize>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/tool_doubles.h"
#include "app/assistants/summaries.h"
#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "app_fixture.h"
#include "base/time.h"
#include "engine/outbox.h"
#include "store/store.h"
#include "ui/testing/webview_standin.h"

namespace ostrel::app::testing {

using Settings = std::vector<std::pair<std::string, std::string>>;
using ai::testing::delta;
using ai::testing::goneSoon;
using ai::testing::pidIn;
using ai::testing::readFile;
using ai::testing::result;

struct AssistantMail {
  Fixture f;
  App* app = nullptr;
  store::Account account;

  // extra: raw messages delivered to INBOX before the first sync; options
  // changes the application's options before it is made.
  explicit AssistantMail(const Settings& settings = {}, const std::vector<std::string>& extra = {},
                         const std::function<void(Options&)>& options = {}) {
    for (const std::string& raw : extra) EXPECT_TRUE(f.srv->Deliver("INBOX", raw));
    f.storeSettings(settings);
    Options o = f.options();
    o.BodyWebViews = [](const ui::WebViewOptions& wo) -> base::Result<ui::WebViewPtr> {
      return ui::WebViewPtr(std::make_shared<ui::WebViewStandIn>(wo));
    };
    if (options) options(o);
    app = &f.make(std::move(o));
    auto acc = addDemoAccount(*app, *f.srv);
    EXPECT_TRUE(acc) << (acc ? "" : acc.error().Text());
    if (acc) account = *acc;
    f.h.Mount([this] { app->View(); }, QSize(1280, 800));
    EXPECT_TRUE(app->Start());
    const auto want = static_cast<int64_t>(13 + extra.size());
    EXPECT_TRUE(f.until([&] { return stored() >= want; })) << stored();
  }
  // The view goes before the application, and the application before the servers.
  ~AssistantMail() {
    f.h.Mount([] {});
    app->Close();
  }
  App& a() { return *app; }

  int64_t stored() { return storedMessages(*app->Store()); }

  // The stored messages with the subject, oldest first.
  std::vector<store::Message> messages(const std::string& subject) {
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 500; ++id) ids.push_back(id);
    auto ms = app->Store()->Messages(ids);
    std::vector<store::Message> out;
    if (!ms) return out;
    for (auto& m : *ms)
      if (m.Subject == subject) out.push_back(m);
    return out;
  }
  // The roadmap conversation, opened in the reader with its four messages.
  int64_t openRoadmap() {
    auto ms = messages("Q3 roadmap review");
    EXPECT_FALSE(ms.empty());
    if (ms.empty()) return 0;
    app->reader.open(ms[0].ThreadID);
    EXPECT_TRUE(f.until([&] { return app->reader.messages.Peek().size() == 4; }));
    return ms[0].ThreadID;
  }
  // The roadmap conversation opened, with a summary of its newest message
  // stored as an earlier run would have; returns the summary's key.
  std::string openRoadmapSummarized(const std::string& text) {
    if (openRoadmap() == 0 || app->reader.messages.Peek().empty()) return "";
    const std::string key = summaryKey(app->reader.messages.Peek().back());
    EXPECT_TRUE(app->Store()->SaveSummary(key, store::Summary{"Codex", text, base::Time::Now()}));
    return key;
  }

  // Sends raw to the demo address through the demo SMTP server, which
  // files it in INBOX.
  base::Status sendToMe(const std::string& raw) {
    engine::Credentials c;
    c.Password = f.srv->Password;
    return engine::SendRaw(f.srv->SMTP, f.srv->Email, "tom@northwind.example", c, {f.srv->Email}, raw);
  }

  // Moves the clock by the reload debounces until pred holds.
  template <class P>
  bool reloadUntil(P pred) {
    return f.until([&] {
      if (pred()) return true;
      f.advance(std::chrono::milliseconds(200));
      return pred();
    });
  }
};

}  // namespace ostrel::app::testing
