// The display's interpreter on its own: answers byte for byte, the screen
// after command streams, both update protocols, power.
#include "display.h"

#include <numeric>

#include <gtest/gtest.h>

#include "test_support.h"

namespace polesim {
namespace {

using test::B;
using test::Cat;
using test::Hex;
using test::Text;

// Three bytes, which the line speed test relies on when it counts framing errors. The models
// tested with it answer with the bare firmware digits and no header.
const Bytes kShortId = B({0x1D, 0x49, 0x04});
// The answers of KRM517, KN640 and KT708 begin with this command's last four bytes, 02 00 30 41.
// KR605 takes the same command but sends only its digits.
const Bytes kLongId = B({0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41});

// Copies the key into a Bytes so that Cat can append it to a command prefix.
Bytes KeyBytes(const UpdateKey& key) { return Bytes(key.begin(), key.end()); }

// The firmware number a host builds from the identification answer.
long VersionFromAnswer(Model model, const Bytes& a) {
  long v = 0;
  if (model == Model::KRM517 || model == Model::KN640) {
    // Skips the four header bytes and stops at the closing 00. Dots are dropped and a space counts
    // as the digit 0, so "2.27.001" grows 2, 22, 227, 2270, 22700, 227001.
    for (size_t i = 4; i < a.size() && a[i] != 0; ++i)
      if (a[i] != '.') v = v * 10 + (a[i] == ' ' ? 0 : a[i] - 0x30);
  } else if (model == Model::KT708) {
    // The digits begin after the 1F separator, wherever it stands. Without one the result is 0,
    // which matches no expected version in the table below.
    auto sep = std::find(a.begin(), a.end(), 0x1F);
    if (sep == a.end()) return 0;
    for (auto it = sep + 1; it != a.end(); ++it)
      if (*it != '.' && *it != 0) v = v * 10 + (*it == ' ' ? 0 : *it - 0x30);
  } else {
    // No byte is filtered here, so the answer must consist of ASCII digits alone; a header or a
    // closing 00 would change the number.
    for (uint8_t c : a) v = v * 10 + (c - 0x30);
  }
  return v;
}

// One row of the identification table. The raw answer and the number computed from it are both
// listed, so a wrong layout and a wrong digit show up as separate failures.
struct IdCase {
  Model model;
  std::string firmware;
  Bytes command;
  Bytes expected;
  long version;
};

// Empty because the fixture only carries the IdCase parameter; each test run builds its own
// Display.
class Identification : public ::testing::TestWithParam<IdCase> {};

TEST_P(Identification, AnswersWithTheModelsLayout) {
  const IdCase& c = GetParam();
  Settings s = DefaultSettings(c.model);
  s.firmware = c.firmware;
  Display d(s);
  Bytes answer = d.Feed(c.command, 0);
  EXPECT_EQ(Hex(answer), Hex(c.expected));
  EXPECT_EQ(VersionFromAnswer(c.model, answer), c.version);

  // The same display has just answered this command, so the silence can come only from the switch.
  d.SetAnswer(Answer::Identification, false);
  EXPECT_TRUE(d.Feed(c.command, 0).empty());
}

// KRM517, KN640 and KT708 store the firmware with dots and the others as plain digits. The version
// column has the dots removed in every case: "1.10.002" gives 110002.
INSTANTIATE_TEST_SUITE_P(
    Models, Identification,
    ::testing::Values(
        IdCase{Model::KR412, "13100", kShortId, Text("13100"), 13100},
        IdCase{Model::KRM412, "12900", kShortId, Text("12900"), 12900},
        IdCase{Model::KR517, "227001", kShortId, Text("227001"), 227001},
        IdCase{Model::Normal, "100", kShortId, Text("100"), 100},
        IdCase{Model::KRM517, "2.27.001", kLongId,
               Cat({B({0x02, 0x00, 0x30, 0x41}), Text("2.27.001"), B({0x00})}), 227001},
        IdCase{Model::KN640, "1.10.002", kLongId,
               Cat({B({0x02, 0x00, 0x30, 0x41}), Text("1.10.002"), B({0x00})}), 110002},
        IdCase{Model::KT708, "1.20.003", kLongId,
               Cat({B({0x02, 0x00, 0x30, 0x41, 0x1F}), Text("1.20.003"), B({0x00})}), 120003},
        IdCase{Model::KR605, "183000", kLongId, Text("183000"), 183000}));

TEST(Probe, AnswersAckSilenceOrFlood) {
  Display d(DefaultSettings(Model::KR412));
  const Bytes probe = B({0x1B, 0xEE});
  EXPECT_EQ(Hex(d.Feed(probe, 0)), "AA ");
  d.SetProbeReply(ProbeReply::Silent);
  EXPECT_TRUE(d.Feed(probe, 0).empty());
  d.SetProbeReply(ProbeReply::Flood);
  // The flood length sets how many AA bytes one probe brings back; 130 must arrive from a single
  // Feed.
  d.SetFloodLength(130);
  EXPECT_EQ(d.Feed(probe, 0), Bytes(130, 0xAA));
  // The reply goes back to Ack first, so that the silence checked next is the work of SetAnswer
  // and not of the flood or silent setting.
  d.SetProbeReply(ProbeReply::Ack);
  d.SetAnswer(Answer::Probe, false);
  EXPECT_TRUE(d.Feed(probe, 0).empty());
}

// An entry is the table index as a raw byte, the code page in ASCII digits, then 0A if more
// entries follow or 0B after the last. The display holds the next entry back until the host sends
// AA.
TEST(CodePageList, SendsOneEntryPerAcknowledgement) {
  Settings s = DefaultSettings(Model::KR412);
  s.codePages = {{0x00, 437}, {0x10, 1252}};
  Display d(s);
  EXPECT_EQ(Hex(d.Feed(B({0x1D, 0x49, 0x70}), 0)), Hex(B({0x00, '4', '3', '7', 0x0A})));
  EXPECT_EQ(Hex(d.Feed(B({0xAA}), 0)), Hex(B({0x10, '1', '2', '5', '2', 0x0B})));
  // The acknowledgement was consumed, not shown.
  EXPECT_EQ(d.RowText(0), std::string(20, ' '));
}

// The entries have the same form as on KR412, but they arrive joined in one answer, with no AA
// from the host between them.
TEST(CodePageList, KR605SendsAllEntriesAtOnce) {
  Settings s = DefaultSettings(Model::KR605);
  s.codePages = {{0x00, 437}, {0x10, 1252}};
  Display d(s);
  EXPECT_EQ(Hex(d.Feed(B({0x1D, 0x49, 0x70}), 0)),
            Hex(B({0x00, 0x34, 0x33, 0x37, 0x0A, 0x10, 0x31, 0x32, 0x35, 0x32, 0x0B})));
}

TEST(CodePageList, AnotherByteInsteadOfTheAcknowledgementEndsTheList) {
  Settings s = DefaultSettings(Model::KR412);
  // Three entries leave the list unfinished after the first, so there is still something to cancel
  // when the Z arrives.
  s.codePages = {{0x00, 437}, {0x10, 1252}, {0x11, 866}};
  Display d(s);
  d.Feed(B({0x1D, 0x49, 0x70}), 0);
  // The Z ends the list and is not lost: it is shown as text in the first cell. The AA after it
  // must not bring the second entry.
  EXPECT_TRUE(d.Feed(Text("Z"), 0).empty());
  EXPECT_EQ(d.RowText(0)[0], 'Z');
  EXPECT_TRUE(d.Feed(B({0xAA}), 0).empty());  // now an ordinary character
  d.SetAnswer(Answer::CodePageList, false);
  EXPECT_TRUE(d.Feed(B({0x1D, 0x49, 0x70}), 0).empty());
}

TEST(CodePageQuery, FifthByteIsTheTableThirteenthTheDoubleByteTable) {
  Display d(DefaultSettings(Model::KR517));
  // Selecting a table sends nothing back, so one Feed can select and query and the result holds
  // only the 16-byte answer. The size is asserted first because the checks below index into it.
  Bytes a = d.Feed(B({0x1B, 0x74, 0x10, 0x1B, 0xEC}), 0);
  ASSERT_EQ(a.size(), 16u) << Hex(a);
  EXPECT_EQ(a[4], 0x10);
  EXPECT_EQ(a[12], 0);
  // Bytes 8 to 11 hold the code page in ASCII digits, here for table 0x10 from the default
  // settings.
  EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 12), "1252");
  a = d.Feed(B({0x1B, 0x74, 0xF4, 0x1B, 0xEC}), 0);
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(a[4], 0xF4);
  // For the double-byte tables checked here this byte is the low digit of the table number: F4
  // gives 4 and F1 gives 1. An ordinary table such as 0x10 gives 0.
  EXPECT_EQ(a[12], 4);
  a = d.Feed(B({0x1B, 0x74, 0xF1, 0x1B, 0xEC}), 0);
  EXPECT_EQ(a[12], 1);
  d.SetAnswer(Answer::CodePageQuery, false);
  EXPECT_TRUE(d.Feed(B({0x1B, 0xEC}), 0).empty());
}

