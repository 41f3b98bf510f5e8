// Runs a harness's pending updates and the Qt event loop until a condition
// holds, for tests that drive a whole application.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

#include "ui/testing/harness.h"

namespace ostrel::testing {

// False once limit has passed without pred holding.
template <class P>
bool RunUntil(ui::Harness& h, P pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    h.Flush();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

}  // namespace ostrel::testing
