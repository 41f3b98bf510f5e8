// The walk's entry: a display and a home of its own, set before the
// process is prepared and its QApplication made as the program's main does.
#include <QApplication>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "app/shell/startup.h"
#include "program.h"
#include "ui/window.h"
#include "walk.h"

namespace ostrel::testing {
Walker* walker = nullptr;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  auto w = std::make_unique<ostrel::testing::Walker>();
  if (!w->display.ok()) return 1;
  w->enter();
  if (auto st = ostrel::app::prepareProcess(); !st) {
    fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Ostrel");
  ostrel::ui::InstallQtDispatch();
  ostrel::testing::walker = w.get();
  int rc = RUN_ALL_TESTS();
  ostrel::testing::walker = nullptr;
  return rc;
}
