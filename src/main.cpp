// The program: prepares the process, starts the program (startup.h) and
// runs the event loop; the program shuts down after it. A start that fails
// is told in a dialog (there is no console to read on Windows) and ends
// with status 1.
#include <QApplication>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/startup.h"
#include "base/log.h"
#include "platform/paths.h"
#include "ui/window.h"

using namespace ostrel;

int main(int argc, char** argv) {
#ifdef _WIN32
  // Libraries loaded by name come from the program's folder and System32,
  // never from the working folder or PATH, where anyone may put one.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
#endif
  auto prepared = app::prepareProcess();
  std::error_code ec;
  if (auto st = app::loadDotEnv(platform::Version(), std::filesystem::current_path(ec).string()); !st)
    base::Logf(".env: %s", st.error().Text());

  QApplication qapp(argc, argv);
  ui::InstallQtDispatch();
  if (!prepared) return app::startFailed(prepared.error());

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto program = app::Program::Start(std::move(args));
  if (!program) return app::startFailed(program.error());
  if (!*program) return 0;

  (void)qapp.exec();
  program->reset();
  return 0;
}
