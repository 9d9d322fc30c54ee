// A whole family-2 update through poledisplay, the way a technician runs
// it: the simulated display keeps the image, the progress shows a line per
// 10 % on a standard error that is not a terminal, and the success message
// comes last. Runs in real time (about half a minute: the protocol waits
// 10 ms after each of its 1984 pages).
#include <fstream>
#include <memory>
#include <sstream>

#include "device_fixture.h"
#include "firmware/isp.h"
#include "platform/registry/test_support.h"
#include "isp_test_support.h"
#include "progress.h"
#include "pty_display.h"
#include "simulator/test_support.h"

namespace {

constexpr int kCom = 7;

class FirmwareProgram : public cotest::RegistryFixture {};

// Runs poledisplay to its end with its outputs in files; the exit status.
int RunPoledisplay(std::vector<std::string> args, const std::string& out, const std::string& err) {
  args.insert(args.begin(), cotest::BuildDir() + "/bin/poledisplay");
  const pid_t pid = regtest::Spawn(args, out, err);
  return pid < 0 ? -1 : regtest::Wait(pid);
}

TEST_F(FirmwareProgram, AFullPageUpdateThroughPoledisplayShowsItsProgress) {
  RegisterServer();
  const poledrv::UpdateKey key = {'K', 'E', 'Y', '-', 'O', 'F', '-', 'T', 'E', 'S'};
  WriteDevice("KRM517", "POLEDRV.POSLDisplay.1",
              {{"DeviceModel", "KRM517"}, {"Port", "COM" + std::to_string(kCom)}, {"BaudRate", "9600"},
               {"UpdateKey", "4B 45 59 2D 4F 46 2D 54 45 53"}});
  polesim::Settings settings = polesim::DefaultSettings(polesim::Model::KRM517);
  settings.updateKey = key;
  polesim::PtyOptions options;
  options.com = kCom;
  options.stateDir = dir_ + "/state";
  polesim::PtyDisplay sim(settings, options);

  const polesim::Bytes image = isptest::RandomImage(poledrv::kPageImageBytes, 21);
  const std::string imagePath = dir_ + "/firmware.bin";
  std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
  const std::string script = dir_ + "/update.txt";
  std::ofstream(script) << "Open \"KRM517\"\nClaimDevice 1000\nUpdateFirmware \"" << imagePath << "\"\nClose\n";

  const std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
  ASSERT_EQ(RunPoledisplay({"--script", script}, out, err), 0) << polesim::test::ReadFile(err);
  EXPECT_EQ(polesim::test::ReadFile(out),
            "Open rc=0 ext=0\nClaimDevice rc=0 ext=0\nUpdateFirmware rc=0 ext=0\nClose rc=0 ext=0\n");

  std::string expected;
  for (int tens = 1; tens <= 10; ++tens) {
    const int pages = (tens * 1984 + 9) / 10;  // the first page count at or past the mark
    expected += "UpdateFirmware " + std::to_string(tens * 10) + "% (" + std::to_string(pages) + "/1984)\n";
  }
  expected += "[SO:UpdateFirmware] ISP Success!!!\n";
  EXPECT_EQ(polesim::test::ReadFile(err), expected);

  const polesim::Bytes kept = sim.FirmwareImage();
  ASSERT_EQ(kept.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.end(), kept.begin() + 0x4000));
  EXPECT_EQ(sim.Inspect([](const polesim::Display& d) { return d.UpdatesCompleted(); }), 1);
}

TEST(ProgressBar, FillsInProportion) {
  EXPECT_EQ(poledisplay::ProgressView::Bar(0, 1984, 10), "[..........]   0% 0/1984");
  EXPECT_EQ(poledisplay::ProgressView::Bar(992, 1984, 10), "[#####.....]  50% 992/1984");
  EXPECT_EQ(poledisplay::ProgressView::Bar(1984, 1984, 10), "[##########] 100% 1984/1984");
}

}  // namespace
