// The hive lock as other users and stuck writers meet it: a reader of the
// registry, however it tries, cannot hold the writers off, and a writer that
// cannot get the lock gives up after a bounded wait, naming the lock and its
// holder, with the hive left as it was.
#include <sys/file.h>
#include <sys/prctl.h>

#include <poll.h>

#include "dialout_device.h"
#include "registry/hive.h"
#include "registry/registry.h"
#include "support/run_program.h"
#include "test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;

class RegistryLock : public regtest::TempRegistry {
 protected:
  std::string Lock() const { return dir_ + "/HKLM.lock"; }

  void TearDown() override {
    hive::SetLockWaitMs(10000);
    TempRegistry::TearDown();
  }

  // A child that takes whatever hold it can and keeps it until `release` is
  // closed; what it did comes back through `report`, whose first line ends
  // once it holds. Run as nobody when asNobody is set.
  struct Holder {
    pid_t pid = -1;
    int report = -1;   // read end
    int release = -1;  // write end
  };
  static Holder StartHolder(bool asNobody, const std::function<std::string()>& hold) {
    Holder h;
    int up[2], down[2];
    if (pipe(up) != 0) return h;
    if (pipe(down) != 0) {
      close(up[0]);
      close(up[1]);
      return h;
    }
    h.pid = fork();
    if (h.pid == 0) {
      close(up[0]);
      close(down[1]);
      if (asNobody && !testsupport::BecomeNobody()) _exit(100);
      prctl(PR_SET_NAME, "lock-holder");
      const std::string said = hold() + "\n";
      (void)!write(up[1], said.data(), said.size());
      char c;
      while (read(down[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    h.report = up[0];
    h.release = down[1];
    return h;
  }
  // The holder's first line, once it holds; empty when it ended without one.
  static std::string Held(const Holder& h) {
    std::string line;
    char c;
    while (read(h.report, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  static int Stop(Holder& h) {
    close(h.release);
    close(h.report);
    return regtest::Wait(h.pid);
  }

  // Runs `reg add` to its end, or kills it when it has not ended within the
  // shared generous bound; its exit status, -2 when it had to be killed.
  int RegAddWithin(const std::string& value) {
    const pid_t pid = regtest::Spawn({regtest::RegTool(), "add", "HKLM\\SOFTWARE\\T", "--value", value, "--data", "1"},
                                     "/dev/null", dir_ + "/.add-err");
    if (pid < 0) return -1;
    return testsupport::WaitWithin(pid, testsupport::kWaitMs);
  }
};

// What a reader can try: the lock file open for reading, with an exclusive
// flock or a POSIX read lock on it, and the same on the hive and the
// directory. It reports each hold it got.
std::string HoldEverythingReadable(const std::string& dir) {
  std::string got;
  for (const std::string& name : {std::string("/HKLM.lock"), std::string("/HKLM.reg"), std::string()}) {
    const std::string path = dir + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // kept open until the child ends
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) got += " flock " + path;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) == 0) got += " read-lock " + path;
  }
  return "holding:" + got;
}

TEST_F(RegistryLock, AReaderCannotHoldOffTheWriters) {
  // The registry is root's, as installed; the reader is nobody.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the registry and drop to nobody";
  struct Case {
    const char* what;
    mode_t lockMode;  // 0: as the writer made it
  } cases[] = {{"the lock a writer made", 0}, {"a lock left readable by all", 0644}};
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "first", "1"), ERROR_SUCCESS);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The registry root's, readable by all as it is installed.
    ASSERT_EQ(chmod(Hive().c_str(), 0644), 0);
    if (c.lockMode) {
      ASSERT_EQ(chmod(Lock().c_str(), c.lockMode), 0);
      // The next write, before any reader, tightens it.
      ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "tighten", "1"), ERROR_SUCCESS);
    }
    Holder reader = StartHolder(true, [&] { return HoldEverythingReadable(dir_); });
    ASSERT_GT(reader.pid, 0);
    const std::string held = Held(reader);
    ASSERT_EQ(held.rfind("holding:", 0), 0u) << "the reader did not start";
    EXPECT_EQ(held.find("HKLM.lock"), std::string::npos) << held;

    const std::string value = "v" + std::to_string(++round);
    const int status = RegAddWithin(value);
    EXPECT_EQ(status, 0) << (status == -2 ? "the writer still waited after " + std::to_string(testsupport::kWaitMs) +
                                                " ms while a reader was " + held
                                          : ReadFile(dir_ + "/.add-err"));
    EXPECT_EQ(Stop(reader), 0);
    std::string text;
    EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", value, &text), ERROR_SUCCESS);
    // Readers still read: the hive is theirs to read, the lock is not.
    const testsupport::NobodyRun read = testsupport::RunAsNobody([&](std::string* out) {
      return static_cast<int>(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", value, out));
    });
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.report, "1");
  }
  struct stat st {};
  ASSERT_EQ(stat(Lock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 07777);
}

// The writers' lock held by a program that never lets go: the wait ends
// (shortened here from its 10 s) with error 5 and a reason naming the lock
// and the holder, and nothing is written.
TEST_F(RegistryLock, AWriterGivesUpOnAStuckLockNamingItsHolder) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "before", "1"), ERROR_SUCCESS);
  const std::string before = ReadFile(Hive());
  const std::string lock = Lock();
  Holder writer = StartHolder(false, [&] {
    const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 && flock(fd, LOCK_EX) == 0 ? "locked" : "failed";
  });
  ASSERT_GT(writer.pid, 0);
  ASSERT_EQ(Held(writer), "locked");

  hive::SetLockWaitMs(50);
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "during", "1"), ERROR_ACCESS_DENIED);
  const std::string why = RegLastError();
  EXPECT_NE(why.find("its lock " + lock + " has been held by another writer for 50 ms"), std::string::npos) << why;
  EXPECT_NE(why.find("(process " + std::to_string(writer.pid) + ", lock-holder)"), std::string::npos) << why;
  EXPECT_EQ(ReadFile(Hive()), before);

  EXPECT_EQ(Stop(writer), 0);
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "after", "1"), ERROR_SUCCESS);
}

}  // namespace
