// DisplayText and DisplayTextAt on a 2 x 20 display: the bytes of the frame,
// where the cursor goes, wrapping, scrolling, CR, LF and TAB, the conversion
// into cells and the refusals.
#include <array>
#include <string>

#include "display_test_support.h"

using namespace displaytest;
using opos::OPOS_E_DISABLED;
using opos::OPOS_E_ILLEGAL;
using opos::OPOS_E_NOTCLAIMED;
using opos::OPOS_SUCCESS;

namespace {

// 62 different characters, so that every position is recognisable.
std::u16string Letters(size_t count) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::u16string s;
  for (size_t i = 0; i < count; ++i) s += static_cast<char16_t>(kAlphabet[i % 62]);
  return s;
}
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

using TextOutputTest = DisplayTest;

TEST_F(TextOutputTest, FramesOfTwoLettersWithEachAttributeInWindowZero) {
  // BlinkRate 300 ms is sent as 6 periods of 50 ms.
  struct Case {
    int32_t attribute;
    Bytes expected;
  };
  const Bytes spaces = Repeat(0x20, 38);
  const Case cases[] = {
      {0, Cat({B({0x0B, 0x41, 0x42}), spaces})},
      {1, Cat({B({0x0B, 0x1F, 0x45, 0x06, 0x41, 0x42}), spaces})},
      {2, Cat({B({0x0B, 0x1F, 0x72, 0x01, 0x1F, 0x72, 0x01, 0x41, 0x42, 0x1F, 0x72, 0x00}), spaces})},
      {3, Cat({B({0x0B, 0x1F, 0x72, 0x01, 0x1F, 0x45, 0x06, 0x1F, 0x72, 0x01, 0x41, 0x42, 0x1F, 0x72,
                  0x00}),
               spaces})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Reset();
    EXPECT_EQ(Show(u"AB", c.attribute), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), Hex(c.expected));
    EXPECT_EQ(d_->windows[0].LastAttribute, c.attribute);
  }
}

TEST_F(TextOutputTest, ReversedCellsStayReversedWhenRewrittenNormally) {
  ASSERT_EQ(Show(u"AB", 2), OPOS_SUCCESS);
  Sent();
  ASSERT_EQ(ShowAt(0, 0, u"CD", 0), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B, 0x1F, 0x72, 0x01, 'C', 'D', 0x1F, 0x72, 0x00}),
                                   Repeat(0x20, 38)})));
  // Only clearing takes the reverse flag away.
  int32_t rc = -1;
  d_->ClearText(&rc);
  Sent();
  ASSERT_EQ(Show(u"CD"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("CD", "")));
}

