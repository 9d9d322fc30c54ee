// Every program answers --version with the package's version, the one the
// Debian packages carry, on standard output and with exit status 0; the two
// dialogs name their own version labels beside it.
#include <filesystem>

#include "platform/registry/test_support.h"

namespace {

using regtest::BuildDir;

struct VersionCase {
  const char* program;
  const char* also;  // a second line that must follow; empty: none
};

class ProgramVersions : public regtest::TempRegistry {};

TEST_F(ProgramVersions, EveryProgramAnswersThePackageVersion) {
  const VersionCase cases[] = {
      {"poledisplay", ""},
      {"polesim", ""},
      {"serialports", ""},
      {"reg", ""},
      {"regsvr", ""},
      {"polecfg", "the setup dialog's label: Verson 1.1.7\n"},
      {"poleprobe", "the test dialog's label: Verson 4.1.5.0\n"},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string path = BuildDir() + "/bin/" + c.program;
    // POLEPROBE is built only where Qt's widgets are.
    if (std::string(c.program) == "poleprobe" && !std::filesystem::exists(path)) continue;
    const Result r = Run({path, "--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.program) + " (POLEDRV) " POLEDRV_PACKAGE_VERSION "\n" + c.also);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
