// Why a COM port does not open, in words: each cause that a user meets on
// a till (no mapping, the device gone, no permission, another process
// holding the port) and the reading of the kernel's lock list.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dialout_device.h"
#include "serial/comm_failure.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"

namespace {

using serialtest::SerialTest;

class CommFailure : public SerialTest {
 protected:
  void TearDown() override {
    if (port_ != nullptr) host::CloseComm(port_);
    SerialTest::TearDown();
  }
  // The open's result and its reason.
  std::string OpenFails(const std::string& name, host::LONG expected) {
    EXPECT_EQ(host::CreateComm(name, &port_), expected) << name;
    return host::CommLastError();
  }
  host::HCOMM port_ = nullptr;
};

TEST_F(CommFailure, NamesWithoutADeviceSayWhatToRun) {
  EXPECT_EQ(OpenFails("COM5", host::ERROR_FILE_NOT_FOUND), "COM5 is not mapped to a device: run `serialports scan`");
  EXPECT_EQ(OpenFails("LPT1", host::ERROR_FILE_NOT_FOUND), "\"LPT1\" is not a COM port name (COM1 to COM255)");
  ASSERT_EQ(host::MapComPort(6, dir_ + "/ttyUSB0"), host::ERROR_SUCCESS);
  EXPECT_EQ(OpenFails("COM6", host::ERROR_FILE_NOT_FOUND),
            "COM6 is mapped to " + dir_ +
                "/ttyUSB0, which is not there: plug the display in, or run `serialports scan` if it came back "
                "under another name");
  regtest::WriteFile(dir_ + "/plain", "x");
  ASSERT_EQ(host::MapComPort(7, dir_ + "/plain"), host::ERROR_SUCCESS);
  EXPECT_EQ(OpenFails("COM7", host::ERROR_INVALID_HANDLE),
            dir_ + "/plain (COM7) is not a serial device: map the display's tty");

  // A success clears the reason.
  auto pty = MapPty(8);
  ASSERT_EQ(host::CreateComm("COM8", &port_), host::ERROR_SUCCESS);
  EXPECT_EQ(host::CommLastError(), "");
}

// Run as an unprivileged user in a child, as a till's application runs: a
// device of the dialout group that the user is not in.
TEST_F(CommFailure, PermissionDeniedNamesTheGroupToJoin) {
  const std::string why = testsupport::WhyNoUnprivilegedCase();
  ASSERT_TRUE(why.empty()) << why;
  const std::string device = testsupport::MakeDialoutDevice(dir_, 3);
  ASSERT_FALSE(device.empty());

  const testsupport::NobodyRun run = testsupport::RunAsNobody([](std::string* reason) {
    host::HCOMM port = nullptr;
    const host::LONG rc = host::CreateComm("COM3", &port);
    *reason = host::CommLastError();
    return static_cast<int>(rc);
  });
  const std::string& reason = run.report;
  EXPECT_EQ(run.exitCode, host::ERROR_ACCESS_DENIED);
  EXPECT_EQ(reason, "permission denied on " + device +
                        ": add the user to the dialout group (`sudo adduser nobody dialout`, then log in again)");
}

TEST_F(CommFailure, APortHeldByAnotherProcessNamesIt) {
  auto pty = MapPty(9);
  const pid_t holder = serialtest::HoldPortInAnotherProcess("COM9");
  ASSERT_GT(holder, 0);

  const std::string reason = OpenFails("COM9", host::ERROR_SHARING_VIOLATION);
  const std::string name = host::ProcessName(holder);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(reason, "COM9 (" + pty->slave() + ") is in use by process " + std::to_string(holder) + " (" + name +
                        "): release the display there or end that program");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  // Held by this very process.
  host::HCOMM mine = nullptr;
  ASSERT_EQ(host::CreateComm("COM9", &mine), host::ERROR_SUCCESS);
  EXPECT_EQ(OpenFails("COM9", host::ERROR_SHARING_VIOLATION),
            "COM9 (" + pty->slave() + ") is in use by this program, process " + std::to_string(getpid()) + " (" +
                host::ProcessName(getpid()) + "): it is open elsewhere in it");
  host::CloseComm(mine);
}

// The kernel's list of locks: the holder of the device file's lock, not a
// waiter, not a lock on another file.
TEST_F(CommFailure, TheLockHolderIsReadFromTheLockList) {
  const std::string file = dir_ + "/device";
  regtest::WriteFile(file, "");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  char id[64];
  snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long>(st.st_ino));
  char other[64];
  snprintf(other, sizeof other, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long>(st.st_ino + 1));
  const std::string proc = dir_ + "/proc";
  std::filesystem::create_directories(proc + "/4711");
  regtest::WriteFile(proc + "/4711/comm", "poledisplay\n");

  const struct {
    std::string locks;
    pid_t holder;
  } cases[] = {
      {"", 0},
      {"1: FLOCK  ADVISORY  WRITE 4711 " + std::string(id) + " 0 EOF\n", 4711},
      {"1: POSIX  ADVISORY  WRITE 12 " + std::string(other) + " 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 4711 " + std::string(id) + " 0 EOF\n"
       "2: -> FLOCK  ADVISORY  WRITE 99 " + std::string(id) + " 0 EOF\n", 4711},
      {"1: -> FLOCK  ADVISORY  WRITE 99 " + std::string(id) + " 0 EOF\n", 0},
      {"garbage line\n1: FLOCK ADVISORY WRITE 4711 zz:yy:1 0 EOF\n", 0},
  };
  for (const auto& c : cases) {
    regtest::WriteFile(proc + "/locks", c.locks);
    EXPECT_EQ(host::LockHolder(file, proc), c.holder) << c.locks;
  }
  EXPECT_EQ(host::ProcessName(4711, proc), "poledisplay");
  EXPECT_EQ(host::ProcessName(4712, proc), "");
}

}  // namespace
