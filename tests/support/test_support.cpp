// The shared test helpers: where the build is, the private directory of a
// test and its sentinel, bounded waits, and the one way tests run regsvr.
#include "support/test_support.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fixture.h"
#include "support/run_program.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Where a process keeps its registry when POLEDRV_REGISTRY names none.
constexpr char kMachineRegistry[] = "/var/lib/poledrv/registry";

// The names, sizes and change times below the machine's registry directory,
// or "absent": any write there shows as a difference.
std::string MachineRegistryState() {
  std::error_code ec;
  if (!fs::exists(kMachineRegistry, ec)) return "absent";
  std::string state;
  // A directory that cannot be opened gives an end iterator through ec, so it reads as "empty".
  for (const auto& entry : fs::recursive_directory_iterator(kMachineRegistry, ec)) {
    struct stat st {};
    // lstat describes a link itself, not its target; an entry that vanished meanwhile is skipped.
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    state += entry.path().string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
             "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return state.empty() ? "empty" : state;
}

// True when path is root or lies below it.
bool Within(const std::string& path, const std::string& root) {
  // The added slash keeps siblings out: with root /tmp/a, /tmp/a/registry is within but /tmp/ab is
  // not.
  return path == root || path.rfind(root + "/", 0) == 0;
}

// had tells a variable that was unset from one set to an empty string, which value alone could
// not.
void Restore(const char* name, bool had, const std::string& value) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

std::string BuildDir() {
  const char* dir = std::getenv("POLEDRV_BUILD_DIR");
  if (dir && *dir) return dir;
  // The first parent_path drops the program's name, the second its folder: build/tests/X gives
  // build.
  return fs::canonical("/proc/self/exe").parent_path().parent_path().string();
}

bool DefaultToOffscreen() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return true;
}

std::string ServerLibrary() {
  const std::string path = BuildDir() + "/lib/libPOLEDRV.so";
  char resolved[PATH_MAX];
  // realpath fails while the library does not exist; the unresolved path is returned then.
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

int RunRegsvr(const std::vector<std::string>& args) {
  std::vector<std::string> all{BuildDir() + "/bin/regsvr"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all);
}

bool RegisterServer() { return RunRegsvr({ServerLibrary()}) == 0; }

PrivateDir::PrivateDir() : machineRegistry_(MachineRegistryState()) {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "poledrv-test-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data())) {
    error_ = "cannot make a private directory under $TMPDIR (" + pattern + ")";
    return;
  }
  root_ = pattern;
  // Readable by everybody, so that a test may run a program as another user.
  fs::create_directories(Registry(), ec);
  fs::create_directories(Sysfs(), ec);
  fs::create_directories(LockDir(), ec);
  // Everybody may lock a port, as in /run/lock.
  if (ec || chmod(root_.c_str(), 0755) != 0 || chmod(Registry().c_str(), 0755) != 0 ||
      chmod(LockDir().c_str(), 01777) != 0) {
    error_ = "cannot prepare " + root_;
    return;
  }
  const char* registry = std::getenv("POLEDRV_REGISTRY");
  const char* sysfs = std::getenv("POLEDRV_SYSFS_ROOT");
  const char* locks = std::getenv("POLEDRV_LOCK_DIR");
  hadRegistry_ = registry != nullptr;
  hadSysfs_ = sysfs != nullptr;
  hadLockDir_ = locks != nullptr;
  if (registry) savedRegistry_ = registry;
  if (sysfs) savedSysfs_ = sysfs;
  if (locks) savedLockDir_ = locks;
  setenv("POLEDRV_REGISTRY", Registry().c_str(), 1);
  setenv("POLEDRV_SYSFS_ROOT", Sysfs().c_str(), 1);
  setenv("POLEDRV_LOCK_DIR", LockDir().c_str(), 1);
}

PrivateDir::~PrivateDir() {
  if (root_.empty()) return;
  Restore("POLEDRV_REGISTRY", hadRegistry_, savedRegistry_);
  Restore("POLEDRV_SYSFS_ROOT", hadSysfs_, savedSysfs_);
  Restore("POLEDRV_LOCK_DIR", hadLockDir_, savedLockDir_);
  // A test may have left parts unreadable to show a refusal.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root_, ec))
    if (entry.is_directory(ec)) chmod(entry.path().c_str(), 0755);
  fs::remove_all(root_, ec);
}

std::string PrivateDir::Breach() const {
  std::string breach;
  for (const char* name : {"POLEDRV_REGISTRY", "POLEDRV_SYSFS_ROOT"}) {
    const char* value = std::getenv(name);
    // An empty value counts as unset.
    if (!value || !*value)
      breach += std::string(name) + " was unset: the machine's own is used. ";
    else if (!Within(value, root_))
      breach += std::string(name) + " names " + value + ", outside the test's " + root_ + ". ";
  }
  if (MachineRegistryState() != machineRegistry_)
    breach += std::string("the machine's registry ") + kMachineRegistry + " changed during the test. ";
  return breach;
}

namespace {
const PrivateDir* current = nullptr;
}  // namespace

const PrivateDir* CurrentDir() { return current; }

void SetCurrentDir(const PrivateDir* dir) { current = dir; }

PrivateRegistryTest::PrivateRegistryTest() {
  // GoogleTest builds the fixture after OnTestStart, so null means that the listener is not
  // installed.
  if (!current) {
    ADD_FAILURE() << "no private directory: this program must be linked with poledrv_test_main";
    return;
  }
  dir_ = current->Registry();
}

}  // namespace testsupport
