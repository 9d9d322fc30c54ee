// Port I/O on real pseudo-terminals through their COM names.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <termios.h>

#include <filesystem>
#include <string>

#include "dialout_device.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"
#include "support/test_support.h"

namespace {

using serialtest::SerialTest;

class PortTest : public SerialTest {
 protected:
  void TearDown() override {
    if (port_ != nullptr) host::CloseComm(port_);
    SerialTest::TearDown();
  }
  host::HCOMM port_ = nullptr;
};

TEST_F(PortTest, OpenFailsForMissingNamesAndDevices) {
  EXPECT_EQ(host::CreateComm("\\\\.\\COM4", &port_), host::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(port_, nullptr);
  ASSERT_EQ(host::MapComPort(4, dir_ + "/missing"), host::ERROR_SUCCESS);
  EXPECT_EQ(host::CreateComm("\\\\.\\COM4", &port_), host::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(host::CreateComm("\\\\.\\PRN", &port_), host::ERROR_FILE_NOT_FOUND);
  regtest::WriteFile(dir_ + "/plain", "x");
  ASSERT_EQ(host::MapComPort(5, dir_ + "/plain"), host::ERROR_SUCCESS);
  EXPECT_EQ(host::CreateComm("COM5", &port_), host::ERROR_INVALID_HANDLE);
  EXPECT_EQ(port_, nullptr);
}

TEST_F(PortTest, SecondOpenIsRefusedHereAndInAnotherProcess) {
  auto pty = MapPty(11);
  ASSERT_EQ(host::CreateComm("\\\\.\\COM11", &port_), host::ERROR_SUCCESS);

  host::HCOMM second = nullptr;
  EXPECT_EQ(host::CreateComm("\\\\.\\COM11", &second), host::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(second, nullptr);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host::HCOMM other = nullptr;
    _exit(host::CreateComm("\\\\.\\COM11", &other) == host::ERROR_SHARING_VIOLATION ? 0 : 1);
  }
  EXPECT_EQ(regtest::Wait(child), 0) << "another process opened the port too";

  ASSERT_EQ(host::CloseComm(port_), host::ERROR_SUCCESS);
  port_ = nullptr;
  ASSERT_EQ(host::CreateComm("\\\\.\\COM11", &port_), host::ERROR_SUCCESS) << "closing frees the port";
}

// Opens COM<number> in a child process that runs as an unprivileged user
// when the test runs as root; the child's exit code is the open's result.
int OpenAsUnprivileged(int number) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (geteuid() == 0 && !testsupport::BecomeNobody()) _exit(100);
    host::HCOMM port = nullptr;
    const host::LONG rc = host::CreateComm("COM" + std::to_string(number), &port);
    _exit(static_cast<int>(rc));
  }
  return regtest::Wait(child);
}

TEST_F(PortTest, AKilledHolderLeavesThePortFreeForOthers) {
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    auto pty = MapPty(15);
    // Everyone may use the tty and read the mapping, as with a serial port
    // whose group the users are in.
    ASSERT_EQ(chmod(pty->slave().c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    const pid_t holder = serialtest::HoldPortInAnotherProcess("COM15");
    ASSERT_GT(holder, 0);
    // While the holder lives, nobody else gets the port.
    EXPECT_EQ(OpenAsUnprivileged(15), host::ERROR_SHARING_VIOLATION);
    kill(holder, signal);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(OpenAsUnprivileged(15), host::ERROR_SUCCESS) << "the port stays locked after its holder died";
  }
}

TEST_F(PortTest, BaudRatesTheTtyCannotTakeAreRefused) {
  auto pty = MapPty(2);
  ASSERT_EQ(host::CreateComm("COM2", &port_), host::ERROR_SUCCESS);
  for (host::DWORD rate : {9600u, 19200u, 115200u, 1200u}) {
    EXPECT_EQ(host::SetCommState(port_, {rate, 8}), host::ERROR_SUCCESS) << rate;
    host::CommState state;
    ASSERT_EQ(host::GetCommState(port_, &state), host::ERROR_SUCCESS);
    EXPECT_EQ(state.BaudRate, rate);
    EXPECT_EQ(state.ByteSize, 8);
  }
  for (host::DWORD rate : {0u, 14400u, 12345u, 0xFFFFFFFFu}) {
    EXPECT_EQ(host::SetCommState(port_, {rate, 8}), host::ERROR_INVALID_PARAMETER) << rate;
  }
  EXPECT_EQ(host::SetCommState(port_, {9600, 9}), host::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host::SetupComm(port_, 1600, 1600), host::ERROR_SUCCESS);
  EXPECT_EQ(host::SetupComm(port_, 0, 1600), host::ERROR_INVALID_PARAMETER);
}

TEST_F(PortTest, BytesPassRawBothWays) {
  auto pty = MapPty(3);
  ASSERT_EQ(host::CreateComm("COM3", &port_), host::ERROR_SUCCESS);
  termios t{};
  ASSERT_EQ(tcgetattr(pty->master(), &t), 0);  // the slave's settings
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  const std::string bytes("\x0d\x0a\x11\x13\x03\x7f\xff\x00\x1b", 9);
  pty->Send(bytes);
  host::ComStat stat;
  EXPECT_TRUE(testsupport::Eventually([&] {
    return host::ClearCommError(port_, nullptr, &stat) == host::ERROR_SUCCESS && stat.cbInQue >= bytes.size();
  }));
  ASSERT_EQ(stat.cbInQue, bytes.size());
  uint8_t in[16] = {};
  host::CommIo io{};
  host::DWORD done = 0;
  ASSERT_EQ(host::ReadComm(port_, in, sizeof in, &done, &io), host::ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), done), bytes);
  EXPECT_EQ(pty->Drain(), "") << "nothing is echoed";

