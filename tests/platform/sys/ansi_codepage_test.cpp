// The system ANSI code page as the Linux registry configures it.
#include <gtest/gtest.h>

#include "registry/registry.h"
#include "support/fixture.h"
#include "sys/codepage.h"

namespace {

// The code page is read from the test's private registry.
using AnsiCodePage = testsupport::PrivateRegistryTest;

TEST_F(AnsiCodePage, Is1252UnlessTheRegistrySaysOtherwise) {
  EXPECT_EQ(host::GetACP(), 1252u);
  ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE,
                               "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", "1250"),
            host::ERROR_SUCCESS);
  EXPECT_EQ(host::GetACP(), 1250u);
}

}  // namespace