TEST_F(TextOutputTest, CursorWrapAndScrollByTextLength) {
  const std::string all = Narrow(Letters(60));
  struct Case {
    size_t length;
    int row, column;  // window cursor afterwards
    std::string row0, row1;
  };
  const Case cases[] = {
      {20, 0, 20, all.substr(0, 20), ""},                    // PendingWrap
      {21, 1, 1, all.substr(0, 20), all.substr(20, 1)},      // the 21st goes to (1, 0)
      {40, 1, 20, all.substr(0, 20), all.substr(20, 20)},    // full, no scroll yet
      {41, 1, 1, all.substr(20, 20), all.substr(40, 1)},     // the 41st scrolls
      {60, 1, 20, all.substr(20, 20), all.substr(40, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Reset();
    ASSERT_EQ(Show(Letters(c.length)), OPOS_SUCCESS);
    EXPECT_EQ(d_->windows[0].CursorRow, c.row);
    EXPECT_EQ(d_->windows[0].CursorColumn, c.column);
    EXPECT_EQ(d_->CursorRow, c.row) << "the copies hold the device position";
    EXPECT_EQ(d_->CursorColumn, c.column);
    EXPECT_EQ(Hex(Sent()), Hex(PlainFrame(c.row0, c.row1)));
  }
}

TEST_F(TextOutputTest, CarriageReturnLineFeedAndTab) {
  struct Case {
    const char* name;
    int startRow, startColumn;
    std::u16string text;
    int row, column;
    std::string row0, row1;
  };
  const std::string first20 = Narrow(Letters(20)), next20 = Narrow(Letters(40)).substr(20);
  const Case cases[] = {
      {"A B CR LF C", 0, 0, u"AB\r\nC", 1, 1, "AB", "C"},
      {"LF at (1, 5) wraps to (0, 4)", 1, 5, u"\n", 0, 4, "", ""},
      {"LF in row 0", 0, 7, u"\n", 1, 7, "", ""},
      {"CR in row 0 goes home", 0, 9, u"\r", 0, 0, "", ""},
      {"CR in row 1 lands at PendingWrap of row 0", 1, 5, u"\r", 0, 20, "", ""},
      {"LF at PendingWrap of row 0", 0, 20, u"\n", 1, 20, "", ""},
      {"TAB stores a space", 0, 0, u"A\tB", 0, 3, "A B", ""},
      {"other control characters are stored as spaces", 0, 0, u"\x01\x1B@", 0, 3, "  @", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    d_->windows[0].CursorRow = c.startRow;
    d_->windows[0].CursorColumn = c.startColumn;
    ASSERT_EQ(Show(c.text), OPOS_SUCCESS);
    EXPECT_EQ(d_->windows[0].CursorRow, c.row);
    EXPECT_EQ(d_->windows[0].CursorColumn, c.column);
    EXPECT_EQ(Hex(Sent()), Hex(PlainFrame(c.row0, c.row1)));
  }
}

// Text is outside input: an item name holding a command (1C 3E 03 asks a
// KR517 for its firmware update) reaches the display as spaces, unless the
// device key's PassControlCharacters value keeps control characters raw for
// an installation that relies on them.
TEST_F(TextOutputTest, ControlCharactersInTextAreNoCommandsUnlessTheDeviceKeyPassesThem) {
  const std::u16string name = u"ITEM\x1C>\x03NAME\x1B@";
  ASSERT_EQ(Show(name), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("ITEM > NAME @", "")));

  for (const char* value : {"0", "yes", ""}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "PassControlCharacters", value),
              host::ERROR_SUCCESS);
    Reset();
    ASSERT_EQ(Show(name), OPOS_SUCCESS);
    EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("ITEM > NAME @", "")));
  }
  ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "PassControlCharacters", "1"),
            host::ERROR_SUCCESS);
  Reset();
  ASSERT_EQ(Show(name + u"\tX\r\nY"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("ITEM\x1C>\x03NAME\x1B@ X", "Y")))
      << "raw, and TAB, CR and LF as always";
}

TEST_F(TextOutputTest, LineFeedAtTheEndOfAFullWindowScrollsAndKeepsPendingWrap) {
  ASSERT_EQ(Show(Letters(40)), OPOS_SUCCESS);
  Sent();
  ASSERT_EQ(Show(u"\n"), OPOS_SUCCESS);
  EXPECT_EQ(d_->windows[0].CursorRow, 1);
  EXPECT_EQ(d_->windows[0].CursorColumn, 20);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame(Narrow(Letters(40)).substr(20), "")));
}

TEST_F(TextOutputTest, DisplayTextAtPositionsInsideTheWindowOnly) {
  ASSERT_EQ(ShowAt(1, 3, u"Z"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame("", "   Z")));
  EXPECT_EQ(d_->windows[0].CursorRow, 1);
  EXPECT_EQ(d_->windows[0].CursorColumn, 4);

  struct Case {
    int32_t row, column;
  };
  for (const Case& c : {Case{2, 0}, Case{0, 20}, Case{-1, 0}, Case{0, -1}, Case{100, 100}}) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    d_->ResultCodeExtended = 12345;
    EXPECT_EQ(ShowAt(c.row, c.column, u"X"), OPOS_E_ILLEGAL);
    EXPECT_EQ(d_->ResultCode, OPOS_E_ILLEGAL);
    EXPECT_EQ(d_->ResultCodeExtended, 0);
    EXPECT_EQ(Hex(Sent()), "");
    EXPECT_EQ(d_->windows[0].CursorRow, 1) << "the cursor stays";
    EXPECT_EQ(d_->windows[0].CursorColumn, 4);
  }
}