  ASSERT_EQ(host::WriteComm(port_, reinterpret_cast<const uint8_t*>(bytes.data()), 9, &done, &io),
            host::ERROR_SUCCESS);
  EXPECT_EQ(done, 9u);
  EXPECT_EQ(pty->Receive(9), bytes);
}

TEST_F(PortTest, ReadWithNothingQueuedStaysPendingUntilBytesArrive) {
  auto pty = MapPty(3);
  ASSERT_EQ(host::CreateComm("COM3", &port_), host::ERROR_SUCCESS);
  uint8_t in[4] = {};
  host::CommIo io{};
  ASSERT_EQ(host::ReadComm(port_, in, 4, nullptr, &io), host::ERROR_IO_PENDING);
  host::DWORD got = 0;
  EXPECT_EQ(host::GetCommIoResult(port_, &io, &got), host::ERROR_IO_INCOMPLETE);
  EXPECT_EQ(host::WaitCommIo(port_, &io, 20), host::WAIT_TIMEOUT);
  pty->Send("ok");
  EXPECT_EQ(host::WaitCommIo(port_, &io, 5000), host::WAIT_OBJECT_0);
  EXPECT_EQ(host::GetCommIoResult(port_, &io, &got), host::ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), got), "ok");

  // A cancelled read transfers nothing afterwards.
  ASSERT_EQ(host::ReadComm(port_, in, 4, nullptr, &io), host::ERROR_IO_PENDING);
  EXPECT_EQ(host::CancelCommIo(port_, &io), host::ERROR_SUCCESS);
  EXPECT_EQ(host::GetCommIoResult(port_, &io, &got), host::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(got, 0u);
}

TEST_F(PortTest, WriteToAFullPortPendsAndCompletesOnceDrained) {
  auto pty = MapPty(3);
  ASSERT_EQ(host::CreateComm("COM3", &port_), host::ERROR_SUCCESS);
  std::vector<uint8_t> block(4096, 'F');
  host::CommIo io{};
  // The pty moves data on in the background, so the port may take more
  // after a short wait; fill it until a wait runs out.
  bool full = false;
  for (int i = 0; i < 4096 && !full; ++i) {
    host::LONG rc = host::WriteComm(port_, block.data(), static_cast<host::DWORD>(block.size()), nullptr, &io);
    if (rc == host::ERROR_IO_PENDING) full = host::WaitCommIo(port_, &io, 30) == host::WAIT_TIMEOUT;
    else ASSERT_EQ(rc, host::ERROR_SUCCESS);
  }
  ASSERT_TRUE(full) << "the master never reads, so the port fills up";
  // Reading on the master side makes room.
  std::string drained = pty->Drain(200);
  EXPECT_GT(drained.size(), 0u);
  EXPECT_EQ(host::WaitCommIo(port_, &io, 5000), host::WAIT_OBJECT_0);
  host::DWORD written = 0;
  EXPECT_EQ(host::GetCommIoResult(port_, &io, &written), host::ERROR_SUCCESS);
  EXPECT_GT(written, 0u);
}

TEST_F(PortTest, ModemStatusOfAPtyComesFromItsSignalsFile) {
  auto pty = MapPty(8, "");
  ASSERT_EQ(host::CreateComm("COM8", &port_), host::ERROR_SUCCESS);
  const std::pair<const char*, host::DWORD> cases[] = {
      {"DSR CTS", host::MS_DSR_ON | host::MS_CTS_ON},
      {"cts\n", host::MS_CTS_ON},
      {"DSR,RING", host::MS_DSR_ON | host::MS_RING_ON},
      {"DCD", host::MS_RLSD_ON},
      {"", 0},
      {"DTR RTS", 0},
  };
  for (const auto& [text, bits] : cases) {
    regtest::WriteFile(SignalsFile(8), text);
    host::DWORD status = 0xFFFF;
    EXPECT_EQ(host::GetCommModemStatus(port_, &status), host::ERROR_SUCCESS);
    EXPECT_EQ(status, bits) << text;
  }
  std::filesystem::remove(SignalsFile(8));
  host::DWORD status = 0xFFFF;
  EXPECT_EQ(host::GetCommModemStatus(port_, &status), host::ERROR_SUCCESS);
  EXPECT_EQ(status, 0u) << "without the file no line is on";
}

TEST_F(PortTest, PortWithoutSignalsFileHasNoLinesOn) {
  serialtest::Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(host::MapComPort(9, pty.slave()), host::ERROR_SUCCESS);
  ASSERT_EQ(host::CreateComm("COM9", &port_), host::ERROR_SUCCESS);
  host::DWORD status = 0xFFFF;
  EXPECT_EQ(host::GetCommModemStatus(port_, &status), host::ERROR_SUCCESS);
  EXPECT_EQ(status, 0u);
}

}  // namespace
