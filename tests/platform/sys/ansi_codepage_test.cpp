// The system ANSI code page as the Linux registry configures it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "registry/registry.h"
#include "sys/codepage.h"

namespace {

class AnsiCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("poledrv-acp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("POLEDRV_REGISTRY", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("POLEDRV_REGISTRY");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(AnsiCodePage, Is1252UnlessTheRegistrySaysOtherwise) {
  EXPECT_EQ(host::GetACP(), 1252u);
  ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE,
                               "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", "1250"),
            host::ERROR_SUCCESS);
  EXPECT_EQ(host::GetACP(), 1250u);
}

}  // namespace
