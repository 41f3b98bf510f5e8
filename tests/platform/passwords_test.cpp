/*
 * Puts the memory store and the system keychain through the same checks, so both must agree on
 * bytes, limits, errors and use from several threads. The keychain runs against a private keyring.
 * The case with no service runs in a child copy of this test program, which prints its outcome for
 * the parent to compare.
 */
#include "platform/passwords.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keyring.h"

namespace ostrel::platform {
namespace {

// Includes the zero byte and bytes that are not valid UTF-8, so a store that treats secrets as
// text fails to return them unchanged.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The same behaviour is asked of the system store and the memory one.
void CheckStore(Passwords& pw) {
  std::string bytes = AllBytes();
  ASSERT_TRUE(pw.Set(7, bytes));
  auto got = pw.Get(7);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, bytes);

  auto missing = pw.Get(8);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound)) << missing.error().Text();

  std::string limit(kMaxSecretBytes, 'x');
  ASSERT_TRUE(pw.Set(7, limit));
  // One byte past the limit: 2561 against 2560. The refusal must leave the earlier value in place,
  // which the read below confirms.
  auto over = pw.Set(7, std::string(kMaxSecretBytes + 1, 'y'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(),
            "la contraseña o el permiso de la cuenta 7 ocupa 2561 bytes; el llavero admite como mucho 2560");
  EXPECT_EQ(pw.Get(7).value_or(""), limit);

  EXPECT_TRUE(pw.Delete(7));
  EXPECT_TRUE(base::Is(pw.Get(7).error(), ErrNotFound));
  EXPECT_TRUE(pw.Delete(7)) << "deleting a missing entry succeeds";
}

// Each thread has its own account, 100 to 107, and its own slot in failures. The vector is sized
// beforehand and read after the joins, so it needs no lock.
void CheckThreads(Passwords& pw) {
  std::vector<std::thread> threads;
  std::vector<std::string> failures(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        std::string secret = "secret-" + std::to_string(t) + "-" + std::to_string(round);
        if (auto st = pw.Set(100 + t, secret); !st) failures[t] = st.error().Text();
        auto got = pw.Get(100 + t);
        if (!got || *got != secret) failures[t] = got ? "read back " + *got : got.error().Text();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST(MemoryPasswords, StoresReadsRefusesAndDeletes) {
  MemoryPasswords pw;
  CheckStore(pw);
  EXPECT_EQ(pw.Get(3).error().Text(), "no password for account 3: secret not found");
  CheckThreads(pw);
}

TEST(Keychain, SecretServiceKeepsBytesAndRefusesLongValues) {
  // Must come before the Keychain, since its constructor sets the bus address that the store will
  // use.
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ok());
  Keychain pw;
  CheckStore(pw);
  CheckThreads(pw);
}

TEST(Keychain, WithoutASecretServiceIsAClearError) {
  // A fresh process, since the bus connection is made once per process.
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("OSTREL_PLATFORM_CHILD", "keychain");
  // Nothing listens at this path, so connecting fails.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-no-bus");
  env.remove("DISPLAY");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(child.waitForFinished(20000));
  std::string out = child.readAllStandardOutput().toStdString();
  // The child prints "notfound" for a missing secret, so this prefix also proves that an
  // unreachable store is not mistaken for an empty one.
  EXPECT_EQ(out.rfind("error:read in the secret store (Secret Service): ", 0), 0u) << out;
}

}  // namespace
}  // namespace ostrel::platform
