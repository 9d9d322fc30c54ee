// Setting CharacterSet (the table-selection commands by model, USB id and
// firmware) and the conversion of DisplayText's text, byte-exact on a pty.
#include <array>
#include <string>
#include <vector>

#include "display/characterSets.h"
#include "display_test_support.h"
#include "link/codePageTables.h"

using namespace displaytest;
using opos::OPOS_SUCCESS;
using Units = std::array<uint16_t, 3>;

namespace {

struct Device {
  std::u16string model = u"Normal";
  std::u16string vidPid = u"067b_2303";
  int32_t firmware = 0;
};

class CharacterSetTest : public DisplayTest {
 protected:
  // The display as a claim leaves it: model, id, version and the built-in
  // tables of its model (or `entries` in place of them).
  void Prepare(const Device& device, int32_t characterSet,
               const std::vector<poledrv::CodePageEntry>& entries = {}) {
    Reset();
    d_->DeviceModel = device.model;
    d_->vidPid = device.vidPid;
    d_->firmwareVersion = device.firmware;
    poledrv::ClearCodePageTable(d_->codePageTable);
    if (entries.empty()) {
      poledrv::FillBuiltInCodePages(d_->codePageTable, device.model, device.firmware);
    } else {
      std::copy(entries.begin(), entries.end(), d_->codePageTable.begin());
    }
    d_->CharacterSet = characterSet;
    d_->conversionCodePage = characterSet;
  }
  int32_t SetCharacterSet(int32_t n) { return d_->SetPropertyNumber(opos::PIDXDisp_CharacterSet, n); }

  // Units of the first cells of row 0 of window 0.
  std::vector<Units> Cells(size_t count) const {
    std::vector<Units> cells;
    for (size_t c = 0; c < count; ++c) {
      const poledrv::DisplayCell& cell = d_->windows[0].Cell(0, static_cast<int>(c));
      cells.push_back({cell.unit0, cell.unit1, cell.unit2});
    }
    return cells;
  }
};

TEST_F(CharacterSetTest, SettingCharacterSetSendsTheTableSelectionOfTheDisplay) {
  const Device bridgeKr412{u"KR412", u"067b_2303", 13100};
  const Device oldKr517{u"KR517", u"1f3c_0a13", 226000};
  struct Case {
    const char* name;
    Device device;
    int32_t from, to;
    bool map;
    int32_t commandIndexBefore;
    Bytes sent;
    int32_t characterSet, conversionCodePage, commandIndex;
  };
  const Case cases[] = {
      {"1252 on a KR412 behind a bridge", bridgeKr412, 437, 1252, true, 0, B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x10}),
       1252, 1252, 16},
      {"the current value sends nothing", bridgeKr412, 1252, 1252, true, 16, {}, 1252, 1252, 16},
      {"0 takes entry 0; its code page converts with the default", bridgeKr412, 1252, 0, true, 16,
       B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x00}), 437, 437, 0},
      {"mapping off selects the table of the ANSI code page", bridgeKr412, 437, 866, false, 0,
       B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x10}), 866, 1252, 16},
      {"a code page the display lacks keeps the index", bridgeKr412, 437, 1256, true, 5,
       B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x05}), 1256, 1256, 5},
      {"katakana on a KR412 of its own id", {u"KR412", u"1f3c_0a11", 13100}, 437, 9320, true, 0,
       B({0x1B, 0x52, 0x00, 0x1C, 0x2E, 0x1B, 0x74, 0x01, 0x1B, 0x52, 0x08}), 9320, 9320, 1},
      {"katakana on an older KR412", {u"KR412", u"1f3c_0a12", 12000}, 437, 9320, true, 0,
       B({0x1B, 0x52, 0x00, 0x1C, 0x2E, 0x1B, 0x74, 0x0A, 0x1B, 0x52, 0x07}), 9320, 9320, 10},
      {"Vietnamese on a KRM412", {u"KRM412", u"1f3c_0a15", 13100}, 437, 1258, true, 0,
       B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x34, 0x1B, 0x52, 0x10}), 1258, 1258, 52},
      {"katakana on a KRM517 takes index 16", {u"KRM517", u"1f3c_0a16", 120000}, 437, 9320, true, 0,
       B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x16, 0x1B, 0x52, 0x08}), 9320, 9320, 0x16},
      {"leaving 932 on an older KR517", oldKr517, 932, 1252, true, 0xFF,
       B({0x1C, 0x43, 0x00, 0x1B, 0x40, 0x1B, 0x52, 0x00, 0x1B, 0x74, 0x01}), 1252, 1252, 1},
      {"932 on an older KR517 turns double-byte mode on", oldKr517, 437, 932, true, 0,
       B({0x1B, 0x52, 0x00, 0x1C, 0x43, 0x01, 0x1B, 0x52, 0x16}), 932, 932, 0xFF},
      {"Vietnamese on an older KR517", oldKr517, 437, 1258, true, 0,
       B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x24, 0x1B, 0x52, 0x24}), 1258, 1258, 36},
      {"katakana on an older KR517 of the second id", {u"KR517", u"1f3c_0a14", 226000}, 437, 9320, true, 0,
       B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x16}), 9320, 9320, 22},
      {"Unicode firmware: no command", {u"KR517", u"1f3c_0a13", 300000}, 437, 1252, true, 0, {}, 1252, 997, 0},
      {"Unicode firmware, Arabic", {u"KRM517", u"1f3c_0a16", 150001}, 437, 1256, false, 0, {}, 1256, 997, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.device, c.from);
    d_->MapCharacterSet = c.map;
    d_->commandIndex = c.commandIndexBefore;
    ASSERT_EQ(SetCharacterSet(c.to), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), Hex(c.sent));
    EXPECT_EQ(d_->CharacterSet, c.characterSet);
    EXPECT_EQ(d_->conversionCodePage, c.conversionCodePage);
    EXPECT_EQ(d_->commandIndex, c.commandIndex);
    EXPECT_EQ(d_->unicodeMode, c.conversionCodePage == 997);
  }
}

