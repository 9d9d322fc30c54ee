// A private registry with POLEDRV registered in it and device keys written
// as the setup utility writes them: what the control object and poledisplay
// tests start from.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"
#include "registry/registry.h"
#include "support/test_support.h"

namespace cotest {

using comtest::BuildDir;

inline const char kDeviceKeys[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";

// The test's private registry directory (dir_).
class RegistryFixture : public comtest::TempRegistry {
 protected:
  // Registers build/lib/libPOLEDRV.so with build/bin/regsvr.
  void RegisterServer() {
    ASSERT_TRUE(testsupport::RegisterServer()) << "regsvr " << testsupport::ServerLibrary();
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
