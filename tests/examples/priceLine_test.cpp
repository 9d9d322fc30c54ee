// priceline as an application writer builds it: UTF-8 text from its command
// line reaches the display as the characters typed, with prices in euros on
// a table that has the euro sign, and a failure says why.
#include <string>
#include <vector>

#include "device_fixture.h"
#include "platform/registry/test_support.h"
#include "pty_display.h"

namespace {

class PriceLineExample : public cotest::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    RegisterServer();
    WriteDevice("KR412", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM7"}, {"BaudRate", "9600"}});
  }

  struct Ran {
    int status = -1;
    std::string out, err;
  };

  // priceline with its arguments, run to its end with its outputs in files.
  Ran PriceLine(std::vector<std::string> args) {
    args.insert(args.begin(), cotest::BuildDir() + "/bin/priceline");
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    const pid_t pid = regtest::Spawn(args, out, err);
    Ran run;
    if (pid < 0) return run;
    run.status = regtest::Wait(pid);
    run.out = regtest::ReadFile(out);
    run.err = regtest::ReadFile(err);
    return run;
  }
};

TEST_F(PriceLineExample, ShowsUtf8TextAsTyped) {
  polesim::PtyOptions options;
  options.com = 7;
  polesim::PtyDisplay sim(polesim::DefaultSettings(polesim::Model::KR412), options);
  const Ran run = PriceLine({"KR412", "Caf\xC3\xA9 cr\xC3\xA8me", "3.20", "7.90"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "shown: Caf\xC3\xA9 cr\xC3\xA8me 3.20\n");
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(sim.WaitTakenIn());
  // Code page 858, the first of the display's tables with the euro sign.
  EXPECT_EQ(sim.RowText(0), "Caf\xC3\xA9 cr\xC3\xA8me     \u20AC3.20");
  EXPECT_EQ(sim.RowText(1), "TOTAL          \u20AC7.90");
}

TEST_F(PriceLineExample, WithoutATableWithTheEuroSignPricesShowAsEur) {
  polesim::PtyOptions options;
  options.com = 7;
  polesim::PtyDisplay sim(polesim::DefaultSettings(polesim::Model::KT708), options);
  // A KT708 has its tables from its entry.
  WriteDevice("KT708", "POLEDRV.POSLDisplay.1",
              {{"DeviceModel", "KT708"}, {"Port", "COM7"}, {"BaudRate", "9600"}, {"CodepageList", "437,850,866"},
               {"CodepageCmdIndex", "0,2,17"}});
  const Ran run = PriceLine({"KT708", "Tea", "1.80"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "priceline: the display has no table with the euro sign (437,850,866,): prices show as EUR\n");
  ASSERT_TRUE(sim.WaitTakenIn());
  EXPECT_EQ(sim.RowText(0), "Tea" + std::string(21, ' ') + "EUR 1.80");
}

TEST_F(PriceLineExample, AFailedClaimSaysWhy) {
  // No display on COM7: nothing maps it.
  const Ran run = PriceLine({"KR412", "Tea", "1.80"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("priceline: ClaimDevice failed: result 111, extended 10004: COM7 is not mapped to a device: "
                         "run `serialports scan`\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
