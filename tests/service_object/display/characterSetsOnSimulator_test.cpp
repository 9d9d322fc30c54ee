// Each family of character tables end to end: text set with a CharacterSet
// goes through the service object's conversion and table selection to a
// simulated display, which must show the same characters.
#include <string>

#include "simulated_display_support.h"

using namespace displaytest;

namespace {

class TableRoundTripTest : public SimulatedDisplayTest {
 protected:
  static constexpr int kCom = 11;

  // A display of the model with every table, claimed and enabled through a
  // device key naming the same model, mapping on.
  void Start(polesim::Model model, const std::string& firmware) {
    WriteDeviceKey(2, 20);
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "DeviceModel",
                                 std::string(polesim::ModelName(model))),
              host::ERROR_SUCCESS);
    polesim::Settings settings = polesim::DefaultSettings(model);
    settings.firmware = firmware;
    settings.rows = 2;
    settings.columns = 20;
    settings.screenModes.clear();
    settings.codePages = polesim::DefaultSettings(polesim::Model::KR517).codePages;
    StartAndClaim(settings, kCom);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MapCharacterSet, 1), opos::OPOS_SUCCESS);
  }

  // Clears the display, shows text in a character set and waits until the
  // simulator's first row starts with `expected` (UTF-8).
  ::testing::AssertionResult RoundTrip(int32_t characterSet, std::u16string_view text, const std::string& expected) {
    int32_t rc = -1;
    d_->ClearText(&rc);
    d_->SetPropertyNumber(opos::PIDXDisp_CharacterSet, characterSet);
    Bstr data(text);
    d_->DisplayText(data, 0, &rc);
    if (rc != opos::OPOS_SUCCESS) return ::testing::AssertionFailure() << "DisplayText: " << rc;
    const bool shown = sim_->WaitUntil(
        [&](const polesim::Display& d) { return d.RowText(0).compare(0, expected.size(), expected) == 0; });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen:\n" << sim_->Render();
  }

};

TEST_F(TableRoundTripTest, EveryTableFamilyShowsWhatWasSent) {
  Start(polesim::Model::Normal, "100");
  struct Case {
    int32_t characterSet;
    std::u16string text;
    std::string shown;
  };
  const Case cases[] = {
      {1252, u"Caf\u00E9 \u20AC5", "Café €5"},
      {866, u"\u041F\u0440\u0438\u0432\u0435\u0442", "Привет"},
      {874, u"\u0E01\u0E34\u0E48\u0E02", "กิ่ข"},
      {1255, u"\u05E9\u05B8\u05C1\u05DC\uFB2A", "\u05E9\u05B8\u05C1\u05DC\uFB2A"},
      {1258, u"Vi\u1EC7t \u0128\u00C3", "Việt ĨÃ"},
      {932, u"\u65E5\u672C\uFF71", "日本ｱ"},
      {936, u"\u4E2D\u6587", "中文"},
      {949, u"\uD55C\uAE00", "한글"},
      {950, u"\u81FA\u7063", "臺灣"},
      {9320, u"\u4EBA\uFF71\u00B1\u5186", "人ｱ±円"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.characterSet);
    EXPECT_TRUE(RoundTrip(c.characterSet, c.text, c.shown));
  }
}

TEST_F(TableRoundTripTest, UnicodeFirmwareShowsTheTextItself) {
  Start(polesim::Model::KR517, "300000");
  ASSERT_TRUE(d_->unicodeMode);
  EXPECT_TRUE(RoundTrip(1252, u"\u03A9\u00E9\u4E2D\u0E01\u0E34", "Ωé中กิ"));
  EXPECT_TRUE(RoundTrip(932, u"\\100", "￥100"));
}

TEST_F(TableRoundTripTest, DoubleByteCellsOfTheModelsThatKeepThem) {
  Start(polesim::Model::KN640, "1.10.002");
  ASSERT_TRUE(d_->dbcsCells);
  EXPECT_TRUE(RoundTrip(932, u"A\u65E5\u672C", "A日本"));
}

TEST_F(TableRoundTripTest, HebrewRowsReachAKr412Mirrored) {
  Start(polesim::Model::KR412, "13100");
  // The row arrives from its last column: the word reads from the right,
  // the number to its left, left to right.
  EXPECT_TRUE(RoundTrip(1255, u"\u05D4\u05D5 12", std::string(16, ' ') + "12\u05D5\u05D4"));
}

}  // namespace
