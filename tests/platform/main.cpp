// The platform tests' entry. With OSTREL_PLATFORM_CHILD set the binary plays a
// second program start instead, so single-instance tests can start copies.
#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/passwords.h"
#include "platform/single_instance.h"

namespace {

int RunInstanceChild(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ostrel::platform::SingleInstance::Options opts;
  opts.dir = std::getenv("OSTREL_TEST_DIR");
  opts.args = args;
  auto owner = ostrel::platform::SingleInstance::Claim(opts);
  if (!owner) {
    std::fprintf(stdout, "error:%s\n", owner.error().Text().c_str());
    return 2;
  }
  if (!*owner) return 0;
  (*owner)->onOpenURL = [](const std::string& url) {
    std::fprintf(stdout, "url:%s\n", url.c_str());
    std::fflush(stdout);
    QCoreApplication::exit(0);
  };
  std::fprintf(stdout, "owner\n");
  std::fflush(stdout);
  return app.exec();
}

// Reads a secret from the system store and tells how it went.
int RunKeychainChild() {
  auto got = ostrel::platform::Keychain().Get(1);
  if (got) std::fprintf(stdout, "found\n");
  else if (ostrel::base::Is(got.error(), ostrel::platform::ErrNotFound)) std::fprintf(stdout, "notfound\n");
  else std::fprintf(stdout, "error:%s\n", got.error().Text().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* child = std::getenv("OSTREL_PLATFORM_CHILD"); child && std::strcmp(child, "instance") == 0) {
    return RunInstanceChild(argc, argv);
  }
  if (const char* child = std::getenv("OSTREL_PLATFORM_CHILD"); child && std::strcmp(child, "keychain") == 0) {
    return RunKeychainChild();
  }
  // Listing the tests runs outside CTest's environment, without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
