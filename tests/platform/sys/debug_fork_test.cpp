// Debug lines across fork: a child forked while another thread of its
// parent writes a line must be able to write its own (a Python child whose
// first call on an inherited display fails writes its reason at once).
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "sys/debug.h"

namespace {

// Enough forks for one of them to meet the writer inside its line, on any
// machine; each child is given far longer than a line takes.
constexpr int kForks = 100;
constexpr int kChildWaitMs = 10000;

TEST(DebugFork, AChildForkedWhileAnotherThreadWritesALineWritesItsOwn) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) host::OutputDebugString("from the parent's other thread");
  });
  int fork = 0;
  int status = 0;
  for (; fork < kForks && status == 0; ++fork) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      break;  // the writer is still to be stopped
    }
    if (pid == 0) {
      host::OutputDebugNotice("from the child");
      ::_exit(0);
    }
    status = testsupport::WaitWithin(pid, kChildWaitMs);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(status, 0) << "child " << fork << " of " << kForks
                       << (status == -2 ? " hung writing its first debug line" : " failed");
}

}  // namespace
