// What every test shares: the build directory, a private registry directory
// and empty sysfs root per test (so that no test reaches the machine's own),
// bounded waits for a condition or for the timer queue to run, and regsvr.
// The GoogleTest programs get their private directory from gtest_main.cpp
// for every case (fixture.h); the Qt Test programs make one per test
// function.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Waits for conditions are this generous: the machines are shared, and a
// condition that holds ends the wait at once.
constexpr int kWaitMs = 20000;

// The build tree: $POLEDRV_BUILD_DIR, else the folder above the one the test
// program lives in (build/tests/X). Never the current directory.
std::string BuildDir();

// Polls the condition every everyMs; false when it did not come true in
// time.
bool Eventually(const std::function<bool()>& done, int timeoutMs = kWaitMs, int everyMs = 10);

// Waits until a timer of the default timer queue with this period has
// ticked `ticks` times: proof that a timer of that period still alive would
// have run meanwhile. False when the queue did not get that far in time.
bool WaitForTimerTicks(uint32_t periodMs, int ticks, int timeoutMs = kWaitMs);

// Points Qt at its offscreen platform unless the caller chose one, so that
// the Qt Test programs run without a display wherever they are started;
// called before the application object is made. Returns true.
bool DefaultToOffscreen();

// build/lib/libPOLEDRV.so with its links resolved, as regsvr records it.
std::string ServerLibrary();
// Runs build/bin/regsvr with the arguments (its output discarded); its exit
// status, -1 when it could not be run or did not exit.
int RunRegsvr(const std::vector<std::string>& args);
// Registers ServerLibrary() in the current registry.
bool RegisterServer();

// A private registry directory, an empty sysfs root and a lock directory
// for the serial ports' UUCP lock files, made under $TMPDIR and named by
// POLEDRV_REGISTRY, POLEDRV_SYSFS_ROOT and POLEDRV_LOCK_DIR for as long as
// the object lives; then removed, and the variables' previous values
// restored.
class PrivateDir {
 public:
  PrivateDir();
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  // Empty when the directory was made; otherwise why not.
  const std::string& Error() const { return error_; }
  const std::string& Root() const { return root_; }
  std::string Registry() const { return root_ + "/registry"; }
  std::string Sysfs() const { return root_ + "/sys"; }
  std::string LockDir() const { return root_ + "/lock"; }

  // The sentinel: what the test did that let it reach the machine's registry
  // or sysfs (a variable unset or pointed outside Root(), the machine's
  // registry directory changed); empty when it kept to its own.
  std::string Breach() const;

 private:
  std::string root_;
  std::string error_;
  std::string savedRegistry_, savedSysfs_, savedLockDir_;
  bool hadRegistry_ = false, hadSysfs_ = false, hadLockDir_ = false;
  std::string machineRegistry_;  // the machine's registry directory as it was
};

// The private directory of the GoogleTest case that runs now; null outside
// a case. gtest_main.cpp sets it around each case.
const PrivateDir* CurrentDir();
void SetCurrentDir(const PrivateDir* dir);

}  // namespace testsupport
