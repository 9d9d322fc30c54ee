// Debug lines across fork: a child forked while another thread of its
// parent writes a line must be able to write its own (a Python child whose
// first call on an inherited display fails writes its reason at once).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sys/debug.h"

namespace {

// Enough forks for one of them to meet the writer inside its line, on any
// machine; each child is given far longer than a line takes.
constexpr int kForks = 100;
constexpr auto kChildWait = std::chrono::seconds(10);

// The child's exit status, or -1 when it did not end within the wait (it
// is killed then).
int WaitBounded(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kChildWait;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DebugFork, AChildForkedWhileAnotherThreadWritesALineWritesItsOwn) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) host::OutputDebugString("from the parent's other thread");
  });
  int fork = 0;
  int status = 0;
  for (; fork < kForks && status == 0; ++fork) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
      host::OutputDebugNotice("from the child");
      ::_exit(0);
    }
    status = WaitBounded(pid);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(status, 0) << "child " << fork << " of " << kForks
                       << (status == -1 ? " hung writing its first debug line" : " failed");
}

}  // namespace