TEST_F(TextOutputTest, EntryChecksOfTheTextMethodsRefuseBeforeAnythingChanges) {
  // The marquee refusal carries a code of its own per method.
  enum Method { kDisplayText, kDisplayTextAt, kClearText };
  const int32_t marqueeCode[] = {opos::EXT_DISPLAYTEXT_MARQUEE, opos::EXT_DISPLAYTEXT_MARQUEE,
                                 opos::EXT_CLEARTEXT_MARQUEE};
  struct Case {
    const char* name;
    bool claimed, enabled;
    int32_t marqueeType;
    int32_t result;
  };
  const Case cases[] = {
      {"not claimed", false, false, 0, OPOS_E_NOTCLAIMED},
      {"disabled", true, false, 0, OPOS_E_DISABLED},
      {"marquee left running", true, true, 3, OPOS_E_ILLEGAL},
      {"marquee up running", true, true, 1, OPOS_E_ILLEGAL},
  };
  for (const Case& c : cases) {
    for (Method m : {kDisplayText, kDisplayTextAt, kClearText}) {
      SCOPED_TRACE(testing::Message() << c.name << ", method " << m);
      Reset();
      ASSERT_EQ(Show(u"KEEP"), OPOS_SUCCESS);
      Sent();
      d_->Claimed = c.claimed;
      d_->DeviceEnabled = c.enabled;
      d_->MarqueeType = d_->windows[0].MarqueeType = c.marqueeType;
      Bstr data(u"X");
      int32_t rc = -1;
      const host::HRESULT hr = m == kDisplayText     ? d_->DisplayText(data, 0, &rc)
                               : m == kDisplayTextAt ? d_->DisplayTextAt(0, 0, data, 0, &rc)
                                                     : d_->ClearText(&rc);
      EXPECT_EQ(rc, c.result);
      EXPECT_EQ(hr, c.result) << "the code itself is the status";
      EXPECT_EQ(d_->ResultCodeExtended, c.result == OPOS_E_ILLEGAL ? marqueeCode[m] : 0);
      EXPECT_EQ(WindowRow(0, 0).substr(0, 5), "KEEP ");
      EXPECT_EQ(Hex(Sent()), "");
    }
  }
}

