// CCommPort on real pseudo-terminals mapped as COM ports.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "link/commPort.h"
#include "platform/serial/serial_test_support.h"
#include "sys/time.h"

namespace {

using poledrv::CCommPort;

class CommPortTest : public serialtest::SerialTest {
 protected:
  // Waits (really) until the port has `count` bytes queued.
  void AwaitQueued(int count) {
    for (int i = 0; i < 5000 && port_.BytesWaiting() < count; ++i) usleep(1000);
    ASSERT_EQ(port_.BytesWaiting(), count);
  }
  static speed_t SlaveSpeed(const serialtest::Pty& pty) {
    termios t{};
    tcgetattr(pty.master(), &t);  // a pty master reports its slave's settings
    return cfgetospeed(&t);
  }
  CCommPort port_;
};

TEST_F(CommPortTest, OpensPortsTenAndAbove) {
  for (int number : {10, 12, 255}) {
    SCOPED_TRACE(number);
    auto pty = MapPty(number);
    ASSERT_TRUE(port_.Open(number, 19200));
    EXPECT_TRUE(port_.IsOpen());
    EXPECT_EQ(SlaveSpeed(*pty), static_cast<speed_t>(B19200));
    const uint8_t hello[] = {'h', 'i', 0x0D};
    EXPECT_EQ(port_.Write(hello, 3), 3);
    EXPECT_EQ(pty->Receive(3), "hi\r");
    EXPECT_TRUE(port_.Close());
    EXPECT_FALSE(port_.IsOpen());
  }
}

TEST_F(CommPortTest, OpenOnAnOpenPortKeepsTheOldRate) {
  auto pty = MapPty(5);
  ASSERT_TRUE(port_.Open(5, 9600));
  EXPECT_TRUE(port_.Open(5, 19200));
  EXPECT_EQ(SlaveSpeed(*pty), static_cast<speed_t>(B9600));
}

TEST_F(CommPortTest, FailedOpensLeaveThePortClosedAndFree) {
  auto pty = MapPty(6);
  EXPECT_FALSE(port_.Open(7, 9600)) << "not mapped";
  EXPECT_FALSE(port_.Open(6, 0)) << "rate 0";
  EXPECT_FALSE(port_.Open(6, 12345)) << "a rate the tty cannot take";
  EXPECT_FALSE(port_.Open(6, -9600));
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_TRUE(port_.Close());
  CCommPort other;
  EXPECT_TRUE(other.Open(6, 9600)) << "a failed open holds nothing";
}

TEST_F(CommPortTest, SecondOpenOfTheSamePortIsRefused) {
  auto pty = MapPty(14);
  ASSERT_TRUE(port_.Open(14, 9600));
  CCommPort second;
  EXPECT_FALSE(second.Open(14, 9600));
  EXPECT_FALSE(second.IsOpen());
  port_.Close();
  EXPECT_TRUE(second.Open(14, 9600));
}

TEST_F(CommPortTest, EveryOperationOnAClosedPortAnswersZero) {
  auto pty = MapPty(3, "DSR CTS");
  uint8_t buffer[8] = {};
  const uint8_t data[] = {1, 2, 3};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never opened" : "closed again");
    EXPECT_EQ(port_.Write(data, 3), 0);
    EXPECT_EQ(port_.Read(buffer, 8), 0);
    EXPECT_EQ(port_.BytesWaiting(), 0);
    EXPECT_EQ(port_.WaitForBytes(0), 0);
    EXPECT_EQ(port_.WaitForBytes(3), 0);
    EXPECT_FALSE(port_.LinesPresent());
    ASSERT_TRUE(port_.Open(3, 9600));
    pty->Send("xyz");  // input a closed port must not hand out
    ASSERT_TRUE(port_.Close());
  }
  EXPECT_EQ(pty->Drain(), "") << "nothing was written";
}

