// Debug-output listeners (called outside the output's lock, never after
// they are gone, removable from inside themselves), progress lines, and
// bounded reading of a named file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/fixture.h"
#include "sys/debug.h"
#include "sys/file_read.h"
#include "sys/progress.h"
#include "sys/text.h"

namespace {

TEST(DebugListener, SeesEveryLineWhileAliveAndMayWriteOrEndItself) {
  std::vector<std::string> seen;
  {
    host::DebugListener listener([&](const std::string& line) {
      seen.push_back(line);
      // Writing debug output from the listener does not wait for itself.
      if (line == "echo") host::OutputDebugString("echoed");
    });
    host::OutputDebugString("one");
    host::OutputDebugString(u"echo");
  }
  host::OutputDebugString("after");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "echo", "echoed"}));

  int calls = 0;
  std::unique_ptr<host::DebugListener> self;
  self = std::make_unique<host::DebugListener>([&](const std::string&) {
    ++calls;
    self.reset();
  });
  host::OutputDebugString("x");
  host::OutputDebugString("y");
  EXPECT_EQ(calls, 1);
}

TEST(DebugListener, IsNotCalledOnceItsDestructorHasReturned) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) host::OutputDebugString("busy");
  });
  for (int i = 0; i < 200; ++i) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<int> lateCalls{0};
    {
      host::DebugListener listener([&, alive](const std::string&) {
        if (!*alive) ++lateCalls;
      });
      std::this_thread::yield();
    }
    *alive = false;
    std::this_thread::yield();
    EXPECT_EQ(lateCalls, 0);
  }
  stop = true;
  writer.join();
}

TEST(Progress, LinesRoundTripAndOtherLinesAreNotProgress) {
  std::vector<std::string> lines;
  {
    host::DebugListener listener([&](const std::string& line) { lines.push_back(line); });
    host::ReportProgress("UpdateFirmware", 12, 1984);
  }
  ASSERT_EQ(lines, (std::vector<std::string>{"progress UpdateFirmware 12/1984"}));
  const auto p = host::ParseProgressLine(lines[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->task, "UpdateFirmware");
  EXPECT_EQ(p->done, 12);
  EXPECT_EQ(p->total, 1984);
  for (const char* other : {"CPOSLDisplay::CPOSLDisplay(): c-tor", "progress", "progress X", "progress X 1",
                            "progress X 3/2", "progress X -1/2", "progress X 1/2x", "progress  1/2"})
    EXPECT_FALSE(host::ParseProgressLine(other)) << other;
}

// Files in the test's private directory.
using FileRead = testsupport::PrivateRegistryTest;

TEST_F(FileRead, ReadsUpToTheLimitAndTellsMissingFromUnreadable) {
  const std::string path = dir_ + "/data.bin";
  std::ofstream(path, std::ios::binary) << "0123456789";
  std::vector<uint8_t> data;
  ASSERT_EQ(host::ReadFilePrefix(host::Utf8ToUtf16(path), 4, &data), host::FileReadStatus::Ok);
  EXPECT_EQ(std::string(data.begin(), data.end()), "0123");
  ASSERT_EQ(host::ReadFilePrefix(host::Utf8ToUtf16(path), 100, &data), host::FileReadStatus::Ok);
  EXPECT_EQ(std::string(data.begin(), data.end()), "0123456789");

  EXPECT_EQ(host::ReadFilePrefix(host::Utf8ToUtf16(dir_ + "/none"), 10, &data), host::FileReadStatus::NotFound);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(host::ReadFilePrefix(u"", 10, &data), host::FileReadStatus::NotFound);
  EXPECT_EQ(host::ReadFilePrefix(host::Utf8ToUtf16(dir_), 10, &data), host::FileReadStatus::CannotRead);
  // A FIFO would block a plain open until a writer came.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(host::ReadFilePrefix(host::Utf8ToUtf16(fifo), 10, &data), host::FileReadStatus::CannotRead);
}

}  // namespace