TEST_F(TextOutputTest, TheCurrentWindowsOwnMarqueeTypeDecidesTheRefusal) {
  // The copies follow window 0 after DestroyWindow and stay after
  // RefreshWindow; the window's record says whether its marquee runs.
  enum Method { kDisplayText, kClearText };
  struct Case {
    const char* name;
    int32_t recordType, copyType;
    int32_t result;
  };
  const Case cases[] = {
      {"marquee in the window, copy of window 0", 3, 0, OPOS_E_ILLEGAL},
      {"marquee up in the window, copy init", 1, 5, OPOS_E_ILLEGAL},
      {"no marquee in the window, copy left", 0, 3, OPOS_SUCCESS},
      {"init in the window, copy right", 5, 4, OPOS_SUCCESS},
  };
  const int32_t marqueeCode[] = {opos::EXT_DISPLAYTEXT_MARQUEE, opos::EXT_CLEARTEXT_MARQUEE};
  for (const Case& c : cases) {
    for (Method m : {kDisplayText, kClearText}) {
      SCOPED_TRACE(testing::Message() << c.name << ", method " << m);
      Reset();
      int32_t rc = -1;
      d_->CreateWindow(0, 0, 1, 20, 1, 40, &rc);
      ASSERT_EQ(rc, OPOS_SUCCESS);
      d_->windows[1].MarqueeType = c.recordType;
      d_->MarqueeType = c.copyType;
      d_->ResultCodeExtended = 0;
      Sent();
      Bstr data(u"X");
      const host::HRESULT hr = m == kDisplayText ? d_->DisplayText(data, 0, &rc) : d_->ClearText(&rc);
      EXPECT_EQ(rc, c.result);
      EXPECT_EQ(hr, c.result);
      EXPECT_EQ(d_->ResultCodeExtended, c.result == OPOS_E_ILLEGAL ? marqueeCode[m] : 0);
      if (c.result != OPOS_SUCCESS) {
        EXPECT_EQ(Hex(Sent()), "");
      }
    }
  }

  // The same through the window stack: window 1 runs a marquee, window 2 is
  // created and destroyed, and the copies now describe window 0.
  Reset();
  int32_t rc = -1;
  d_->CreateWindow(0, 0, 1, 20, 1, 40, &rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  d_->windows[1].MarqueeType = d_->MarqueeType = 3;
  d_->CreateWindow(1, 0, 1, 20, 1, 20, &rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  ASSERT_EQ(d_->DestroyWindow(&rc), host::S_OK);
  ASSERT_EQ(d_->CurrentWindow, 1);
  ASSERT_EQ(d_->MarqueeType, 0);
  Sent();
  EXPECT_EQ(Show(u"X"), OPOS_E_ILLEGAL);
  EXPECT_EQ(d_->ResultCodeExtended, opos::EXT_DISPLAYTEXT_MARQUEE);
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(TextOutputTest, ExtendedCodeOfARefusalStaysAfterASuccess) {
  d_->MarqueeType = d_->windows[0].MarqueeType = 4;
  EXPECT_EQ(Show(u"X"), OPOS_E_ILLEGAL);
  d_->MarqueeType = d_->windows[0].MarqueeType = 0;
  EXPECT_EQ(Show(u"X"), OPOS_SUCCESS);
  EXPECT_EQ(d_->ResultCode, OPOS_SUCCESS);
  EXPECT_EQ(d_->ResultCodeExtended, opos::EXT_DISPLAYTEXT_MARQUEE);
}

TEST_F(TextOutputTest, MarqueeInitStoresTheTextAndSendsNothing) {
  d_->MarqueeType = d_->windows[0].MarqueeType = opos::DISP_MT_INIT;
  EXPECT_EQ(Show(u"Later"), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), "");
  EXPECT_EQ(WindowRow(0, 0), "Later" + std::string(15, ' '));
  EXPECT_EQ(ImageRow(0), "Later" + std::string(15, ' ')) << "composed, only not sent";
}

TEST_F(TextOutputTest, TextBeyondTheStagingCellsIsRefusedWhole) {
  EXPECT_EQ(Show(Letters(257)), OPOS_E_ILLEGAL);
  EXPECT_EQ(Hex(Sent()), "");
  EXPECT_EQ(WindowRow(0, 0), std::string(20, ' '));
  EXPECT_EQ(d_->windows[0].CursorColumn, 0);

  // 256 positions fit; the last full row and the 16 after it remain.
  ASSERT_EQ(Show(Letters(256)), OPOS_SUCCESS);
  const std::string all = Narrow(Letters(256));
  EXPECT_EQ(Hex(Sent()), Hex(PlainFrame(all.substr(220, 20), all.substr(240, 16))));
  // A character outside the basic plane is one position.
  std::u16string wide;
  for (int i = 0; i < 256; ++i) wide += u"\U0001F600";
  Reset();
  EXPECT_EQ(Show(wide), OPOS_SUCCESS);
}

TEST_F(TextOutputTest, CharactersBecomeBytesOfTheConversionCodePage) {
  struct Case {
    int32_t codePage;
    std::u16string text;
    Bytes cells;  // unit 0 of the cells written
  };
  const Case cases[] = {
      {1252, u"\u00E9\u20AC", B({0xE9, 0x80})},
      {437, u"\u00E9\u2591", B({0x82, 0xB0})},
      {866, u"\u0416", B({0x86})},
      {1252, u"\u3042", B({'?'})},                   // not in the code page
      {1252, u"\U0001F600x", B({'?', 'x'})},         // one position for the pair
      {12345, u"A", B({'?'})},                       // a code page nobody knows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    Reset();
    d_->conversionCodePage = c.codePage;
    ASSERT_EQ(Show(c.text), OPOS_SUCCESS);
    for (size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(d_->windows[0].Cell(0, static_cast<int>(i)).unit0, c.cells[i]) << i;
      EXPECT_EQ(d_->windows[0].Cell(0, static_cast<int>(i)).unit1, 0) << i;
    }
    EXPECT_EQ(d_->windows[0].CursorColumn, static_cast<int>(c.cells.size()));
  }
}

TEST_F(TextOutputTest, UnicodeModeStoresUtf16UnitsWithTheirMarks) {
  struct Case {
    const char* name;
    int32_t characterSet;
    bool unicodeMode;
    int32_t codePage;
    std::u16string text;
    std::vector<std::array<uint16_t, 3>> cells;
  };
  const Case cases[] = {
      {"plain units", 1252, false, 997, u"A\u20AC\u6642", {{'A', 0, 0}, {0x20AC, 0, 0}, {0x6642, 0, 0}}},
      {"Thai marks join their letter", 874, false, 997, u"\u0E01\u0E34\u0E48x",
       {{0x0E01, 0x0E34, 0x0E48}, {'x', 0, 0}}},
      {"Hebrew point joins, a third mark does not", 1255, false, 997, u"\u05D0\u05B0\u05B1\u05B2",
       {{0x05D0, 0x05B0, 0x05B1}, {0x05B2, 0, 0}}},
      {"yen sign for 932", 932, false, 997, u"\\", {{0xFFE5, 0, 0}}},
      {"won sign for 949", 949, false, 997, u"\\", {{0xFFE6, 0, 0}}},
      {"tenge for 936", 936, false, 997, u"$", {{0x04B0, 0, 0}}},
      {"dong for 1258", 1258, false, 997, u"#", {{0x20AB, 0, 0}}},
      {"Unicode mode overrides the code page", 437, true, 437, u"\u00E9\t", {{0xE9, 0, 0}, {' ', 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    d_->CharacterSet = c.characterSet;
    d_->unicodeMode = c.unicodeMode;
    d_->conversionCodePage = c.codePage;
    ASSERT_EQ(Show(c.text), OPOS_SUCCESS);
    for (size_t i = 0; i < c.cells.size(); ++i) {
      const auto& cell = d_->windows[0].Cell(0, static_cast<int>(i));
      EXPECT_EQ(cell.unit0, c.cells[i][0]) << i;
      EXPECT_EQ(cell.unit1, c.cells[i][1]) << i;
      EXPECT_EQ(cell.unit2, c.cells[i][2]) << i;
    }
    EXPECT_EQ(d_->windows[0].CursorColumn, static_cast<int>(c.cells.size()));
    EXPECT_EQ(d_->conversionCodePage, 997);
  }
}

TEST_F(TextOutputTest, DoubleByteCharacters) {
  // U+3042 is 82 A0 in code page 932.
  struct Case {
    const char* name;
    bool dbcsCells;
    int startRow, startColumn;
    int row, column;  // cursor afterwards
    Bytes expected;
  };
  const Case cases[] = {
      {"one cell holds both bytes", false, 0, 0, 0, 1,
       Cat({B({0x0B, 0x82, 0xA0}), Repeat(0x20, 39)})},
      {"two cells, one byte each", true, 0, 0, 0, 2, Cat({B({0x0B, 0x82, 0xA0}), Repeat(0x20, 38)})},
      {"never starts in the last column", true, 0, 19, 1, 2,
       Cat({B({0x0B}), Repeat(0x20, 20), B({0x82, 0xA0}), Repeat(0x20, 18)})},
      {"in the last column of the last row it scrolls first", true, 1, 19, 1, 2,
       Cat({B({0x0B}), Repeat(0x20, 20), B({0x82, 0xA0}), Repeat(0x20, 18)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    d_->conversionCodePage = 932;
    d_->dbcsCells = c.dbcsCells;
    d_->windows[0].CursorRow = c.startRow;
    d_->windows[0].CursorColumn = c.startColumn;
    ASSERT_EQ(Show(u"\u3042"), OPOS_SUCCESS);
    EXPECT_EQ(d_->windows[0].CursorRow, c.row);
    EXPECT_EQ(d_->windows[0].CursorColumn, c.column);
    EXPECT_EQ(Hex(Sent()), Hex(c.expected));
  }
}

TEST_F(TextOutputTest, LatinRunInRightToLeftTextIsRecorded) {
  struct Case {
    int32_t characterSet;
    int first, last;
  };
  for (const Case& c : {Case{1255, 1, 5}, Case{1256, 1, 5}, Case{1252, -1, -1}}) {
    SCOPED_TRACE(c.characterSet);
    Reset();
    d_->CharacterSet = c.characterSet;
    ASSERT_EQ(Show(u" a-:bc"), OPOS_SUCCESS);
    EXPECT_EQ(d_->windows[0].FirstLatinColumn, c.first);
    EXPECT_EQ(d_->windows[0].LastLatinColumn, c.last);
  }
}

TEST_F(TextOutputTest, ACursorOutsideTheWindowComesBackIntoIt) {
  struct Case {
    int32_t row, column;
    int writtenRow, writtenColumn;
  };
  // (5, 3) is position 103, 103 mod 41 = 21: row 1, column 1.
  for (const Case& c : {Case{5, 3, 1, 1}, Case{0, 300, 0, 13}, Case{-1, 0, 1, 1}, Case{0, -5, 1, 16}}) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    Reset();
    d_->windows[0].CursorRow = c.row;
    d_->windows[0].CursorColumn = c.column;
    ASSERT_EQ(Show(u"X"), OPOS_SUCCESS);
    EXPECT_EQ(d_->windows[0].Cell(c.writtenRow, c.writtenColumn).unit0, 'X');
  }
}

TEST_F(TextOutputTest, TheCallersStringIsLeftAsItWas) {
  Bstr data(u"A\tB\r\n");
  int32_t rc = -1;
  d_->DisplayText(data, 0, &rc);
  EXPECT_EQ(rc, OPOS_SUCCESS);
  EXPECT_EQ(host::BstrView(data), u"A\tB\r\n");
  d_->DisplayText(nullptr, 0, &rc);
  EXPECT_EQ(rc, OPOS_SUCCESS) << "no text is empty text";
}

}  // namespace