TEST(ScreenModes, ListAndStatusAsTheClaimReadsThem) {
  Display d(DefaultSettings(Model::KR605));
  // KR605 starts in mode 2, 4 rows of 32 columns, which the status answer below confirms.
  EXPECT_EQ(d.Rows(), 4);
  EXPECT_EQ(d.Columns(), 32);
  // The list names each mode by its raw id byte; the status answer by the
  // digit 0x30 + id.
  Bytes list = d.Feed(B({0x1D, 0x49, 0x10, 0x00}), 0);
  // Modes are separated by commas and a 00 byte closes the list, which is why no mode can have the
  // id 0.
  EXPECT_EQ(Hex(list), Hex(Cat({B({0x01}), Text("3x32,"), B({0x02}), Text("4x32,"), B({0x03}),
                                Text("2x20"), B({0})})));
  // Only the last byte 1F asks for the status; 01 and 02 in its place are taken without an answer.
  EXPECT_TRUE(d.Feed(B({0x1D, 0x49, 0x15, 0x01}), 0).empty());
  EXPECT_TRUE(d.Feed(B({0x1D, 0x49, 0x15, 0x02}), 0).empty());
  Bytes status = d.Feed(B({0x1D, 0x49, 0x15, 0x1F}), 0);
  ASSERT_EQ(status.size(), 16u);
  // Four echoed command bytes and twelve characters make 16. "r04c032m=" fills indexes 4 to 12, so
  // the mode digit is at 13 and the table character at 15.
  EXPECT_EQ(Hex(status), Hex(Cat({B({0x1D, 0x49, 0x15, 0x1F}), Text("r04c032m=2t0")})));
  EXPECT_EQ(status[13], 0x30 + 2);  // fourteenth byte: the mode
  EXPECT_EQ(status[15], '0');       // sixteenth byte: table 0

  d.Feed(B({0x1B, 0x74, 0xF3}), 0);  // Korean table
  EXPECT_EQ(d.Feed(B({0x1D, 0x49, 0x15, 0x1F}), 0)[15], 'c');

  // The switch names the mode by its id byte only.
  d.Feed(B({0x1D, 0x49, 0x10, 0x01, 0x03}), 0);
  EXPECT_EQ(d.Rows(), 2);
  EXPECT_EQ(d.Columns(), 20);
  EXPECT_EQ(d.Feed(B({0x1D, 0x49, 0x15, 0x1F}), 0)[13], 0x30 + 3);
  // The character '1' is byte 0x31, or 49, and no mode has that id. The display stays in mode 3
  // with its two rows.
  d.Feed(B({0x1D, 0x49, 0x10, 0x01, '1'}), 0);  // the status digit is no id
  EXPECT_EQ(d.Rows(), 2);
  d.Feed(B({0x1D, 0x49, 0x10, 0x01, 0x01}), 0);
  EXPECT_EQ(d.Rows(), 3);
  EXPECT_EQ(d.Columns(), 32);
  // An unknown id leaves the mode as it was, so the three rows of mode 1 remain.
  d.Feed(B({0x1D, 0x49, 0x10, 0x01, 0x09}), 0);  // no such mode
  EXPECT_EQ(d.Rows(), 3);

  d.SetAnswer(Answer::ScreenModeList, false);
  d.SetAnswer(Answer::ScreenModeQuery, false);
  EXPECT_TRUE(d.Feed(B({0x1D, 0x49, 0x10, 0x00, 0x1D, 0x49, 0x15, 0x1F}), 0).empty());
}