TEST_F(CommPortTest, ReadTakesAtMostTheLimitAndLeavesTheRestQueued) {
  auto pty = MapPty(4);
  ASSERT_TRUE(port_.Open(4, 9600));
  uint8_t buffer[16] = {};
  EXPECT_EQ(port_.Read(buffer, 16), 0) << "empty queue";

  pty->Send("ABCDEFG");
  AwaitQueued(7);
  EXPECT_EQ(port_.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "ABC");
  EXPECT_EQ(port_.BytesWaiting(), 4);
  EXPECT_EQ(port_.Read(buffer, 0), 0);
  EXPECT_EQ(port_.BytesWaiting(), 4);
  EXPECT_EQ(port_.Read(buffer, 16), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "DEFG");
  EXPECT_EQ(port_.BytesWaiting(), 0);
}

TEST_F(CommPortTest, WaitForBytesWithZeroPollsIsBytesWaiting) {
  auto pty = MapPty(4);
  ASSERT_TRUE(port_.Open(4, 9600));
  host::ScopedVirtualTime time;
  EXPECT_EQ(port_.WaitForBytes(0), 0);
  const int64_t before = host::Clock();
  EXPECT_EQ(port_.WaitForBytes(100), 0);
  EXPECT_GE(host::Clock() - before, 100) << "one 1 ms sleep per poll";
  pty->Send("12345");
  AwaitQueued(5);
  EXPECT_EQ(port_.WaitForBytes(0), 5);
  EXPECT_EQ(port_.WaitForBytes(100), 5);
}

TEST_F(CommPortTest, WaitForBytesSeesBytesThatArriveWhileItPolls) {
  auto pty = MapPty(4);
  ASSERT_TRUE(port_.Open(4, 9600));
  std::thread sender([&] {
    usleep(20000);
    pty->Send("late");
  });
  int count = port_.WaitForBytes(5000);
  sender.join();
  EXPECT_GT(count, 0);
  EXPECT_LE(count, 4);
}

TEST_F(CommPortTest, WriteOfNothingSendsNothing) {
  auto pty = MapPty(4);
  ASSERT_TRUE(port_.Open(4, 9600));
  const uint8_t byte = 'x';
  EXPECT_EQ(port_.Write(&byte, 0), 0);
  EXPECT_EQ(port_.Write(&byte, -5), 0);
  EXPECT_EQ(pty->Drain(), "");
}

TEST_F(CommPortTest, LinesPresentFollowsDsrThenCts) {
  auto pty = MapPty(9, "");
  ASSERT_TRUE(port_.Open(9, 9600));
  host::ScopedVirtualTime time;
  const std::pair<const char*, bool> cases[] = {
      {"DSR CTS", true}, {"DSR", true}, {"CTS", true}, {"RING DCD", false}, {"", false},
  };
  for (const auto& [signals, present] : cases) {
    regtest::WriteFile(SignalsFile(9), signals);
    EXPECT_EQ(port_.LinesPresent(), present) << signals;
  }
  std::filesystem::remove(SignalsFile(9));
  EXPECT_FALSE(port_.LinesPresent()) << "no Signals file: no line is on";
}

