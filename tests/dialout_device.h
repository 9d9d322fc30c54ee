// The till's ordinary user and a serial device it may not open: a device
// file of root and the dialout group, mode 0660, mapped to a COM number in
// a test directory that is otherwise readable by all; and, in a forked
// child, the step into the user nobody, who is not in that group.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "serial/serial_namespace.h"

namespace testsupport {

// Why such a case cannot run here; empty when it can. The case fails with
// the reason rather than passing untried: the suite runs as root, as CI
// does, and Debian's base-passwd makes the group.
inline std::string WhyNoUnprivilegedCase() {
  if (geteuid() != 0)
    return "needs root to make a device file of another owner and drop to nobody: run the suite as root";
  if (!getgrnam("dialout")) return "this system has no dialout group (Debian package base-passwd makes it)";
  return {};
}

// <dir>/ttyUSB0 as the dialout group's, mapped to COM<number>, with every
// other file below dir (the registry's among them) readable by all. Its
// path; empty when it could not be made.
inline std::string MakeDialoutDevice(const std::string& dir, int number) {
  const group* dialout = getgrnam("dialout");
  const std::string device = dir + "/ttyUSB0";
  std::ofstream(device).close();
  if (!dialout || chown(device.c_str(), 0, dialout->gr_gid) != 0 || chmod(device.c_str(), 0660) != 0) return {};
  if (host::MapComPort(number, device) != host::ERROR_SUCCESS) return {};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path() != device) chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
  return chmod(dir.c_str(), 0755) == 0 ? device : std::string();
}

// In a forked child: becomes nobody for good, in no group. False when it
// could not.
inline bool BecomeNobody() {
  constexpr uid_t kNobody = 65534;
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// What a child run as nobody ended with: its exit code (-1 when it did not
// exit by itself or could not be started; 100 when it could not become
// nobody) and the text it reported.
struct NobodyRun {
  int exitCode = -1;
  std::string report;
};

// Runs `work` in a forked child that has become nobody; the child exits with
// what `work` returns, after handing back what it put in its report.
inline NobodyRun RunAsNobody(const std::function<int(std::string* report)>& work) {
  NobodyRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  if (child == 0) {
    close(out[0]);
    if (!BecomeNobody()) _exit(100);
    std::string report;
    const int code = work(&report);
    (void)!write(out[1], report.data(), report.size());
    _exit(code);
  }
  close(out[1]);
  char buffer[1024];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.report.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace testsupport
