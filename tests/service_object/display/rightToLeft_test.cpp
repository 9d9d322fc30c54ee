// Right-to-left text: the unit test, the reordering and mirrored frames of
// the displays that need them, Arabic joining while text is written, the
// joining tables derived from the Unicode data, and the left marquee's
// column around a Latin run.
#include <array>
#include <string>
#include <vector>

#include "display/rightToLeft.h"
#include "display_test_support.h"

using namespace displaytest;
using opos::OPOS_SUCCESS;

namespace {

constexpr char16_t kHe = 0x05D4, kVav = 0x05D5, kBeh = 0x0628, kArabicAlef = 0x0627;

TEST(RightToLeftUnits, OnlyHebrewArabicAndTheirFormsAreRightToLeft) {
  struct Case {
    char16_t unit;
    bool rightToLeft;
  };
  const Case cases[] = {{0x05BD, false}, {0x05BE, true}, {0x05C0, true}, {0x05D0, true}, {0x05F4, true},
                        {0x05F5, false}, {0x0660, false}, {0x0628, true}, {0x064B, false}, {0x200F, true},
                        {0xFB1E, false}, {0xFB1D, true}, {0xFEFC, true}, {0xFEFD, false}, {'1', false},
                        {' ', false}, {'a', false}};
  for (const Case& c : cases) EXPECT_EQ(poledrv::IsRightToLeft(c.unit), c.rightToLeft) << std::hex << static_cast<int>(c.unit);
}

TEST(RightToLeftUnits, LeftToRightRunsAreReversedInPlace) {
  struct Case {
    std::u16string text, reordered;
  };
  const std::u16string he(1, kHe), vav(1, kVav);
  const Case cases[] = {
      {he + vav + u" 12", he + vav + u"21 "},
      {u"abc", u"cba"},
      {u"ab" + he + u"cd" + vav, u"ba" + he + u"dc" + vav},
      {u"x", u"x"},
      {u"a\U0001F600b", u"b\U0001F600a"},  // a pair stays a pair
  };
  for (const Case& c : cases) {
    std::u16string text = c.text;
    poledrv::ReverseLeftToRightRuns(text);
    EXPECT_EQ(text, c.reordered);
  }
}

TEST(ArabicTables, FormsAndClassesComeFromTheUnicodeData) {
  struct Forms {
    char16_t letter;
    poledrv::ArabicForms forms;
  };
  const Forms forms[] = {
      {0x0628, {0xFE8F, 0xFE90, 0xFE91, 0xFE92}}, {0x0627, {0xFE8D, 0xFE8E, 0, 0}},
      {0x0649, {0xFEEF, 0xFEF0, 0xFBE8, 0xFBE9}}, {0x06CC, {0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF}},
      {0x0621, {0xFE80, 0, 0, 0}},
  };
  for (const Forms& f : forms) {
    const poledrv::ArabicForms* got = poledrv::FormsOf(f.letter);
    ASSERT_NE(got, nullptr) << std::hex << static_cast<int>(f.letter);
    EXPECT_EQ(got->isolated, f.forms.isolated);
    EXPECT_EQ(got->final, f.forms.final);
    EXPECT_EQ(got->initial, f.forms.initial);
    EXPECT_EQ(got->medial, f.forms.medial);
  }
  int letters = 0;
  for (char16_t c = 0x0600; c <= 0x06FF; ++c) letters += poledrv::FormsOf(c) != nullptr;
  EXPECT_EQ(letters, 75);
  EXPECT_EQ(poledrv::FormsOf(0x064B), nullptr);

  struct Class {
    char16_t unit;
    uint16_t letter;
    uint8_t form;
  };
  const Class classes[] = {{0xFE8F, 0x0628, 1}, {0xFE90, 0x0628, 2}, {0xFE91, 0x0628, 3}, {0xFE92, 0x0628, 4},
                           {0xFE85, 0x0648, 1}, {0xFE86, 0x0648, 2}, {0xFE89, 0x0649, 1}, {0xFE8C, 0x0649, 4},
                           {0xFE87, 0x0625, 1}, {0xFEFB, 0x0627, 1}, {0xFBE8, 0x0649, 3}, {' ', 0, 0},
                           {0x0628, 0, 0}, {0xFEFF, 0, 0}};
  for (const Class& c : classes) {
    const poledrv::FormClass got = poledrv::ClassOf(c.unit);
    EXPECT_EQ(got.letter, c.letter) << std::hex << static_cast<int>(c.unit);
    EXPECT_EQ(got.form, c.form) << std::hex << static_cast<int>(c.unit);
  }
}

// Units above the presentation forms (fullwidth forms, specials) are no
// forms: looking them up must stay inside the tables.
TEST(ArabicTables, UnitsAboveTheFormsHaveNoClass) {
  for (char32_t unit = 0xFF00; unit <= 0xFFFF; ++unit) {
    const poledrv::FormClass got = poledrv::ClassOf(static_cast<char16_t>(unit));
    EXPECT_EQ(got.letter, 0) << std::hex << static_cast<int>(unit);
    EXPECT_EQ(got.form, 0) << std::hex << static_cast<int>(unit);
  }
}

TEST(RightToLeftMarquee, ALatinRunKeepsItsColumnsWhileTheRestMoves) {
  // Latin run in columns 2 to 5 of a window behind a 10-column viewport.
  struct Case {
    int32_t steps, vc, x;
  };
  const Case cases[] = {{3, 0, 3}, {3, 8, 3}, {3, 9, 6}, {1, 4, 1}, {16, 0, 16},
                        {13, 3, 13}, {13, 2, 12}, {12, 0, 12}};
  for (const Case& c : cases)
    EXPECT_EQ(poledrv::RightToLeftMarqueeColumn(c.steps, c.vc, 2, 5, 10), c.x) << c.steps << "," << c.vc;
}

// The frames of a left marquee over a 1 x 40 window in a 1 x 20 viewport
// holding "1234 ABC 5678", whose Latin run is columns 5 to 7, after steps
// 1 to 32 (later steps show the blank rest of the strip): the run enters
// from its end while the digits, standing for right-to-left letters, move.
const char* const kRightToLeftMarqueeFrames[] = {
    "                   1", "                  12", "                 123", "                1234",
    "               1234 ", "              1234 C", "             1234 BC", "            1234 ABC",
    "           1234 ABC ", "          1234 ABC 5", "         1234 ABC 56", "        1234 ABC 567",
    "       1234 ABC 5678", "      1234 ABC 5678 ", "     1234 ABC 5678  ", "    1234 ABC 5678   ",
    "   1234 ABC 5678    ", "  1234 ABC 5678     ", " 1234 ABC 5678      ", "1234 ABC 5678       ",
    "234 ABC 5678        ", "34 ABC 5678         ", "4 ABC 5678          ", " ABC 5678           ",
    "ABC 5678            ", "AB 5678             ", "A 5678              ", " 5678               ",
    "5678                ", "678                 ", "78                  ", "8                   ",
};

class RightToLeftTest : public DisplayTest {
 protected:
  void Prepare(std::u16string model, int32_t firmware, int32_t characterSet) {
    Reset();
    d_->DeviceModel = std::move(model);
    d_->vidPid = u"067b_2303";
    d_->firmwareVersion = firmware;
    d_->CharacterSet = characterSet;
    d_->conversionCodePage = characterSet;
  }
  std::vector<uint16_t> Row0(size_t count) const {
    std::vector<uint16_t> units;
    for (size_t c = 0; c < count; ++c) units.push_back(d_->windows[0].Cell(0, static_cast<int>(c)).unit0);
    return units;
  }
};

TEST_F(RightToLeftTest, HebrewOnAKr412IsReorderedAndSentMirrored) {
  Prepare(u"KR412", 13100, 1255);
  ASSERT_EQ(Show(std::u16string{kHe, kVav} + u" 12"), OPOS_SUCCESS);
  EXPECT_EQ(Row0(5), (std::vector<uint16_t>{0xE4, 0xE5, '2', '1', ' '}));
  EXPECT_EQ(Hex(Sent()), Hex(Cat({B({0x0B}), Repeat(0x20, 16), B({'1', '2', 0xE5, 0xE4}), Repeat(0x20, 20)})));
}

TEST_F(RightToLeftTest, ReorderingByModelAndCharacterSet) {
  struct Case {
    const char* name;
    std::u16string model, vidPid;
    int32_t firmware, characterSet;
    std::string row;
  };
  const Case cases[] = {
      {"Latin only: one run, reversed", u"KR412", u"067b_2303", 13100, 1255, "cba"},
      {"Arabic table on a KRM412", u"KRM412", u"067b_2303", 13100, 1256, "cba"},
      {"older KR517 by USB id", u"KR517", u"1f3c_0a14", 210000, 1255, "cba"},
      {"KR517 between the reordering versions", u"KR517", u"1f3c_0a13", 220000, 1255, "abc"},
      {"other character sets keep their order", u"KR412", u"067b_2303", 13100, 1252, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.model, c.firmware, c.characterSet);
    d_->vidPid = c.vidPid;
    ASSERT_EQ(Show(u"abc"), OPOS_SUCCESS);
    EXPECT_EQ(WindowRow(0, 0).substr(0, 3), c.row);
  }
}

TEST_F(RightToLeftTest, ArabicLettersJoinAsTheyAreWritten) {
  struct Case {
    const char* name;
    std::vector<std::u16string> calls;
    std::vector<uint16_t> row;
  };
  const std::u16string beh(1, kBeh), alef(1, kArabicAlef);
  const Case cases[] = {
      {"beh beh", {beh + beh}, {0xFE91, 0xFE90}},
      {"a third beh makes the second medial", {beh + beh, beh}, {0xFE91, 0xFE92, 0xFE90}},
      {"alef joins an isolated beh", {beh, alef}, {0xFE91, 0xFE8E}},
      {"beh after a final alef stays isolated", {beh + alef, beh}, {0xFE91, 0xFE8E, 0xFE8F}},
      {"the first letter after a carriage return has no predecessor", {beh + beh + u"\r" + beh},
       {0xFE8F, 0xFE90}},
      {"Latin between letters breaks the joining", {beh + u"a" + beh}, {0xFE8F, 'a', 0xFE8F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(u"KR517", 250000, 437);
    d_->SetPropertyNumber(opos::PIDXDisp_CharacterSet, 1256);
    ASSERT_TRUE(d_->unicodeMode);
    for (const std::u16string& text : c.calls) ASSERT_EQ(Show(text), OPOS_SUCCESS);
    EXPECT_EQ(Row0(c.row.size()), c.row);
  }
  // In Unicode mode, with the header of the right-to-left tables.
  Sent();
  Prepare(u"KR517", 250000, 437);
  d_->SetPropertyNumber(opos::PIDXDisp_CharacterSet, 1256);
  ASSERT_EQ(Show(beh + beh), OPOS_SUCCESS);
  Bytes frame = B({0x0B, 0x1B, 0x74, 0xFF, 0x0F, 0x20, 0x0B, 0x00, 0x91, 0xFE, 0x90, 0xFE});
  for (int i = 2; i < 40; ++i) frame = Cat({frame, B({0x20, 0x00})});
  EXPECT_EQ(Hex(Sent()), Hex(Cat({frame, B({0x00, 0x00})})));
}

// In Unicode mode a cell may hold any unit: an Arabic letter written after
// a fullwidth sign (stored as it is, U+FFE5 for a yen sign) or a specials
// unit has no letter to join and is stored isolated.
TEST_F(RightToLeftTest, ALetterAfterAUnitAboveTheFormsStaysIsolated) {
  for (char16_t before : {char16_t{0xFFE5}, char16_t{0xFF01}, char16_t{0xFFFD}, char16_t{0xFFFF}}) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<int>(before));
    Prepare(u"KR517", 250000, 437);
    d_->SetPropertyNumber(opos::PIDXDisp_CharacterSet, 1256);
    ASSERT_TRUE(d_->unicodeMode);
    ASSERT_EQ(Show(std::u16string{before, kBeh, kBeh}), OPOS_SUCCESS);
    EXPECT_EQ(Row0(3), (std::vector<uint16_t>{before, 0xFE91, 0xFE90}));
  }
}

// A left marquee of Hebrew text with a Latin run, step by step through
// StepAnimation: the marquee takes its columns from the one function that
// keeps the run readable.
TEST_F(RightToLeftTest, ALeftMarqueeOfHebrewKeepsItsLatinRunReadable) {
  Prepare(u"Normal", 0, 1255);
  // The Hebrew letters alef to het stand for the digits 1 to 8; in code
  // page 1255 they are the bytes E0 to E7.
  const std::u16string text = u"\u05D0\u05D1\u05D2\u05D3 ABC \u05D4\u05D5\u05D6\u05D7";
  auto shown = [](std::string row) {
    for (char& c : row)
      if (c >= '1' && c <= '8') c = static_cast<char>(0xE0 + (c - '1'));
    return row;
  };
  int32_t rc = -1;
  d_->CreateWindow(0, 0, 1, 20, 1, 40, &rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  ASSERT_EQ(Show(text), OPOS_SUCCESS);
  ASSERT_EQ(d_->windows[1].FirstLatinColumn, 5);
  ASSERT_EQ(d_->windows[1].LastLatinColumn, 7);
  // A period far beyond the test: after the timer's own first step the
  // steps are driven here.
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeUnitWait, 3'600'000), OPOS_SUCCESS);
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 3), OPOS_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(AwaitFirstMarqueeStep(1));
  ASSERT_EQ(Steps(1), 1);
  EXPECT_EQ(ImageRow(0), shown(kRightToLeftMarqueeFrames[0]));
  for (size_t k = 2; k <= std::size(kRightToLeftMarqueeFrames); ++k) {
    d_->MarqueeTick(1);
    EXPECT_EQ(ImageRow(0), shown(kRightToLeftMarqueeFrames[k - 1])) << "step " << k;
  }
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 0), OPOS_SUCCESS);
}

TEST_F(RightToLeftTest, JoiningOnlyWhereTheFirmwareNeedsIt) {
  struct Case {
    std::u16string model;
    int32_t firmware, characterSet;
    bool joined;
  };
  const Case cases[] = {{u"KR517", 206001, 1256, true},  {u"KR517", 206000, 1256, false},
                        {u"KR517", 300000, 1256, false}, {u"KRM517", 155999, 864, true},
                        {u"KRM517", 156000, 720, false}, {u"KR517", 250000, 1255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firmware << " " << c.characterSet);
    Prepare(c.model, c.firmware, c.characterSet);
    d_->unicodeMode = true;
    ASSERT_EQ(Show(std::u16string(2, kBeh)), OPOS_SUCCESS);
    EXPECT_EQ(Row0(2), c.joined ? (std::vector<uint16_t>{0xFE91, 0xFE90}) : (std::vector<uint16_t>{kBeh, kBeh}));
  }
}

}  // namespace