TEST_F(CharacterSetTest, DoubleByteTablesOfADisplayThatListsThem) {
  // A KR605 lists its tables itself; the double-byte ones answer to F1-F4.
  Prepare({u"KR605", u"067b_2303", 183000}, 437, {{437, 0}, {950, 0xF1}, {932, 0xF4}});
  d_->MapCharacterSet = true;
  ASSERT_EQ(SetCharacterSet(950), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0xF1})));
  ASSERT_EQ(SetCharacterSet(932), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0xF4, 0x1B, 0x52, 0x16})));
}

TEST_F(CharacterSetTest, UnicodeFirmwareChoosesTheFrameHeaderByCharacterSet) {
  Prepare({u"KR517", u"1f3c_0a13", 300000}, 437);
  for (int32_t cs : {720, 864, 1256, 862, 1255, 1252, 932}) {
    SCOPED_TRACE(cs);
    ASSERT_EQ(SetCharacterSet(cs), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), "");
    const bool rightToLeft = cs != 1252 && cs != 932;
    EXPECT_EQ(d_->unicodeVariant, !rightToLeft);
  }
  // 932 in Unicode mode: the backslash is the display's yen sign.
  ASSERT_EQ(Show(u"\\"), OPOS_SUCCESS);
  Bytes frame = B({0x0B, 0x1B, 0x74, 0xFF, 0x0E, 0x20, 0xE5, 0xFF});
  for (int i = 1; i < 40; ++i) frame = Cat({frame, B({0x20, 0x00})});
  EXPECT_EQ(Hex(Sent()), Hex(Cat({frame, B({0x00, 0x00})})));
}

