// The fixture the GoogleTest areas build on.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace testsupport {

// dir_ is the case's private registry directory (made by gtest_main.cpp),
// readable by everybody so that a program run as another user may use it;
// its parent also holds the empty sysfs root.
class PrivateRegistryTest : public ::testing::Test {
 protected:
  PrivateRegistryTest();
  std::string dir_;
};

}  // namespace testsupport
