// tools/demo.sh against this build: it shows the screens, and it leaves no
// file, registry entry or process behind.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Processes whose command line mentions text.
int ProcessesMentioning(const std::string& text) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = Slurp(entry.path() / "cmdline");
    for (char& c : cmdline) if (c == '\0') c = ' ';
    if (cmdline.find(text) != std::string::npos) ++count;
  }
  return count;
}

// The picture under a caption: the lines after "== caption ==" up to the
// blank line that ends it.
std::string Picture(const std::string& out, const std::string& caption) {
  const std::string head = "== " + caption + " ==\n";
  const size_t start = out.find(head);
  if (start == std::string::npos) return {};
  const size_t from = start + head.size();
  return out.substr(from, out.find("\n\n", from) - from);
}

constexpr const char* kMarqueeCaption =
    "a marquee: window 1 is 40 columns wide and moves through row 0, one column a step (here the 7th step)";

class Demo : public cotest::RegistryFixture {};

TEST_F(Demo, ShowsTheScreensAndLeavesNothingBehind) {
  // The demo makes its directory under TMPDIR: a private one here.
  const std::string tmp = dir_ + "/tmp";
  std::filesystem::create_directory(tmp);
  const std::string command = "TMPDIR=" + tmp + " " POLEDRV_SOURCE_DIR "/tools/demo.sh " + cotest::BuildDir() +
                              " >" + dir_ + "/out 2>" + dir_ + "/err";
  const int status = std::system(command.c_str());
  const std::string out = Slurp(dir_ + "/out");
  ASSERT_EQ(status, 0) << out << Slurp(dir_ + "/err");

  for (const char* expected : {
           "> Open \"KR412\"\n  Open rc=0 ext=0\n",
           "  ClaimDevice rc=0 ext=0\n",
           "  DeviceEnabled rc=0 ext=0\n",
           "    |Hello from POLEDRV  |\n",
           "    |    row 1, column 4 |\n",
           "    |Text that is longer |\n    +--------------------+\n    |than a row wraps on.|\n",
           "  MarqueeType rc=0 ext=0\n",
           "  event StatusUpdateEvent 2002\n",
           "  event StatusUpdateEvent 2001\n",
           "  Close rc=0 ext=0\n",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n--- in ---\n" << out;
  }
  EXPECT_EQ(Slurp(dir_ + "/err"), "");

  // Each picture is the step its caption names, counted in frames the
  // display received: the blinking window blank, then showing its text; the
  // marquee moved in from the right by seven columns.
  const std::string blank = Picture(out, "window 2 blinks once a second: now blank ...");
  EXPECT_NE(blank.find("    |                    |\n    +"), std::string::npos) << blank;
  const std::string text = Picture(out, "... and now its text");
  EXPECT_NE(text.find("    |    ** SALE **      |"), std::string::npos) << text;
  const std::string marquee = Picture(out, kMarqueeCaption);
  EXPECT_NE(out.find("== " + std::string(kMarqueeCaption) + " ==\n"), std::string::npos) << out;
  EXPECT_NE(marquee.find("    |             Two tea|\n"), std::string::npos) << "the 7th step:\n" << marquee;

  // Its temporary directory is gone, no program of it runs on, and the
  // registry of the caller was never touched.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_EQ(ProcessesMentioning(tmp), 0);
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "tmp" || name == "out" || name == "err") << name;
  }
}

}  // namespace