TEST_F(CharacterSetTest, ANewCharacterSetBlanksTheScreenModelWithoutRedrawing) {
  Prepare({u"KR412", u"067b_2303", 13100}, 437);
  ASSERT_EQ(Show(u"OLD TEXT"), OPOS_SUCCESS);
  // Windows 1 and 2 made and gone again: their records keep their strips.
  for (int w = 1; w <= 2; ++w) ASSERT_EQ(Create(0, 0, 1, 20, 1, 20), OPOS_SUCCESS);
  for (int w = 1; w <= 2; ++w) {
    int32_t rc = -1;
    d_->DestroyWindow(&rc);
    ASSERT_EQ(rc, OPOS_SUCCESS);
  }
  d_->marqueeBuffers[2]->Cell(0, 0).unit0 = 'M';
  Sent();
  ASSERT_EQ(SetCharacterSet(1252), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(B({0x1B, 0x52, 0x00, 0x1B, 0x74, 0x10})));
  EXPECT_EQ(WindowRow(0, 0), std::string(20, ' '));
  EXPECT_EQ(ImageRow(0), std::string(20, ' '));
  EXPECT_EQ(d_->marqueeBuffers[2]->Cell(0, 0).unit0, ' ');
}

TEST_F(CharacterSetTest, EachConversionBranchFillsItsCells) {
  struct Case {
    const char* name;
    Device device;
    int32_t characterSet, conversionCodePage;
    bool unicodeMode;
    std::u16string text;
    std::vector<Units> cells;
  };
  const Device plain{};
  const Device premapping{u"KR517", u"067b_2303", 234000};
  const Case cases[] = {
      {"katakana: a kanji of the table is its one byte", plain, 9320, 1252, false, u"\u4EBA\u6642\uFF71",
       {{0xFA, 0, 0}, {0x8E, 0x9E, 0}, {0xB1, 0, 0}}},
      {"katakana: a symbol of the table", plain, 9320, 932, false, u"\u00B1", {{0x9D, 0, 0}}},
      {"Thai marks share their letter's cell", plain, 874, 874, false, u"\u0E01\u0E34\u0E48\u0E02x",
       {{0xA1, 0xD4, 0xE8}, {0xA2, 0, 0}, {'x', 0, 0}}},
      {"Hebrew points share their letter's cell", plain, 1255, 1255, false, u"\u05D0\u05B0\u05B8\u05B4",
       {{0xE0, 0xC0, 0xC8}, {0xC4, 0, 0}}},
      {"Hebrew presentation forms are two units", plain, 1255, 1255, false, u"\uFB2A\u05D1",
       {{0xFB, 0x2A, 0}, {0xE1, 0, 0}}},
      {"Vietnamese two-byte cells", plain, 1258, 1258, false, u"\u1EA0\u0128\u00C3\u00E9a",
       {{0x1E, 0xA0, 0}, {0x01, 0x28, 0}, {0xEE, 0xC3, 0}, {0xE9, 0, 0}, {'a', 0, 0}}},
      {"double-byte code page", plain, 936, 936, false, u"\u4E2DA", {{0xD6, 0xD0, 0}, {'A', 0, 0}}},
      {"U+0000 and the other controls are spaces", plain, 1252, 1252, false, std::u16string(u"A\0\x01", 3),
       {{'A', 0, 0}, {' ', 0, 0}, {' ', 0, 0}}},
      {"U+0000 in Unicode mode", plain, 1252, 997, true, std::u16string(u"\0B", 2), {{' ', 0, 0}, {'B', 0, 0}}},
      {"a pair outside the basic plane is one Unicode cell", plain, 1252, 997, true, u"\U0001F600x",
       {{0xD83D, 0xDE00, 0}, {'x', 0, 0}}},
      {"premapping: Hebrew letters become display bytes", premapping, 1255, 1255, false,
       u"\uFB2A\u05D0\u05B0A\u00E9", {{0x81, 0, 0}, {0xE0, 0xC0, 0}, {'A', 0, 0}, {'?', 0, 0}}},
      {"premapping: Romanian comma letters", premapping, 852, 852, false, u"\u0218\u021B", {{0xB8, 0, 0}, {0xEE, 0, 0}}},
      {"premapping: Vietnamese in Unicode mode", premapping, 1258, 997, true, u"\u1EA1#", {{0xD5, 0, 0}, {0x20AB, 0, 0}}},
      {"a KRM517 converts Hebrew as usual", {u"KRM517", u"1f3c_0a16", 130000}, 1255, 1255, false, u"\u05D0\u05B0",
       {{0xE0, 0xC0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.device, c.characterSet);
    d_->conversionCodePage = c.conversionCodePage;
    d_->unicodeMode = c.unicodeMode;
    ASSERT_EQ(Show(c.text), OPOS_SUCCESS);
    EXPECT_EQ(Cells(c.cells.size()), c.cells);
    EXPECT_EQ(d_->windows[0].CursorColumn, static_cast<int>(c.cells.size()));
  }
}

TEST_F(CharacterSetTest, MappingOffConvertsWithTheAnsiCodePage) {
  Prepare({u"KR412", u"067b_2303", 13100}, 437);
  ASSERT_EQ(SetCharacterSet(866), OPOS_SUCCESS);
  Sent();
  // U+0416 has no place in 1252: the default character; é is E9 there.
  ASSERT_EQ(Show(u"\u00E9\u0416"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("\xE9?", "")));
}

TEST_F(CharacterSetTest, KatakanaReachesTheDisplayAsItsSingleByte) {
  Prepare({u"KR412", u"1f3c_0a11", 13100}, 437);
  d_->MapCharacterSet = true;
  ASSERT_EQ(SetCharacterSet(9320), OPOS_SUCCESS);
  Sent();
  ASSERT_EQ(Show(u"\u4EBA\uFF71"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("\xFA\xB1", "")));
  EXPECT_EQ(d_->conversionCodePage, 932);
}

// The converters remember what they made of a unit: whatever the order of
// the units (two that share a remembered place, one seen again after the
// other, a code page replaced by a fifth and taken up again), each gives
// exactly what a fresh converter of its code page gives, and a result that
// does not fit the room gives nothing, as the converter does.
TEST(CodePageConvertersTest, RememberedUnitsGiveWhatAFreshConverterGives) {
  poledrv::CodePageConverters converters;
  const std::u16string units = u"A\u00E9\u01E9\u4EBA\u4FBA\uFF71\u0416\u20AC\u0E01A\u00E9\u4EBA";
  const int32_t codePages[] = {1252, 932, 437, 1251, 874, 936, 1252, 932};
  for (int round = 0; round < 2; ++round) {
    for (const int32_t cp : codePages) {
      host::CodePageConverter fresh(static_cast<unsigned>(cp));
      ASSERT_TRUE(fresh.IsOpen()) << cp;
      for (const char16_t unit : units) {
        SCOPED_TRACE(testing::Message() << "code page " << cp << ", U+" << std::hex << int(unit));
        const std::u16string_view character(&unit, 1);
        uint8_t expected[8] = {}, got[8] = {};
        const size_t n = fresh.Convert(character, expected, sizeof expected);
        ASSERT_GT(n, 0u);
        ASSERT_EQ(converters.Convert(cp, character, got, sizeof got), n);
        EXPECT_EQ(std::vector<uint8_t>(got, got + n), std::vector<uint8_t>(expected, expected + n));
        uint8_t small[1] = {};
        EXPECT_EQ(converters.Convert(cp, character, small, sizeof small), n == 1 ? 1u : 0u);
      }
    }
  }
  uint8_t byte = 0;
  EXPECT_EQ(converters.Convert(0, u"A", &byte, 1), 0u) << "no code page";
}

}  // namespace