TEST(ScreenModes, ModelsWithoutModesStaySilent) {
  Display d(DefaultSettings(Model::KR412));
  EXPECT_TRUE(d.Feed(B({0x1D, 0x49, 0x10, 0x00, 0x1D, 0x49, 0x15, 0x1F}), 0).empty());
}

// ---- screen ----

Bytes Frame(const std::string& text) { return Cat({B({0x0B}), Text(text)}); }

// The frame's 0B homes the cursor without being shown, and the 40 characters fill the 2 x 20 cells
// exactly. The second text needs no 0B because the cursor has already wrapped to home; its 21st
// character, U, opens row 1.
TEST(Screen, PlainFrameFillsRowsLeftToRightAndWraps) {
  Display d(DefaultSettings(Model::KR412));
  std::string row0 = "HELLO WORLD         ", row1 = "SECOND ROW 1234567XY";
  d.Feed(Frame(row0 + row1), 0);
  EXPECT_EQ(d.RowText(0), row0);
  EXPECT_EQ(d.RowText(1), row1);
  EXPECT_EQ(d.CursorRow(), 0);  // after the last cell the display starts over at home
  EXPECT_EQ(d.CursorColumn(), 0);
  d.Feed(Text("ABCDEFGHIJKLMNOPQRSTU"), 0);
  EXPECT_EQ(d.RowText(0), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(d.RowText(1)[0], 'U');
}

TEST(Screen, ReverseSwitchesMarkTheCellsBetweenThem) {
  Display d(DefaultSettings(Model::KR412));
  // What a host sends for "AB" with the reverse attribute on a clear 2 x 20 display.
  d.Feed(Cat({B({0x0B, 0x1F, 0x72, 0x01, 0x1F, 0x72, 0x01, 0x41, 0x42, 0x1F, 0x72, 0x00}),
              Bytes(38, 0x20)}),
         0);
  EXPECT_TRUE(d.At(0, 0).reverse);
  EXPECT_TRUE(d.At(0, 1).reverse);
  EXPECT_FALSE(d.At(0, 2).reverse);
  EXPECT_FALSE(d.At(1, 19).reverse);
  EXPECT_EQ(d.RowText(0).substr(0, 3), "AB ");
  std::string screen = d.Render();
  // Render adds a line below a row that has reversed cells, with a ^ under each of them.
  EXPECT_NE(screen.find("|AB                  |\n:^^                  : reverse\n"), std::string::npos)
      << screen;
}

TEST(Screen, ClearCursorBrightnessAndBlink) {
  Display d(DefaultSettings(Model::KR412));
  d.Feed(Frame(std::string(40, 'x')), 0);
  d.Feed(B({0x0C}), 0);
  EXPECT_EQ(d.RowText(0), std::string(20, ' '));
  EXPECT_EQ(d.RowText(1), std::string(20, ' '));
  // The command counts columns and rows from 1 while the accessors count from 0. Column 5 is index
  // 4, so after the X the cursor stands at index 5.
  d.Feed(Cat({B({0x1F, 0x24, 0x05, 0x02}), Text("X")}), 0);  // column 5, row 2
  EXPECT_EQ(d.RowText(1), "    X               ");
  EXPECT_EQ(d.CursorColumn(), 5);
  d.Feed(B({0x1F, 0x24, 0x15, 0x01}), 0);  // column 21 does not exist: ignored
  EXPECT_EQ(d.CursorRow(), 1);
  // The blink argument counts steps of 50 ms, so 6 gives 300 ms. The brightness argument is used
  // as it is.
  d.Feed(B({0x1F, 0x58, 0x02, 0x1F, 0x45, 0x06}), 0);
  EXPECT_EQ(d.Brightness(), 2);
  EXPECT_EQ(d.BlinkPeriodMs(), 300);
  EXPECT_NE(d.Render().find("blink every 300 ms"), std::string::npos);
  // 1B 40 stops the blinking and also clears the screen, so the X written above is gone.
  d.Feed(B({0x1B, 0x40}), 0);
  EXPECT_EQ(d.BlinkPeriodMs(), 0);
  EXPECT_EQ(d.RowText(1), std::string(20, ' '));
}

Bytes Units(std::u16string_view text) {
  Bytes b;
  // Each UTF-16 unit is sent low byte first: the euro sign, U+20AC, becomes AC 20. No end mark is
  // added, so callers append 00 00 where the text has to end.
  for (char16_t u : text) {
    b.push_back(uint8_t(u & 0xFF));
    b.push_back(uint8_t(u >> 8));
  }
  return b;
}

TEST(Screen, UnicodeFrameInBothVariants) {
  Display d(DefaultSettings(Model::KRM517));
  // After 1B 74 FF the header 0E 20 starts two-byte text. The 1F 72 switches inside it stay three
  // single bytes, so the interpreter must spot them before it pairs bytes into units.
  d.Feed(Cat({B({0x0B, 0x1B, 0x74, 0xFF, 0x0E, 0x20}), Units(u"Grüße €1"),
              B({0x1F, 0x72, 0x01}), Units(u"Ω"), B({0x1F, 0x72, 0x00}), Units(u"ก\u0E34"),
              B({0x00, 0x00})}),
         0);
  EXPECT_TRUE(d.UnicodeVariant());
  // RowText returns UTF-8 and substr counts bytes, so the length comes from the expected string
  // and not from the number of cells.
  EXPECT_EQ(d.RowText(0).substr(0, std::string("Grüße €1Ωกิ").size()), "Grüße €1Ωกิ");
  EXPECT_TRUE(d.At(0, 0).unicode);
  // The first eight characters fill cells 0 to 7, which puts the omega in cell 8. The Thai letter
  // and its mark share cell 9, so the later A lands in cell 10.
  EXPECT_TRUE(d.At(0, 8).reverse);
  EXPECT_FALSE(d.At(0, 9).reverse);
  EXPECT_EQ(d.At(0, 9).units[1], 0x0E34);  // the mark shares the cell of its base
  EXPECT_FALSE(d.UnicodeText());            // 00 00 ended it
  d.Feed(Text("A"), 0);
  EXPECT_FALSE(d.At(0, 10).unicode);

  // 0F 20, then the home unit 0B 00.
  d.Feed(Cat({B({0x1B, 0x74, 0xFF, 0x0F, 0x20, 0x0B, 0x00}), Units(u"日本"), B({0, 0})}), 0);
  EXPECT_FALSE(d.UnicodeVariant());
  // Each of the two characters takes three bytes in UTF-8, hence six.
  EXPECT_EQ(d.RowText(0).substr(0, 6), "日本");
}

TEST(Screen, TablesDecideHowBytesBecomeCharacters) {
  Display d(DefaultSettings(Model::KR517));
  // In table 0x10, code page 1252, byte 0x80 is the euro sign. It takes three bytes in UTF-8, so
  // with the 5 the comparison covers four.
  d.Feed(Cat({B({0x0B, 0x1B, 0x52, 0x00, 0x1B, 0x74, 0x10, 0x80}), Text("5")}), 0);
  EXPECT_EQ(d.TableCodePage(), 1252);
  EXPECT_EQ(d.RowText(0).substr(0, 4), "€5");
  // Double-byte mode: lead and trail byte make one cell.
  d.Feed(B({0x0B, 0x1C, 0x43, 0x01, 0x93, 0xFA, 0x41, 0x1C, 0x43, 0x00}), 0);
  EXPECT_EQ(d.At(0, 0).units[0], 0x93);
  EXPECT_EQ(d.At(0, 0).units[1], 0xFA);
  EXPECT_EQ(d.CellText(0, 0), "日");
  EXPECT_EQ(d.At(0, 1).units[0], 0x41);
  // Thai: the combining mark joins its base.
  d.Feed(B({0x0B, 0x1B, 0x74, 21, 0xA1, 0xD4, 0x41}), 0);
  EXPECT_EQ(d.At(0, 0).units[1], 0xD4);
  EXPECT_EQ(d.At(0, 1).units[0], 0x41);
  // 1B 74 FF without a Unicode header selects the double-byte table FF.
  d.Feed(B({0x1B, 0x74, 0xFF, 0x0B, 0x93, 0xFA}), 0);
  EXPECT_EQ(d.Table(), 0xFF);
  EXPECT_EQ(d.CellText(0, 0), "日");
}

// On KR605 a pair takes two cells, one byte in each, where KR517 above keeps both in one. RowText
// has to join the neighbours again to show a single character.
TEST(Screen, DoubleByteCellModelsKeepTheBytesInTwoCells) {
  Display d(DefaultSettings(Model::KR605));
  d.Feed(B({0x0B, 0x1B, 0x74, 0xF4, 0x93, 0xFA, 0x41}), 0);
  EXPECT_EQ(d.At(0, 0).units[0], 0x93);
  EXPECT_EQ(d.At(0, 1).units[0], 0xFA);
  EXPECT_EQ(d.RowText(0).substr(0, 4), "日A");
}

TEST(Screen, HardwareMarqueeStartsAndStops) {
  Display d(DefaultSettings(Model::KR605));
  // The text is collected up to the 0D, and only then is the marquee checked as running. Marquee
  // counts rows from 1, so Marquee(1) belongs to RowText(0).
  d.Feed(Cat({B({0x1B, 0x75, 0x44}), Text("NEWS"), B({0x0D})}), 0);
  EXPECT_TRUE(d.Marquee(1).running);
  EXPECT_EQ(d.RowText(0).substr(0, 5), "NEWS ");
  EXPECT_NE(d.Render().find("scrolling left"), std::string::npos);
  d.Feed(B({0x0C}), 0);
  EXPECT_FALSE(d.Marquee(1).running);

  Display k(DefaultSettings(Model::KR517));
  // 1B 77 takes a direction and then a row: 02 02 scrolls row 2 to the right, and 00 02 further
  // down stops that row. This text is Unicode and ends with 00 00 instead of 0D.
  k.Feed(Cat({B({0x1B, 0x77, 0x02, 0x02}), Units(u"שלום"), B({0, 0})}), 0);
  EXPECT_TRUE(k.Marquee(2).running);
  EXPECT_TRUE(k.Marquee(2).toRight);
  EXPECT_EQ(k.Marquee(2).text.size(), 4u);
  k.Feed(B({0x1B, 0x77, 0x00, 0x02}), 0);
  EXPECT_FALSE(k.Marquee(2).running);
  // 05 starts a marquee on row 1 and 1B 06 one on row 2, each with its own text up to a 0D.
  k.Feed(Cat({B({0x05}), Text("AB"), B({0x0D, 0x1B, 0x06}), Text("CD"), B({0x0D})}), 0);
  EXPECT_TRUE(k.Marquee(1).running);
  EXPECT_TRUE(k.Marquee(2).running);
  // Only row 1 stops here. The rows are stopped separately, and the 02 in this command does not
  // name row 2.
  k.Feed(B({0x1B, 0x61, 0x02}), 0);
  EXPECT_FALSE(k.Marquee(1).running);
  EXPECT_TRUE(k.Marquee(2).running);
}

TEST(Bitmap, RowFormatBecomesADotImage) {
  Display d(DefaultSettings(Model::KRM517));
  // 224 x 32 dots, ceil(224 / 8) = 28 bytes a row: 896 data bytes.
  Bytes data(896, 0x00);
  data[0] = 0x80;             // dot (0, 0)
  data[28 * 31 + 27] = 0x01;  // dot (223, 31)
  // The length 88 03 is low byte first: 0x0388 is 904, the 896 data bytes plus the eight header
  // bytes after it. E0 00 and 20 00 are the width 224 and the height 32. A wrong length would
  // swallow the A or show image data as text.
  d.Feed(Cat({B({0x1F, 0x28, 0x46, 0x88, 0x03, 0x04, 0x30, 0x01, 0x01, 0xE0, 0x00, 0x20, 0x00}), data,
              Text("A")}),
         0);
  const DotImage& img = d.Bitmap();
  EXPECT_EQ(img.format, DotImage::Format::Rows);
  EXPECT_EQ(img.width, 224);
  EXPECT_EQ(img.height, 32);
  EXPECT_TRUE(img.Dot(0, 0));
  EXPECT_TRUE(img.Dot(223, 31));
  EXPECT_FALSE(img.Dot(1, 0));
  // Exactly two dots may be set, which also catches a stray dot that the single checks above would
  // miss.
  EXPECT_EQ(std::count(img.dots.begin(), img.dots.end(), 1), 2);
  EXPECT_EQ(d.RowText(0)[0], 'A');  // what follows is text again
}

TEST(Bitmap, ColumnFormatEndsAtItsEndMark) {
  Display d(DefaultSettings(Model::KR517));  // 32 dots high: four bands a column
  // Four bytes make one column, so 400 bytes are 100 columns. Bands run from bottom to top, and
  // within a byte the highest bit is the lowest row.
  Bytes data(400, 0x00);
  data[0] = 0x80;  // column 0, bottom band, its lowest row: dot (0, 31)
  data[3] = 0x01;  // column 0, top band, top row: dot (0, 0)
  data[4] = 0x0D;  // column 1 starts with the end mark's value
  d.Feed(Cat({B({0x1C, 0x37}), data, B({0x0D})}), 0);
  // This format sends no length, and a 0D may just as well be image data, as in column 1. The
  // silence on the line is what settles that the last 0D was the end mark.
  d.Idle(1'000'000, true);  // the line went quiet after the end mark
  const DotImage& img = d.Bitmap();
  EXPECT_EQ(img.format, DotImage::Format::Columns);
  EXPECT_EQ(img.width, 100);
  EXPECT_EQ(img.height, 32);
  EXPECT_TRUE(img.Dot(0, 31));
  EXPECT_TRUE(img.Dot(0, 0));
  // 0D has bits 0, 2 and 3 set. The bottom band covers rows 24 to 31 with bit 0 at the top, which
  // gives rows 24, 26 and 27.
  EXPECT_TRUE(img.Dot(1, 24) && img.Dot(1, 26) && img.Dot(1, 27));  // 0D in the bottom band
  d.Feed(Frame("Z"), 2'000'000);
  EXPECT_EQ(d.RowText(0)[0], 'Z');
}

TEST(Bitmap, ColumnDataFollowedAtOnceByAFrameIsSplitAtTheLastEndMark) {
  Display d(DefaultSettings(Model::KR517));
  // Eight data bytes make two columns of four. The frame arrives before any pause, so the display
  // has to take the bytes after the 0D back out of the image and run them as commands.
  d.Feed(Cat({B({0x1C, 0x37}), Bytes(8, 0xFF), B({0x0D}), Frame("OK")}), 0);
  d.Idle(2'000'000, true);
  EXPECT_EQ(d.Bitmap().width, 2);
  EXPECT_EQ(d.RowText(0).substr(0, 2), "OK");
}

// ---- firmware update ----

Bytes TestImage(size_t size) {
  Bytes image(size);
  // The fixed seed gives the same image on every run. The multiplication wraps modulo 2^32, and
  // the bytes come from bit 16 upwards because the low bits of such a generator repeat after short
  // periods.
  uint32_t x = 12345;
  for (auto& b : image) {
    x = x * 1103515245 + 12345;
    b = uint8_t(x >> 16);
  }
  return image;
}

TEST(PageUpdate, EntryNeedsTheKeyAndEveryStepIsAcknowledged) {
  Display d(DefaultSettings(Model::KRM517));
  const Bytes sync = B({0x02, 0x55, 0xAA});
  EXPECT_TRUE(d.Feed(sync, 0).empty());  // not in programming mode yet
  UpdateKey wrong = kDefaultUpdateKey;
  // A single changed bit in the last of the ten key bytes must be enough to refuse the entry.
  wrong[9] ^= 1;
  EXPECT_TRUE(d.Feed(Cat({B({0x1D, 0x49, 0x80}), KeyBytes(wrong)}), 0).empty());
  EXPECT_EQ(d.Update(), UpdateMode::Off);
  EXPECT_EQ(Hex(d.Feed(Cat({B({0x1D, 0x49, 0x80}), KeyBytes(kDefaultUpdateKey)}), 0)), "AA ");
  EXPECT_EQ(d.Update(), UpdateMode::Pages);
  EXPECT_EQ(Hex(d.Feed(sync, 0)), "AA ");
  EXPECT_EQ(d.Feed(B({0x00, 0x55, 0xAA}), 0), Bytes(5, 0xAA));

  Bytes image = TestImage(kPageImageSize);
  // Pages go from the top down, 2047 to 64, which makes 1984 pages of 256 bytes. Pages 0 to 63 are
  // left out; they are the first 0x4000 bytes, and the image there must keep its FF fill.
  for (int p = 2047; p >= 64; --p) {
    // The page number goes high byte first, so page 2047 is 07 FF. A 00 byte follows it, then the
    // data.
    Bytes page = B({0x01, 0x55, 0xAA, p >> 8, p & 0xFF, 0x00});
    page.insert(page.end(), image.begin() + p * 256, image.begin() + p * 256 + 256);
    // ASSERT ends the test at the first page without an acknowledgement instead of reporting each
    // of the pages after it.
    ASSERT_EQ(Hex(d.Feed(page, 0)), "AA ") << "page " << p;
  }
  EXPECT_EQ(Hex(d.Feed(B({0x05, 0x55, 0xAA}), 0)), "AA ");
  EXPECT_EQ(d.Update(), UpdateMode::Off);
  EXPECT_EQ(d.PagesReceived(), 1984);
  EXPECT_EQ(d.UpdatesCompleted(), 1);
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.end(), d.FirmwareImage().begin() + 0x4000));
  EXPECT_EQ(d.FirmwareImage()[0], 0xFF);  // never sent
}