TEST_F(CommPortTest, WritesFromTwoThreadsDoNotInterleave) {
  auto pty = MapPty(4);
  ASSERT_TRUE(port_.Open(4, 9600));
  constexpr int kFrame = 300;
  constexpr int kFrames = 10;
  std::string received;
  std::thread reader([&] { received = pty->Receive(2 * kFrame * kFrames, 20000); });
  auto writer = [&](uint8_t fill) {
    std::vector<uint8_t> frame(kFrame, fill);
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(port_.Write(frame.data(), kFrame), kFrame);
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  reader.join();
  ASSERT_EQ(received.size(), static_cast<size_t>(2 * kFrame * kFrames));
  for (size_t i = 0; i < received.size(); i += kFrame) {
    EXPECT_EQ(received.substr(i, kFrame), std::string(kFrame, received[i])) << "frame at " << i;
  }
}

TEST_F(CommPortTest, CloseAndReopenWhileAnotherThreadUsesThePort) {
  auto pty = MapPty(4);
  ASSERT_TRUE(port_.Open(4, 9600));
  std::atomic<bool> stop{false};
  std::thread user([&] {
    std::vector<uint8_t> frame(64, 'w');
    uint8_t buffer[8];
    while (!stop) {
      port_.Write(frame.data(), 64);
      port_.BytesWaiting();
      port_.Read(buffer, 8);
    }
  });
  std::thread drain([&] {
    while (!stop) pty->Drain(5);
  });
  for (int i = 0; i < 50; ++i) {
    port_.Close();
    EXPECT_TRUE(port_.Open(4, 9600));
  }
  stop = true;
  user.join();
  drain.join();
}

TEST_F(CommPortTest, AByteThePortDoesNotTakeIsGivenUpAndReported) {
  auto pty = MapPty(4);
  FillTowardsTheMaster(4);
  ASSERT_TRUE(port_.Open(4, 9600));
  const uint8_t marker = 'M';
  EXPECT_EQ(port_.Write(&marker, 1), 0) << "a lost byte is reported";
  std::string out = pty->Drain(200);
  EXPECT_GT(out.size(), 0u);
  EXPECT_EQ(out.find('M'), std::string::npos) << "the byte was given up, not sent late";
}

// A display that stops reading in the middle of a long command: the write
// gives up at its deadline, reports how far it got, and sends none of the
// rest later; the next write starts clean once the display reads again.
TEST_F(CommPortTest, AStalledWriteStopsAtItsDeadlineAndSaysHowFarItGot) {
  auto pty = MapPty(4);
  FillTowardsTheMaster(4);
  constexpr int kRate = 115200;
  ASSERT_TRUE(port_.Open(4, kRate));
  std::vector<uint8_t> command(1293, 'C');
  const auto start = std::chrono::steady_clock::now();
  const int taken = port_.Write(command.data(), static_cast<int>(command.size()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(taken, 1293);
  // It waited for its deadline (the clock's millisecond steps aside).
  EXPECT_GE(took, std::chrono::milliseconds(CCommPort::WriteDeadlineMs(1293, kRate) - 20));
  // Generous: the deadline plus a loaded machine's scheduling.
  EXPECT_LT(took, std::chrono::milliseconds(CCommPort::WriteDeadlineMs(1293, kRate) + 5000));

  const std::string out = pty->Drain(300);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'C'), taken) << "nothing of the rest follows late";
  const uint8_t next[] = {'O', 'K'};
  EXPECT_EQ(port_.Write(next, 2), 2);
  EXPECT_EQ(pty->Receive(2), "OK");
}

TEST(CommPortDeadline, GrowsWithTheBytesAndTheirWireTime) {
  struct Case {
    int64_t bytes;
    int rate;
    int64_t ms;
  };
  // 1000 ms, plus three times 10 bits per byte at the rate.
  const Case cases[] = {
      {0, 9600, 1000},         {1, 9600, 1003},        {41, 9600, 1126},       {1293, 9600, 5038},
      {1293, 115200, 1336},    {8192, 9600, 26599},    {262, 115200, 1066},    {100, 0, 3499},
      {100, -5, 3499},
  };
  for (const Case& c : cases) EXPECT_EQ(CCommPort::WriteDeadlineMs(c.bytes, c.rate), c.ms) << c.bytes << " at " << c.rate;
}

TEST_F(CommPortTest, SetSpeedChangesTheLineOfTheOpenPort) {
  auto pty = MapPty(5);
  EXPECT_FALSE(port_.SetSpeed(19200)) << "closed";
  ASSERT_TRUE(port_.Open(5, 115200));
  EXPECT_EQ(port_.Speed(), 115200);
  EXPECT_TRUE(port_.SetSpeed(19200));
  EXPECT_EQ(SlaveSpeed(*pty), static_cast<speed_t>(B19200));
  EXPECT_EQ(port_.Speed(), 19200);
  EXPECT_FALSE(port_.SetSpeed(12345)) << "a rate the tty cannot take";
  EXPECT_EQ(port_.Speed(), 19200);
  EXPECT_FALSE(port_.SetSpeed(0));
  port_.Close();
  EXPECT_EQ(port_.Speed(), 0);
}

// Write system calls this process made so far (the kernel's own count).
// The calling thread's own count: other threads of the process (the
// sanitizers' among them) write too.
long WriteCalls() {
  std::ifstream io("/proc/thread-self/io");
  std::string name;
  long value = 0;
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return -1;
}

TEST_F(CommPortTest, AFrameGoesToTheTtyInOneCall) {
  auto pty = MapPty(8);
  ASSERT_TRUE(port_.Open(8, 9600));
  // A frame costs what one byte costs. Measured against a one-byte write
  // because a sanitizer's runtime makes write calls of its own to probe
  // memory; without one both are a single call.
  const uint8_t one = 'x';
  long before = WriteCalls();
  ASSERT_GE(before, 0) << "no write count in /proc/thread-self/io";
  EXPECT_EQ(port_.Write(&one, 1), 1);
  const long perByte = WriteCalls() - before;
  EXPECT_EQ(pty->Receive(1), "x");
  std::vector<uint8_t> frame(41);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>('A' + i % 26);
  before = WriteCalls();
  EXPECT_EQ(port_.Write(frame.data(), static_cast<int>(frame.size())), 41);
  const long calls = WriteCalls() - before;
  EXPECT_GE(perByte, 1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The runtime's probes vary with the buffer; a write per byte would be 41.
  EXPECT_LE(calls, perByte + 4) << "write calls for one frame of 41 bytes";
#else
  EXPECT_EQ(calls, perByte) << "write calls for one frame of 41 bytes";
#endif
  EXPECT_EQ(pty->Receive(41), std::string(frame.begin(), frame.end()));
}

// The lines are read once, at the end of the same 80 ms the eight readings
// took: what they say then decides, whatever they said during the wait.
TEST_F(CommPortTest, LinesAreReadOnceTheyHaveSettled) {
  auto pty = MapPty(9, "");
  ASSERT_TRUE(port_.Open(9, 9600));
  // Virtual time whose sleeps switch the lines to a new state first.
  struct SwitchingTime : host::VirtualTime {
    std::string signalsFile;
    std::string during;
    int sleeps = 0;
    void SleepMs(uint32_t ms) override {
      ++sleeps;
      regtest::WriteFile(signalsFile, during);
      host::VirtualTime::SleepMs(ms);
    }
  } time;
  time.signalsFile = SignalsFile(9);
  host::TimeSource* previous = host::SetTimeSource(&time);
  const std::pair<const char*, poledrv::LineState> cases[] = {
      {"DSR", poledrv::LineState::On}, {"", poledrv::LineState::Off}, {"CTS", poledrv::LineState::On}};
  for (const auto& [during, expected] : cases) {
    time.during = during;
    time.sleeps = 0;
    const int64_t start = host::Clock();
    EXPECT_EQ(port_.SampleLines(), expected) << during;
    EXPECT_EQ(host::Clock() - start, 80) << "the same total wait";
    EXPECT_EQ(time.sleeps, 1) << "one wake-up";
  }
  host::SetTimeSource(previous);
}

TEST_F(CommPortTest, AHungUpDeviceReadsAsGoneNotOff) {
  auto pty = MapPty(11, "DSR CTS");
  ASSERT_TRUE(port_.Open(11, 9600));
  EXPECT_EQ(port_.SampleLines(), poledrv::LineState::On);
  EXPECT_FALSE(port_.DeviceChanged());
  regtest::WriteFile(SignalsFile(11), "");
  EXPECT_EQ(port_.SampleLines(), poledrv::LineState::Off);
  pty.reset();  // the other end goes: the tty hangs up
  EXPECT_EQ(port_.SampleLines(), poledrv::LineState::Gone);
  EXPECT_TRUE(port_.DeviceChanged());
  EXPECT_FALSE(port_.LinesPresent());
}

TEST_F(CommPortTest, AnotherDeviceBehindThePathIsNoticed) {
  // The port's path is a link, as udev's are; a replug points it at a new
  // tty while the old one still stands.
  auto first = MapPty(13);
  auto second = std::make_unique<serialtest::Pty>();
  ASSERT_TRUE(second->ok());
  const std::string link = dir_ + "/ttyLINK";
  ASSERT_EQ(symlink(first->slave().c_str(), link.c_str()), 0);
  ASSERT_EQ(host::MapComPort(13, link, {}, {}, SignalsFile(13)), host::ERROR_SUCCESS);
  ASSERT_TRUE(port_.Open(13, 9600));
  EXPECT_FALSE(port_.DeviceChanged());
  const std::string next = link + ".new";
  ASSERT_EQ(symlink(second->slave().c_str(), next.c_str()), 0);
  ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
  EXPECT_TRUE(port_.DeviceChanged());
}

}  // namespace
