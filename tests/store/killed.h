// Kills a writer in the middle of its work, as a crash or a power cut would.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel::store::testing {

// Runs work in a child process, which calls mark() as each write starts,
// and kills it with SIGKILL delay after it has marked marks times (or lets
// it end first): the delay moves the kill through the write, whatever the
// outcome the caller's checks must hold. No store may be open in this
// process while it runs.
inline void killDuring(int marks, std::chrono::microseconds delay,
                       const std::function<void(const std::function<void()>& mark)>& work) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    int out = fds[1];
    work([out] {
      char b = 1;
      if (write(out, &b, 1) != 1) _exit(2);
    });
    _exit(0);
  }
  close(fds[1]);
  char b;
  for (int i = 0; i < marks && read(fds[0], &b, 1) == 1; ++i) {
  }
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  // A child that ended on its own must have ended well.
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace ostrel::store::testing
