// The page scheme is registered before the application object, which the
// web view tests and the conversation screenshots share; listing the tests
// needs neither.
#include <QApplication>

#include <gtest/gtest.h>

#include "ui/webview/qt.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (auto st = ostrel::ui::PrepareWebViews(); !st) {
    fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
