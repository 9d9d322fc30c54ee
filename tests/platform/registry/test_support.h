// Shared pieces of the registry tests: the private registry directory of a
// test, file helpers, and running the built programs as child processes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "support/fixture.h"

extern char** environ;

namespace regtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces a file the way the registry does, so that a cached copy is never
// mistaken for the new content.
inline void ReplaceFile(const std::string& path, const std::string& bytes) {
  WriteFile(path + ".new", bytes);
  std::filesystem::rename(path + ".new", path);
}

using testsupport::BuildDir;
inline std::string RegTool() { return BuildDir() + "/bin/reg"; }
inline std::string StressWriter() { return BuildDir() + "/tests/reg_stress_writer"; }

// Starts a program with the current environment and nothing to read; its
// output goes to the given files (or is discarded).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
                   const std::string& err = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Exit status of a finished child, 128 + signal when killed, -1 on error.
inline int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The test's private registry directory (dir_), and its programs run.
class TempRegistry : public testsupport::PrivateRegistryTest {
 protected:
  std::string Hive() const { return dir_ + "/HKLM.reg"; }
  // Writes a file of the test's own in its directory; returns its path.
  std::string File(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  struct Result {
    int status;
    std::string out, err;
  };
  // Runs a program to its end, with its output captured.
  Result Run(std::vector<std::string> argv) {
    const std::string out = dir_ + "/.out", err = dir_ + "/.err";
    pid_t pid = Spawn(argv, out, err);
    Result r{pid < 0 ? -1 : Wait(pid), ReadFile(out), ReadFile(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
  }
  Result Reg(std::vector<std::string> args) {
    args.insert(args.begin(), RegTool());
    return Run(std::move(args));
  }
};

}  // namespace regtest