TEST(PageUpdate, AnotherKeyCanBeConfiguredAndAnswersSwitchedOff) {
  Settings s = DefaultSettings(Model::KR605);
  s.updateKey = *ParseKey("00 11 22 33 44 55 66 77 88 99");
  Display d(s);
  // A configured key replaces the default one, which then no longer opens the update.
  EXPECT_TRUE(d.Feed(Cat({B({0x1D, 0x49, 0x80}), KeyBytes(kDefaultUpdateKey)}), 0).empty());
  d.SetAnswer(Answer::FirmwareUpdate, false);
  EXPECT_TRUE(d.Feed(Cat({B({0x1D, 0x49, 0x80}), KeyBytes(s.updateKey)}), 0).empty());
  d.SetAnswer(Answer::FirmwareUpdate, true);
  EXPECT_EQ(Hex(d.Feed(Cat({B({0x1D, 0x49, 0x80}), KeyBytes(s.updateKey)}), 0)), "AA ");
}

TEST(PageUpdate, ModelsWithoutTheProtocolIgnoreIt) {
  // KR517 is in this list because it updates through the stream protocol tested below.
  for (Model m : {Model::KR412, Model::KRM412, Model::Normal, Model::KR517}) {
    Display d(DefaultSettings(m));
    EXPECT_TRUE(d.Feed(Cat({B({0x1D, 0x49, 0x80}), KeyBytes(kDefaultUpdateKey), B({0x02, 0x55, 0xAA})}), 0)
                    .empty())
        << ModelName(m);
  }
}

