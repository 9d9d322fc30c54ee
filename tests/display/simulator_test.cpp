// The text path end to end: DisplayText's text on the screen of a simulated
// display behind a pseudo-terminal.
#include <memory>
#include <string>

#include "display_test_support.h"
#include "pty_display.h"

using namespace displaytest;

namespace {

// Drives a display object against a simulated display and compares the rows the simulator ends up
// showing. SetUp starts the simulator under a COM number before the object opens that same port,
// then claims and enables it; TearDown goes the other way. Text takes time to cross the
// pseudo-terminal, so Shows waits for the expected screen instead of reading it once.
class SimulatorTest : public DeviceKeyTest {
 protected:
  static constexpr int kCom = 9;

  void SetUp() override {
    DeviceKeyTest::SetUp();
    WriteDeviceKey(2, 20);
    polesim::PtyOptions options;
    options.com = kCom;
    options.stateDir = dir_ + "/state";
    sim_ = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(polesim::Model::Normal), options);
    d_ = OpenDisplay();
    ASSERT_NE(d_, nullptr);
    ASSERT_TRUE(d_->commPort.Open(kCom, 9600));
    ClaimedAndEnabled(*d_);
  }
  void TearDown() override {
    // SetUp can stop at a failed assertion before d_ is set, and TearDown still runs then.
    if (d_) d_->Release();
    sim_.reset();
    DeviceKeyTest::TearDown();
  }

  // Waits until the simulator shows `row0` and `row1` (padded to 20).
  ::testing::AssertionResult Shows(std::string row0, std::string row1) {
    // Pads short rows with spaces, because RowText is compared over the full width of 20.
    row0.resize(20, ' ');
    row1.resize(20, ' ');
    const bool shown = sim_->WaitUntil([&](const polesim::Display& d) {
      return d.RowText(0) == row0 && d.RowText(1) == row1;
    });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen:\n" << sim_->Render();
  }

  int32_t Call(host::HRESULT (CPOSLDisplay::*method)(host::BSTR, int32_t, int32_t*), std::u16string_view text,
               int32_t attribute) {
    Bstr data(text);
    // Starts at a value other than OPOS_SUCCESS, so a method that never writes its result cannot
    // pass for a success.
    int32_t rc = -1;
    (d_->*method)(data, attribute, &rc);
    return rc;
  }

  std::unique_ptr<polesim::PtyDisplay> sim_;
  CPOSLDisplay* d_ = nullptr;
};

TEST_F(SimulatorTest, DisplayTextReachesTheScreen) {
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"Hello, world", 0), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("Hello, world", ""));

  Bstr at(u"ab");
  int32_t rc = -1;
  d_->DisplayTextAt(1, 2, at, 2, &rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("Hello, world", "  ab"));
  EXPECT_TRUE(sim_->At(1, 2).reverse);
  EXPECT_TRUE(sim_->At(1, 3).reverse);
  EXPECT_FALSE(sim_->At(1, 4).reverse) << "the frame switches reverse off again";

  // Text beyond the last row scrolls the window up.
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"cdefghijklmnopqr-XY", 0), opos::OPOS_SUCCESS);
  // "ab" ended at column 4, so the 16 letters c to r fill the row to 20 and "-XY" needs a new one;
  // "Hello, world" scrolls out.
  EXPECT_TRUE(Shows("  abcdefghijklmnopqr", "-XY"));

  d_->ClearText(&rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("", ""));
}

TEST_F(SimulatorTest, AWindowShowsInItsViewport) {
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"TOTAL", 0), opos::OPOS_SUCCESS);
  int32_t rc = -1;
  // The viewport starts at row 1, column 10, one row high and ten wide, over a window of the same
  // size. The new window becomes the current one, so the next text lands there.
  d_->CreateWindow(1, 10, 1, 10, 1, 10, &rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"12.50", 0), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("TOTAL", "          12.50"));
  // Clears the current window only; "TOTAL" belongs to the first window and stays.
  d_->ClearText(&rc);
  EXPECT_TRUE(Shows("TOTAL", ""));
}

}  // namespace
