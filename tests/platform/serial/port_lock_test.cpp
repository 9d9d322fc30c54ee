// A port in use is refused whoever holds it: the UUCP lock files the serial
// programs of the system keep (their names, their ten-character ids, stale
// ones taken over), a plain program that has the tty open without any lock,
// and the holder named in the reason; and what InspectComPort tells of a
// port before it is opened.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dialout_device.h"
#include "plain_holder.h"
#include "serial/comm_failure.h"
#include "serial/port_status.h"
#include "serial/serial_port.h"
#include "serial/uucp_lock.h"
#include "serial_test_support.h"

namespace {

using serialtest::SerialTest;
using testsupport::PlainHolder;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TenCharacterId(long pid) {
  char id[32];
  std::snprintf(id, sizeof id, "%10ld\n", pid);
  return id;
}

std::string LockDir() { return host::UucpLockDir(); }

class PortLockTest : public SerialTest {
 protected:
  void TearDown() override {
    if (port_ != nullptr) host::CloseComm(port_);
    SerialTest::TearDown();
  }
  std::string PtyLock(const serialtest::Pty& pty) const {
    return LockDir() + "/LCK.." + pty.slave().substr(5, 3) + "_" + pty.slave().substr(9);
  }
  host::HCOMM port_ = nullptr;
};

TEST_F(PortLockTest, LockFilesAreNamedAfterThePathAndTheDeviceItLeadsTo) {
  EXPECT_EQ(LockDir(), testsupport::CurrentDir()->LockDir()) << "the tests' own lock directory";
  EXPECT_EQ(host::UucpLockFiles("/dev/ttyUSB0").front(), LockDir() + "/LCK..ttyUSB0");
  EXPECT_EQ(host::UucpLockFiles("/dev/serial/by-id/usb-display"),
            std::vector<std::string>{LockDir() + "/LCK..serial_by-id_usb-display"});
  serialtest::Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string link = dir_ + "/ttyDISPLAY";
  std::filesystem::create_symlink(pty.slave(), link);
  std::string linkName = link;
  for (char& c : linkName)
    if (c == '/') c = '_';
  EXPECT_EQ(host::UucpLockFiles(link), (std::vector<std::string>{LockDir() + "/LCK.." + linkName, PtyLock(pty)}));
}

TEST_F(PortLockTest, AnOpenPortIsLockedWithThisProcessIdUntilItCloses) {
  auto pty = MapPty(3);
  const std::string lock = PtyLock(*pty);
  ASSERT_EQ(host::CreateComm("COM3", &port_), host::ERROR_SUCCESS);
  EXPECT_EQ(Slurp(lock), TenCharacterId(getpid()));
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "every program that checks the lock can read it";
  ASSERT_EQ(host::CloseComm(port_), host::ERROR_SUCCESS);
  port_ = nullptr;
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_TRUE(std::filesystem::is_empty(LockDir())) << "no file of the lock's making is left";
}

// The files other programs write: an ASCII id, the four bytes of the
// oldest programs, one being written, garbage.
TEST_F(PortLockTest, LockFilesAreReadInTheFormsProgramsWriteThem) {
  const std::string file = LockDir() + "/LCK..ttyS9";
  const int32_t binary = 4711;
  const struct {
    std::string content;
    pid_t pid;
  } cases[] = {
      {TenCharacterId(4711), 4711},
      {"4711\n", 4711},
      {std::string(reinterpret_cast<const char*>(&binary), 4), 4711},
      {"", -1},
      {"not an id\n", -1},
      {TenCharacterId(-3), -1},
  };
  for (const auto& c : cases) {
    regtest::WriteFile(file, c.content);
    EXPECT_EQ(host::ReadUucpLockFile(file), c.pid) << c.content;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(host::ReadUucpLockFile(file), 0) << "no file: no holder";
}

TEST_F(PortLockTest, ALiveHolderKeepsThePortAndADeadOnesLockIsTakenOver) {
  auto pty = MapPty(4);
  const std::string lock = PtyLock(*pty);
  PlainHolder other;  // lives, and holds nothing but the lock file
  ASSERT_TRUE(other.Ready());
  regtest::WriteFile(lock, TenCharacterId(other.pid()));

  EXPECT_EQ(host::CreateComm("COM4", &port_), host::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(host::CommLastError(), "COM4 (" + pty->slave() + ") is in use by process " + std::to_string(other.pid()) +
                                       " (sleep): release the display there or end that program");
  EXPECT_EQ(Slurp(lock), TenCharacterId(other.pid())) << "a live holder's lock stays";

  other.End();
  ASSERT_EQ(host::CreateComm("COM4", &port_), host::ERROR_SUCCESS) << host::CommLastError();
  EXPECT_EQ(Slurp(lock), TenCharacterId(getpid())) << "the stale lock is this process's now";
}

TEST_F(PortLockTest, ALockThatNamesNoProcessIsHonouredWhileYoungAndTakenOverWhenOld) {
  auto pty = MapPty(5);
  const std::string lock = PtyLock(*pty);
  regtest::WriteFile(lock, "");  // its writer has not filled it yet
  EXPECT_EQ(host::CreateComm("COM5", &port_), host::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(host::CommLastError(),
            "COM5 (" + pty->slave() + ") is in use by another program: end it, then try again");

  std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  ASSERT_EQ(host::CreateComm("COM5", &port_), host::ERROR_SUCCESS) << host::CommLastError();
  EXPECT_EQ(Slurp(lock), TenCharacterId(getpid()));
}

TEST_F(PortLockTest, ALockThatIsNoLongerThisProcesssStaysAtClose) {
  auto pty = MapPty(6);
  const std::string lock = PtyLock(*pty);
  ASSERT_EQ(host::CreateComm("COM6", &port_), host::ERROR_SUCCESS);
  // Another program removed it and took the name meanwhile.
  std::filesystem::remove(lock);
  regtest::WriteFile(lock, TenCharacterId(1));
  host::CloseComm(port_);
  port_ = nullptr;
  EXPECT_EQ(Slurp(lock), TenCharacterId(1));
}

TEST_F(PortLockTest, WithoutALockDirectoryThePortOpensUnlocked) {
  auto pty = MapPty(7);
  setenv("POLEDRV_LOCK_DIR", (dir_ + "/no-such-dir").c_str(), 1);
  EXPECT_EQ(host::CreateComm("COM7", &port_), host::ERROR_SUCCESS) << host::CommLastError();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/no-such-dir"));
}

// A program that honours no lock at all: the open sees it among the
// processes that have the tty open.
TEST_F(PortLockTest, APlainProgramHoldingTheTtyIsNamed) {
  auto pty = MapPty(8);
  PlainHolder holder(pty->slave());
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(host::ProcessWithDeviceOpen(pty->slave()), holder.pid());
  EXPECT_EQ(host::CreateComm("COM8", &port_), host::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(host::CommLastError(), "COM8 (" + pty->slave() + ") is in use by process " +
                                       std::to_string(holder.pid()) +
                                       " (sleep): release the display there or end that program");
  EXPECT_FALSE(std::filesystem::exists(PtyLock(*pty))) << "a refused open leaves no lock";
  holder.End();
  EXPECT_EQ(host::ProcessWithDeviceOpen(pty->slave()), 0);
  EXPECT_EQ(host::CreateComm("COM8", &port_), host::ERROR_SUCCESS) << host::CommLastError();
}

// An unprivileged program meets the port this process holds: it can read
// the lock file and the kernel's lock list, though not this process's files.
TEST_F(PortLockTest, AnUnprivilegedProgramIsRefusedAPortInUseWithItsHolder) {
  if (const std::string why = testsupport::WhyNoUnprivilegedCase(); !why.empty()) GTEST_SKIP() << why;
  auto pty = MapPty(9);
  ASSERT_EQ(chmod(pty->slave().c_str(), 0666), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(host::CreateComm("COM9", &port_), host::ERROR_SUCCESS);

  const testsupport::NobodyRun run = testsupport::RunAsNobody([](std::string* reason) {
    host::HCOMM port = nullptr;
    const host::LONG rc = host::CreateComm("COM9", &port);
    *reason = host::CommLastError();
    return static_cast<int>(rc);
  });
  EXPECT_EQ(run.exitCode, host::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(run.report, "COM9 (" + pty->slave() + ") is in use by process " + std::to_string(getpid()) + " (" +
                            host::ProcessName(getpid()) + "): release the display there or end that program");
}

TEST_F(PortLockTest, InspectingAPortTellsItsStateAndHolderWithoutOpeningIt) {
  host::ComPortStatus status = host::InspectComPort("LPT1");
  EXPECT_EQ(status.number, 0);
  EXPECT_EQ(status.problem, "\"LPT1\" is not a COM port name (COM1 to COM255)");

  status = host::InspectComPort("COM2");
  EXPECT_TRUE(status.known);
  EXPECT_FALSE(status.mapped);
  EXPECT_EQ(status.problem, "COM2 is not mapped to a device: run `serialports scan`");

  ASSERT_EQ(host::MapComPort(3, dir_ + "/ttyUSB7"), host::ERROR_SUCCESS);
  status = host::InspectComPort("COM3");
  EXPECT_TRUE(status.mapped);
  EXPECT_FALSE(status.present);
  EXPECT_EQ(status.device, dir_ + "/ttyUSB7");
  EXPECT_NE(status.problem.find("which is not there"), std::string::npos) << status.problem;

  ASSERT_EQ(host::MapComPort(4, "rfc2217://127.0.0.1:4001"), host::ERROR_SUCCESS);
  status = host::InspectComPort("COM4");
  EXPECT_TRUE(status.network);
  EXPECT_TRUE(status.present);
  EXPECT_EQ(status.problem, "");

  auto pty = MapPty(5);
  status = host::InspectComPort("COM5");
  EXPECT_TRUE(status.present);
  EXPECT_TRUE(status.accessible);
  EXPECT_EQ(status.holder.pid, 0);
  EXPECT_EQ(status.problem, "");

  PlainHolder holder(pty->slave());
  ASSERT_TRUE(holder.Ready());
  status = host::InspectComPort("COM5");
  EXPECT_EQ(status.holder.pid, holder.pid());
  EXPECT_EQ(status.holder.program, "sleep");
  EXPECT_EQ(status.problem, "COM5 (" + pty->slave() + ") is in use by process " + std::to_string(holder.pid()) +
                                " (sleep): release the display there or end that program");
  EXPECT_TRUE(std::filesystem::is_empty(LockDir())) << "inspecting takes no lock";
}

TEST_F(PortLockTest, ProgramsThatTakeSerialPortsAreNamedWithTheirRemedy) {
  const struct {
    const char* program;
    const char* what;
    const char* remedy;  // a part of it
  } cases[] = {
      {"brltty", "a braille-display daemon (brltty)", "sudo apt remove brltty"},
      {"ModemManager", "the modem manager (ModemManager)", "unplug and replug the display"},
      {"ser2net", "the serial server (ser2net)", "rfc2217://HOST:PORT"},
      {"agetty", "a login terminal (agetty)", "serial-getty@"},
  };
  for (const auto& c : cases) {
    const host::HolderKind kind = host::KindOfHolder(c.program);
    EXPECT_EQ(kind.what, c.what);
    EXPECT_NE(kind.remedy.find(c.remedy), std::string::npos) << kind.remedy;
  }
  EXPECT_EQ(host::KindOfHolder("sleep").what, "");
  EXPECT_EQ(host::KindOfHolder("BRLTTY").what, "") << "process names keep their case";
}

}  // namespace
