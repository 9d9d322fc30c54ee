// The man pages against the programs' own help: every option a program's
// --help lists is on its page, so that a user who reads only the page
// misses nothing the program takes. (polesim's page names its common
// options and sends the reader to --help for the rest.)
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "platform/registry/test_support.h"

namespace {

using regtest::BuildDir;

std::string Page(const std::string& relative) {
  std::ifstream in(std::string(POLEDRV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ManPages : public regtest::TempRegistry {};

TEST_F(ManPages, DocumentEveryOptionTheHelpLists) {
  const struct {
    const char* program;
    const char* page;
  } cases[] = {
      {"poledisplay", "tools/poledisplay/poledisplay.1"},
      {"serialports", "tools/serialports/serialports.1"},
      {"reg", "tools/reg/reg.1"},
      {"polecfg", "setup_utility/polecfg.1"},
  };
  static const std::regex option(R"(--[a-z0-9][a-z0-9-]*)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const Result help = Run({BuildDir() + "/bin/" + c.program, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
      options.insert(it->str());
    EXPECT_FALSE(options.empty()) << help.out;
    const std::string page = Page(c.page);
    ASSERT_FALSE(page.empty());
    for (const std::string& name : options) {
      // On the page a dash is written \-.
      const std::string written = std::regex_replace(name, std::regex("-"), "\\-");
      EXPECT_NE(page.find(written), std::string::npos) << name << " is not on " << c.page;
    }
  }
}

}  // namespace
