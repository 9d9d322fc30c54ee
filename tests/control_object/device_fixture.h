// A private registry with POLEDRV registered in it and device keys written
// as the setup utility writes them: what the control object and poledisplay
// tests start from.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "com_test_support.h"
#include "registry/registry.h"

extern char** environ;

namespace cotest {

using comtest::BuildDir;

inline const char kDeviceKeys[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";

// A private registry directory (dir_) per test.
class RegistryFixture : public comtest::TempRegistry {
 protected:
  // Registers build/lib/libPOLEDRV.so with build/bin/regsvr.
  void RegisterServer() {
    std::string library = BuildDir() + "/lib/libPOLEDRV.so";
    char resolved[PATH_MAX];
    if (realpath(library.c_str(), resolved)) library = resolved;
    std::string program = BuildDir() + "/bin/regsvr";
    std::vector<char*> argv{program.data(), library.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "regsvr " << library;
  }

  // A device key: its default value and further text values.
  void WriteDevice(const std::string& name, const std::string& progId,
                   const std::vector<std::pair<std::string, std::string>>& values = {}) {
    const std::string key = std::string(kDeviceKeys) + name;
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "", progId), host::ERROR_SUCCESS);
    for (const auto& [value, data] : values)
      ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, key, value, data), host::ERROR_SUCCESS);
  }
};

}  // namespace cotest
