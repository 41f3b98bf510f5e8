// What the reader's features hand to the desktop, recorded: an xdg-open
// first on PATH that writes each address or file it is asked to open to a
// log instead of opening it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace ostrel::app::testing {

class DesktopRecorder {
 public:
  DesktopRecorder() {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::path script = dir_.path() / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << log().string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_ = path ? path : "";
    setenv("PATH", ((dir_.path() / "bin").string() + ":" + old_).c_str(), 1);
  }
  ~DesktopRecorder() { setenv("PATH", old_.c_str(), 1); }
  DesktopRecorder(const DesktopRecorder&) = delete;
  DesktopRecorder& operator=(const DesktopRecorder&) = delete;

  // What was opened so far, in order (the opener runs detached: wait for it).
  std::vector<std::string> opened() const {
    std::ifstream in(log());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path log() const { return dir_.path() / "opened.log"; }
  ostrel::testing::TempDir dir_{"ostrel-desktop"};
  std::string old_;
};

}  // namespace ostrel::app::testing

#include <QSize>

#include <memory>

#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "app_fixture.h"
#include "base/io.h"
#include "demo/demo.h"
#include "mime/build.h"
#include "store/store.h"
#include "ui/testing/webview_standin.h"
#include "ui/theme.h"

namespace ostrel::app::testing {

// Writes the harness's window as <name>-light.png and <name>-dark.png into
// the build folder's screenshots, and goes back to the light theme.
inline void screenshots(ui::Harness& h, const std::string& name) {
  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true}) {
    h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + "/" + name + (dark ? "-dark.png" : "-light.png")));
  }
  h.SetTheme(ui::Theme::Light());
  h.Flush();
}

// A message delivered to the demo INBOX before the first sync.
inline std::string demoMail(const mime::Outgoing& o) {
  base::StringWriter w;
  EXPECT_TRUE(mime::Build(w, o));
  return w.Str();
}

// The demo account with extra messages, synced, with the main content in
// the harness; body pages go to stand-in web views unless real is set.
struct ReaderMail {
  Fixture f;
  App* app = nullptr;
  store::Account account;
  std::vector<std::shared_ptr<ui::WebViewStandIn>> views;

  // options changes the application's options before it is made.
  explicit ReaderMail(const std::vector<std::string>& extra, const std::function<void(Options&)>& options = {},
                      bool real = false, std::vector<std::pair<std::string, std::string>> settings = {}) {
    for (const std::string& raw : extra) EXPECT_TRUE(f.srv->Deliver("INBOX", raw));
    if (!settings.empty()) f.storeSettings(settings);
    Options o = f.options();
    if (options) options(o);
    if (!real) {
      o.BodyWebViews = [this](const ui::WebViewOptions& wo) -> base::Result<ui::WebViewPtr> {
        auto v = std::make_shared<ui::WebViewStandIn>(wo);
        views.push_back(v);
        return ui::WebViewPtr(v);
      };
    }
    app = &f.make(std::move(o));
    // Views are made only as pages ask for them: the tests count them.
    if (!real) app->bodies->views().SetSpares(0);
    auto acc = addDemoAccount(*app, *f.srv);
    EXPECT_TRUE(acc) << (acc ? "" : acc.error().Text());
    if (acc) account = *acc;
    f.h.Mount([this] { app->View(); }, QSize(1280, 900));
    EXPECT_TRUE(app->Start());
    const auto want = static_cast<int64_t>(13 + extra.size());
    EXPECT_TRUE(f.until([&] { return stored() == want; })) << stored();
  }

  ~ReaderMail() {
    f.h.Mount([] {});
    app->Close();
  }

  int64_t stored() { return storedMessages(*app->Store()); }

  // The stored message with the subject, in INBOX.
  store::Message message(const std::string& subject) {
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 500; ++id) ids.push_back(id);
    auto ms = app->Store()->Messages(ids);
    if (!ms) return {};
    for (auto& m : *ms)
      if (m.Subject == subject) return m;
    return {};
  }

  // Opens the message's conversation and waits for its body's web view.
  std::shared_ptr<MessageBody> open(const store::Message& m) {
    app->reader.open(m.ThreadID);
    std::shared_ptr<MessageBody> b;
    f.until([&] {
      auto& bodies = app->reader.bodies.Peek();
      auto it = bodies.find(m.ID);
      if (it != bodies.end() && it->second->web.Peek()) b = it->second;
      return b != nullptr;
    });
    return b;
  }
  // The stand-in showing the body now.
  ui::WebViewStandIn* shown(const std::shared_ptr<MessageBody>& b) {
    return b ? dynamic_cast<ui::WebViewStandIn*>(b->web.Peek().get()) : nullptr;
  }
};

}  // namespace ostrel::app::testing
