// The benchmarks' private environment and small process helpers.
#include "bench_support.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "registry/registry.h"
#include "settings.h"

extern char** environ;

namespace bench {

namespace {

std::string OwnBuildDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  // build/bench/PROGRAM -> build
  return std::filesystem::path(path).parent_path().parent_path().string();
}

}  // namespace

Environment::Environment() : build_(OwnBuildDir()) {
  char templ[] = "/tmp/poledrv-bench.XXXXXX";
  if (!mkdtemp(templ)) return;
  dir_ = templ;
  std::filesystem::create_directories(dir_ + "/registry");
  std::filesystem::create_directories(dir_ + "/sys");
  std::filesystem::create_directories(dir_ + "/tmp");
  setenv("POLEDRV_REGISTRY", (dir_ + "/registry").c_str(), 1);
  setenv("POLEDRV_SYSFS_ROOT", (dir_ + "/sys").c_str(), 1);
  setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  std::string library = build_ + "/lib/libPOLEDRV.so";
  char resolved[PATH_MAX];
  if (realpath(library.c_str(), resolved)) library = resolved;
  ok_ = RunProgram({build_ + "/bin/regsvr", library}) == 0;
  if (!ok_) std::fprintf(stderr, "bench: cannot register %s\n", library.c_str());
}

Environment::~Environment() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

polesim::Settings SettingsOf(const std::string& model) {
  return polesim::DefaultSettings(polesim::ParseModel(model).value_or(polesim::Model::KR412));
}

bool WriteDeviceEntry(const std::string& name, const std::string& model, int com) {
  const std::string key = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\" + name;
  bool ok = host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "", "POLEDRV.POSLDisplay.1") == host::ERROR_SUCCESS;
  ok = ok && host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "DeviceModel", model) == host::ERROR_SUCCESS;
  ok = ok && host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "Port", "COM" + std::to_string(com)) ==
                 host::ERROR_SUCCESS;
  // The speed the simulated display of the model works at.
  ok = ok && host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "BaudRate", std::to_string(SettingsOf(model).baud)) ==
                 host::ERROR_SUCCESS;
  return ok;
}

int RunProgram(const std::vector<std::string>& args, bool quiet) { return RunProgramMeasured(args, nullptr, quiet); }

int RunProgramMeasured(const std::vector<std::string>& args, int64_t* peakBytes, bool quiet) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  // ru_maxrss is in KiB.
  if (peakBytes) *peakBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace bench
