// The program: prepares the process, builds the application, runs the event
// loop and closes the application (and demo mode's servers) after it.
#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "base/log.h"
#include "demo/demo.h"
#include "oauth/provider.h"
#include "platform/passwords.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/updater.h"
#include "ui/window.h"

using namespace ostrel;

int main(int argc, char** argv) {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::error_code ec;
  if (auto st = app::loadDotEnv(platform::Version(), std::filesystem::current_path(ec).string()); !st)
    base::Logf(".env: %s", st.error().Text());

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Ostrel");
  ui::InstallQtDispatch();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  platform::SingleInstance::Options so;
  so.args = args;
  auto claimed = platform::SingleInstance::Claim(std::move(so));
  if (!claimed) base::Fatalf("%s", claimed.error().Text());
  std::unique_ptr<platform::SingleInstance> instance = std::move(*claimed);
  if (!instance) return 0;

  auto userData = platform::UserData();
  if (!userData) base::Fatalf("%s", userData.error().Text());
  std::string dataDir = *userData;

  const char* demoEnv = std::getenv("OSTREL_DEMO");
  const bool demoMode = demoEnv && *demoEnv;
  app::Options opts;
  std::unique_ptr<demo::Server> demoServer;
  if (!demoMode) {
    if (auto st = platform::updater_plugin::Register("es"); !st) base::Fatalf("%s", st.error().Text());
    opts.Updater = std::make_shared<platform::PluginUpdater>();
  } else {
    dataDir = (std::filesystem::path(dataDir) / "demo").string();
    (void)app::resetDemoFolder(dataDir);
    opts.Passwords = std::make_shared<platform::MemoryPasswords>();
    auto srv = app::startDemo();
    if (!srv) base::Fatalf("%s", srv.error().Text());
    demoServer = std::move(*srv);
  }

  std::filesystem::create_directories(dataDir, ec);
  if (ec) base::Fatalf("%s: %s", dataDir, ec.message());
  std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all, ec);
  if (ec) base::Fatalf("%s: %s", dataDir, ec.message());

  if (auto st = oauth::LoadClients((std::filesystem::path(platform::Resources()) / "oauth-clients.json").string()); !st)
    base::Logf("oauth clients: %s", st.error().Text());

  opts.DataDir = dataDir;
  auto made = app::App::New(std::move(opts));
  if (!made) base::Fatalf("%s", made.error().Text());
  std::unique_ptr<app::App> a = std::move(*made);

  if (demoServer) {
    if (auto acc = app::addDemoAccount(*a, *demoServer); !acc) base::Fatalf("%s", acc.error().Text());
  }

  instance->onOpenURL = [&a](const std::string& url) { app::openURL(*a, url); };
  instance->onSecondInstance = [&a] { a->Show(); };
  QTimer::singleShot(0, &qapp, [&] {
    if (auto st = a->Open(); !st) base::Logf("%s", st.error().Text());
    instance->Ready();
  });

  int rc = qapp.exec();
  (void)rc;
  a->Close();
  a.reset();
  if (demoServer) demoServer->Close();
  return 0;
}