TEST(StreamUpdate, LoaderAnnouncesItselfThenAcknowledgesEveryFourBytes) {
  Display d(DefaultSettings(Model::KR517));
  EXPECT_TRUE(d.Feed(B({0x00, 0x00, 0x00, 0x00}), 0).empty());  // probe: not in programming mode
  d.Feed(B({0x1B, 0x40}), 0);
  EXPECT_EQ(Hex(d.Feed(B({0x1C, 0x3E, 0x03}), 1000)), "AA ");
  // The loader waits for the port after the acknowledgement. It sees the port closed at 60,000 us
  // and open again at 150,000, and has announced itself by 200,000, well before the full second it
  // takes if the port stays open.
  EXPECT_TRUE(d.Idle(50'000, true).empty());    // still starting
  EXPECT_TRUE(d.Idle(60'000, false).empty());    // the host closed the port
  EXPECT_TRUE(d.Idle(150'000, true).empty());    // ... and has just opened it again
  EXPECT_EQ(Hex(d.Idle(200'000, true)), "49 53 50 BB ");
  EXPECT_TRUE(d.Idle(400'000, true).empty());    // announced once
  UpdateKey wrong = kDefaultUpdateKey;
  wrong[0] = 0;
  EXPECT_TRUE(d.Feed(Cat({B({0x1B, 0xEA}), KeyBytes(wrong)}), 0).empty());
  EXPECT_EQ(Hex(d.Feed(Cat({B({0x1B, 0xEA}), KeyBytes(kDefaultUpdateKey)}), 0)), "AA ");
  EXPECT_EQ(d.Update(), UpdateMode::Stream);

  Bytes image = TestImage(kStreamImageSize);
  Bytes acks = d.Feed(image, 0);
  // One AA comes back for every four image bytes. The update ends by itself with the last byte, as
  // the check of the mode shows; no closing command is sent as in the page protocol.
  EXPECT_EQ(acks, Bytes(kStreamImageSize / 4, 0xAA));
  EXPECT_EQ(d.FirmwareImage(), image);
  EXPECT_EQ(d.Update(), UpdateMode::Off);
  EXPECT_EQ(d.UpdatesCompleted(), 1);
}

TEST(StreamUpdate, LoaderSpeaksAfterASecondWhenThePortStaysOpen) {
  Display d(DefaultSettings(Model::KR517));
  EXPECT_EQ(Hex(d.Feed(B({0x1C, 0x3E, 0x03}), 0)), "AA ");
  EXPECT_TRUE(d.Idle(900'000, true).empty());
  EXPECT_EQ(Hex(d.Idle(1'000'000, true)), "49 53 50 BB ");
  EXPECT_EQ(d.Update(), UpdateMode::LoaderReady);
}

TEST(StreamUpdate, DisplayLeftInProgrammingModeAnswersTheProbe) {
  Display d(DefaultSettings(Model::KR517));
  d.EnterProgrammingMode();
  // In programming mode four zero bytes count as a probe: they are acknowledged but not stored, so
  // the received count stays 0.
  EXPECT_EQ(Hex(d.Feed(B({0x00, 0x00, 0x00, 0x00}), 0)), "AA ");
  EXPECT_EQ(d.StreamBytesReceived(), 0u);
  Bytes image = TestImage(kStreamImageSize);
  // The image now begins with the same bytes as the probe. Only the first four zeros may be taken
  // as one; if these were dropped too, the stored image would be shifted and the comparison below
  // would fail.
  image[0] = image[1] = image[2] = image[3] = 0;  // zeros after the probe are data
  EXPECT_EQ(d.Feed(image, 0).size(), kStreamImageSize / 4);
  EXPECT_EQ(d.FirmwareImage(), image);
}

// ---- line speed ----

// A display takes commands at its own speed only; each update switches it
// to the update's speed while it is programmed, and back when it is done.
TEST(LineSpeed, CommandsOnlyAtTheDisplaysSpeedAndTheUpdatesOwn) {
  EXPECT_EQ(DefaultSettings(Model::KR412).baud, 9600);
  EXPECT_EQ(DefaultSettings(Model::KR605).baud, 19200);

  Display d(DefaultSettings(Model::KR605));
  EXPECT_EQ(d.LineRate(), 19200);
  // All three command bytes arrive at the wrong speed, so each one counts as a framing error and
  // no command is recognised.
  EXPECT_TRUE(d.Feed(kShortId, 0, 9600).empty());
  EXPECT_EQ(d.FramingErrors(), 3u);
  EXPECT_EQ(Hex(d.Feed(kShortId, 0, 19200)), Hex(Text("183000")));
  EXPECT_EQ(Hex(d.Feed(kShortId, 0)), Hex(Text("183000"))) << "0: at the display's own speed";

  // Noise ends the command being collected and shows where the cursor is.
  d.Feed(Cat({B({0x0B}), Text("OK")}), 0, 19200);
  // The cursor command is left half sent and the next byte comes garbled. If the command were
  // still open, the ! would be taken as its argument; instead the noise fills cell 2 and the !
  // goes to cell 3.
  d.Feed(B({0x1F, 0x24}), 0, 19200);
  d.Feed(B({0x01}), 0, 115200);
  d.Feed(Text("!"), 0, 19200);
  EXPECT_EQ(d.CellText(0, 2), "\u2592");
  EXPECT_EQ(d.CellText(0, 3), "!");
  const std::vector<LoggedByte>& log = d.Log();
  EXPECT_TRUE(log[log.size() - 2].garbled);
  EXPECT_FALSE(log.back().garbled);

  const Bytes entry = Cat({B({0x1D, 0x49, 0x80}), KeyBytes(kDefaultUpdateKey)});
  const Bytes sync = B({0x02, 0x55, 0xAA});
  EXPECT_TRUE(d.Feed(entry, 0, 9600).empty()) << "the entry at another speed";
  EXPECT_EQ(Hex(d.Feed(entry, 0, 19200)), "AA ");
  EXPECT_EQ(d.LineRate(), kUpdateRate);
  // After the entry the display's usual speed no longer works: the sync must come at kUpdateRate
  // to be answered.
  EXPECT_TRUE(d.Feed(sync, 0, 19200).empty());
  EXPECT_EQ(Hex(d.Feed(sync, 0, kUpdateRate)), "AA ");
  // The closing command is accepted with no page sent, which is enough to check the return to
  // 19200.
  EXPECT_EQ(Hex(d.Feed(B({0x05, 0x55, 0xAA}), 0, kUpdateRate)), "AA ");
  EXPECT_EQ(d.LineRate(), 19200) << "the new firmware starts at the display's speed";

  Display stream(DefaultSettings(Model::KR517));
  EXPECT_EQ(Hex(stream.Feed(B({0x1C, 0x3E, 0x03}), 0, 9600)), "AA ");
  EXPECT_EQ(stream.LineRate(), kUpdateRate);
  // One second with the port open lets the loader start, so that the key entry that follows is
  // accepted.
  stream.Idle(1'000'000, true);
  EXPECT_EQ(Hex(stream.Feed(Cat({B({0x1B, 0xEA}), KeyBytes(kDefaultUpdateKey)}), 0, kUpdateRate)), "AA ");
  EXPECT_EQ(stream.Feed(TestImage(kStreamImageSize), 0, kUpdateRate).size(), kStreamImageSize / 4);
  EXPECT_EQ(stream.LineRate(), 9600);
}

// ---- power and log ----

TEST(Power, SwitchedOffItIgnoresAndLogsBytes) {
  Display d(DefaultSettings(Model::KR412));
  d.Feed(Frame("HI"), 100);
  d.SetPower(false);
  EXPECT_TRUE(d.Feed(B({0x1B, 0xEE}), 200).empty());
  EXPECT_TRUE(d.Feed(Frame("NO"), 300).empty());
  EXPECT_EQ(d.RowText(0).substr(0, 2), "HI");
  EXPECT_NE(d.Render().find("POWER OFF"), std::string::npos);
  d.SetPower(true);
  EXPECT_EQ(d.RowText(0), std::string(20, ' '));  // powered up afresh
  EXPECT_EQ(Hex(d.Feed(B({0x1B, 0xEE}), 400)), "AA ");

  const auto& log = d.Log();
  // The frame HI has three bytes, the probe two, the frame NO three and the last probe two. The
  // five bytes sent while the power was off are logged as well, with powered false, starting at
  // index 3.
  ASSERT_EQ(log.size(), 3u + 2 + 3 + 2);
  EXPECT_EQ(log[0].timeUs, 100);
  EXPECT_EQ(log[0].byte, 0x0B);
  EXPECT_FALSE(log[3].powered);
  EXPECT_TRUE(log.back().powered);
  EXPECT_EQ(d.LogText(9), "       0.400 ms  EE\n");
}

// A display left running with a marquee receives bytes for days: only the
// recent ones stay in memory, and absolute indexes keep their meaning.
TEST(Log, KeepsABoundedRecentWindow) {
  Display d(DefaultSettings(Model::KR412));
  const size_t window = Display::kRecentLogBytes;
  // Several windows' worth of bytes forces old entries out more than once, and the extra 7 keep
  // the total from being a round multiple of the window.
  const size_t total = 5 * window + 7;
  Bytes frame = Frame("MARQUEE STEP");
  size_t fed = 0;
  int64_t time = 0;
  while (fed < total) {
    // The last frame is cut short so that exactly total bytes are fed, as the index checks below
    // require.
    const size_t n = std::min(frame.size(), total - fed);
    d.Feed(Bytes(frame.begin(), frame.begin() + long(n)), ++time);
    fed += n;
  }
  EXPECT_EQ(d.BytesReceived(), total);
  EXPECT_GE(d.Log().size(), window);
  EXPECT_LE(d.Log().size(), 2 * window);
  // LogStart is the absolute index of the oldest byte kept, so start plus size equals everything
  // ever received. The size itself may move between one and two windows.
  EXPECT_EQ(d.LogStart() + d.Log().size(), total);
  EXPECT_EQ(d.Log().back().timeUs, time);
  // The text of the last byte, by its absolute index; older ones are gone.
  const std::string last = d.LogText(total - 1);
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1);
  // An index older than the window gives the same text length as starting at the oldest byte kept,
  // not an error.
  EXPECT_EQ(d.LogText(0).size(), d.LogText(d.LogStart()).size());
}

TEST(Render, FramedBoxPerRow) {
  Display d(DefaultSettings(Model::KR412));
  d.Feed(Frame("HELLO"), 0);
  // No row has reversed cells here, so no marker lines appear and the rows share the borders
  // between them.
  std::string expected =
      "KR412 fw 13100  2x20  brightness 4  no blink\n"
      "+--------------------+\n"
      "|HELLO               |\n"
      "+--------------------+\n"
      "|                    |\n"
      "+--------------------+\n";
  EXPECT_EQ(d.Render(), expected);
}

TEST(SettingsText, ListsAndKeysParseOrAreRefused) {
  auto pages = ParseCodePages("0:437, 0x10:1252");
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[1].index, 0x10);
  EXPECT_EQ((*pages)[1].codePage, 1252);
  // Indexes may be read in hex but are written in decimal, so 0x10 comes back as 16.
  EXPECT_EQ(FormatCodePages(*pages), "0:437,16:1252");
  EXPECT_FALSE(ParseCodePages("437"));
  // The index is sent as one byte, and 300 does not fit.
  EXPECT_FALSE(ParseCodePages("300:437"));
  auto modes = ParseScreenModes("1:3x32,0x05:2x20,207:1x8");
  ASSERT_TRUE(modes);
  ASSERT_EQ(modes->size(), 3u);
  EXPECT_EQ((*modes)[0].id, 1);
  EXPECT_EQ((*modes)[1].id, 5);
  EXPECT_EQ((*modes)[1].columns, 20);
  // 207 is the highest id allowed: 0x30 + 207 is 255, the last value that fits in the status byte.
  EXPECT_EQ((*modes)[2].id, 207);
  EXPECT_FALSE(ParseScreenModes("1:9x20"));
  EXPECT_FALSE(ParseScreenModes("1:2x200"));
  // 0 would end the list answer; 208 has no status digit 0x30 + id.
  for (const char* bad : {"0:2x20", "208:2x20", "0xD0:2x20", "a:2x20", "-1:2x20"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseScreenModes(bad));
  }
  EXPECT_EQ(ParseModeId("0x02"), 2);
  EXPECT_FALSE(ParseModeId("0"));
  EXPECT_EQ(FormatKey(kDefaultUpdateKey), "50 4F 4C 45 49 53 50 4B 45 59");
  // Spaces and colons are accepted between bytes but not inside a pair of digits. The three
  // refused texts hold six and a half bytes, eleven bytes, and the right digits with the first
  // pair split.
  EXPECT_EQ(ParseKey("504F4C45495350:4B4559"), kDefaultUpdateKey);
  EXPECT_FALSE(ParseKey("504F4C4549535"));
  EXPECT_FALSE(ParseKey("50 4F 4C 45 49 53 50 4B 45 59 00"));
  EXPECT_FALSE(ParseKey("5 04F4C45495350:4B4559"));
  EXPECT_EQ(ParseModel("KT708"), Model::KT708);
  // Model names must match in upper and lower case.
  EXPECT_FALSE(ParseModel("kt708"));
}

}  // namespace
}  // namespace polesim
