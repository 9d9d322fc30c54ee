// The text path end to end: a display claimed and enabled on a simulated
// display behind a pseudo-terminal, and DisplayText's text on its screen.
#include <memory>
#include <string>

#include "simulated_display_support.h"

using namespace displaytest;

namespace {

class SimulatorTest : public SimulatedDisplayTest {
 protected:
  static constexpr int kCom = 9;

  void SetUp() override {
    SimulatedDisplayTest::SetUp();
    WriteDeviceKey(2, 20);
    StartAndClaim(polesim::DefaultSettings(polesim::Model::Normal), kCom);
  }

  // Waits until the simulator shows `row0` and `row1` (UTF-8, padded to 20
  // characters).
  ::testing::AssertionResult Shows(std::string row0, std::string row1) {
    auto pad = [](std::string& row) {
      size_t characters = 0;
      for (char ch : row) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      row.append(characters < 20 ? 20 - characters : 0, ' ');
    };
    pad(row0);
    pad(row1);
    const bool shown = sim_->WaitUntil([&](const polesim::Display& d) {
      return d.RowText(0) == row0 && d.RowText(1) == row1;
    });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen:\n" << sim_->Render();
  }

  int32_t Call(host::HRESULT (CPOSLDisplay::*method)(host::BSTR, int32_t, int32_t*), std::u16string_view text,
               int32_t attribute) {
    Bstr data(text);
    int32_t rc = -1;
    (d_->*method)(data, attribute, &rc);
    return rc;
  }

};

class CommandInTextTest : public SimulatedDisplayTest {};

// The firmware-update request inside an item name does not put a KR517
// into its update mode: the display goes on showing text.
TEST_F(CommandInTextTest, AnItemNameCannotStartTheFirmwareUpdate) {
  WriteDeviceKey(2, 20);
  ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "DeviceModel", "KR517"), host::ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(StartAndClaim(polesim::DefaultSettings(polesim::Model::KR517), 10));
  Bstr item(u"SOAP \x1C>\x03 2.99");
  int32_t rc = -1;
  d_->DisplayText(item, 0, &rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  Bstr next(u"TOTAL 2.99");
  d_->DisplayTextAt(1, 0, next, 0, &rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_TRUE(sim_->WaitUntil([](const polesim::Display& d) { return d.RowText(1).rfind("TOTAL 2.99", 0) == 0; }))
      << sim_->Render();
  EXPECT_EQ(sim_->Inspect([](const polesim::Display& d) { return d.Update(); }), polesim::UpdateMode::Off);
  EXPECT_EQ(sim_->RowText(0).substr(0, 12), "SOAP  >  2.9");
}

TEST_F(SimulatorTest, DisplayTextReachesTheScreen) {
  int32_t rc = -1;
  // The claim chose the display's first table, code page 437.
  ASSERT_EQ(d_->conversionCodePage, 437);
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"Caf\u00E9 \u00BD price", 0), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("Café ½ price", ""));
  d_->ClearText(&rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("", ""));

  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"Hello, world", 0), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("Hello, world", ""));

  Bstr at(u"ab");
  d_->DisplayTextAt(1, 2, at, 2, &rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("Hello, world", "  ab"));
  EXPECT_TRUE(sim_->At(1, 2).reverse);
  EXPECT_TRUE(sim_->At(1, 3).reverse);
  EXPECT_FALSE(sim_->At(1, 4).reverse) << "the frame switches reverse off again";

  // Text beyond the last row scrolls the window up.
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"cdefghijklmnopqr-XY", 0), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("  abcdefghijklmnopqr", "-XY"));

  d_->ClearText(&rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("", ""));
}

TEST_F(SimulatorTest, AWindowShowsInItsViewport) {
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"TOTAL", 0), opos::OPOS_SUCCESS);
  int32_t rc = -1;
  d_->CreateWindow(1, 10, 1, 10, 1, 10, &rc);
  ASSERT_EQ(rc, opos::OPOS_SUCCESS);
  ASSERT_EQ(Call(&CPOSLDisplay::DisplayText, u"12.50", 0), opos::OPOS_SUCCESS);
  EXPECT_TRUE(Shows("TOTAL", "          12.50"));
  d_->ClearText(&rc);
  EXPECT_TRUE(Shows("TOTAL", ""));
}

}  // namespace
