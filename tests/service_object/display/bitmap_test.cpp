// DisplayBitmap: the bitmap reader on buffers, placement and the two
// graphics commands byte-exact on a pty, bad files refused with nothing
// sent, and the simulator's dot image equal to the aligned picture.
// ReadCharacterAtCursor in scrolled and offset windows.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "display/bitmap.h"
#include "display.h"
#include "display_test_support.h"
#include "sys/text.h"

using namespace displaytest;
using opos::OPOS_E_ILLEGAL;
using opos::OPOS_SUCCESS;

namespace {

// A picture with an edge on every side and something asymmetric inside.
bool Frame(int w, int h, int x, int y) { return x == 0 || y == 0 || x == w - 1 || y == h - 1 || x == 2 * y + 3; }

class BitmapTest : public DisplayTest {
 protected:
  // The device as a model of the family with its graphic area.
  void Family(int family, int maximumX, int maximumY) {
    d_->commandFamily = int16_t(family);
    d_->MaximumX = maximumX;
    d_->MaximumY = maximumY;
  }
  int32_t Bitmap(const std::string& path, int32_t width, int32_t alignX, int32_t alignY) {
    Bstr name(host::Utf8ToUtf16(path));
    int32_t rc = -1;
    d_->DisplayBitmap(name, width, alignX, alignY, &rc);
    return rc;
  }
  int32_t ReadBack() {
    int32_t ch = -1, rc = -1;
    d_->ReadCharacterAtCursor(&ch, &rc);
    EXPECT_EQ(rc, OPOS_SUCCESS);
    return ch;
  }
};

TEST(BitmapReader, ReadsBottomUpAndTopDownRowsWithTheirPadding) {
  for (bool topDown : {false, true}) {
    for (int w : {1, 7, 8, 31, 32, 33, 100}) {
      const int h = 5;
      const Bytes file = MakeBmp(w, h, [&](int x, int y) { return Frame(w, h, x, y); }, 1, topDown);
      poledrv::DotPicture p;
      ASSERT_EQ(poledrv::ReadMonochromeBitmap(file.data(), file.size(), &p), poledrv::BitmapStatus::Ok) << w;
      ASSERT_EQ(p.width, w);
      ASSERT_EQ(p.height, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(p.Dot(x, y), Frame(w, h, x, y)) << w << " " << x << "," << y;
    }
  }
}

TEST(BitmapReader, RefusesEveryBrokenHeaderWithoutReadingOutsideTheBuffer) {
  using poledrv::BitmapStatus;
  const Bytes good = MakeBmp(16, 8, [](int x, int y) { return x == y; });
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    BitmapStatus status;
  };
  const std::vector<Case> cases = {
      {"no signature", [](Bytes& b) { b[0] = 'X'; }, BitmapStatus::NotBitmap},
      {"shorter than the headers", [](Bytes& b) { b.resize(53); }, BitmapStatus::NotBitmap},
      {"core header of 12 bytes", [](Bytes& b) { Le32(b, 14, 12); }, BitmapStatus::NotBitmap},
      {"8 bits per dot", [](Bytes& b) { Le16(b, 28, 8); }, BitmapStatus::NotMonochrome},
      {"24 bits per dot", [](Bytes& b) { Le16(b, 28, 24); }, BitmapStatus::NotMonochrome},
      {"compressed", [](Bytes& b) { Le32(b, 30, 1); }, BitmapStatus::Compressed},
      {"width 0", [](Bytes& b) { Le32(b, 18, 0); }, BitmapStatus::EmptyPicture},
      {"height 0", [](Bytes& b) { Le32(b, 22, 0); }, BitmapStatus::EmptyPicture},
      {"negative width", [](Bytes& b) { Le32(b, 18, uint32_t(-16)); }, BitmapStatus::TooLarge},
      {"width 513", [](Bytes& b) { Le32(b, 18, 513); }, BitmapStatus::TooLarge},
      {"height 129", [](Bytes& b) { Le32(b, 22, 129); }, BitmapStatus::TooLarge},
      {"height -129", [](Bytes& b) { Le32(b, 22, uint32_t(-129)); }, BitmapStatus::TooLarge},
      {"width 65552 (low 16 bits 16)", [](Bytes& b) { Le32(b, 18, 0x10010); }, BitmapStatus::TooLarge},
      {"last row cut", [](Bytes& b) { b.pop_back(); }, BitmapStatus::Truncated},
      {"taller than its data", [](Bytes& b) { Le32(b, 22, 9); }, BitmapStatus::Truncated},
      {"data offset past the end", [](Bytes& b) { Le32(b, 10, 0xFFFFFFF0); }, BitmapStatus::Truncated},
      {"data offset inside the header", [](Bytes& b) { Le32(b, 10, 20); }, BitmapStatus::NotBitmap},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.change(b);
    // An exact-size copy, so that a read past the end shows under the
    // address sanitizer.
    std::vector<uint8_t> exact(b.begin(), b.end());
    poledrv::DotPicture p;
    EXPECT_EQ(poledrv::ReadMonochromeBitmap(exact.data(), exact.size(), &p), c.status) << c.what;
    EXPECT_EQ(p.width, 0) << c.what;
  }
}

TEST_F(BitmapTest, RowCommandOfA128By32PictureCentredOnAKRM517) {
  Family(2, 320, 32);
  const std::string path = WriteFile("p.bmp", MakeBmp(128, 32, [](int x, int y) { return Frame(128, 32, x, y); }));
  ASSERT_EQ(Bitmap(path, 128, -2, -1), OPOS_SUCCESS);
  const Bytes sent = Sent();
  ASSERT_GE(sent.size(), 13u);
  EXPECT_EQ(Hex(Bytes(sent.begin(), sent.begin() + 13)), "1F 28 46 88 03 04 30 01 01 E0 00 20 00 ");
  EXPECT_EQ(sent.size(), 13u + 896u) << "N = 32 rows x 28 bytes";
  // 96 blank columns: the first lit dot of the top row is column 96, bit 7
  // of its 13th byte.
  EXPECT_EQ(sent[13 + 11], 0x00);
  EXPECT_EQ(sent[13 + 12], 0xFF);

  // Width 256 asks for scale 2, which would need 64 rows of 32.
  ASSERT_EQ(Bitmap(path, 256, -2, -1), OPOS_SUCCESS);
  const Bytes again = Sent();
  ASSERT_GE(again.size(), 9u);
  EXPECT_EQ(again[7], 0x01);
  EXPECT_EQ(again[8], 0x01);
}

TEST_F(BitmapTest, ScaleFactorRoundsUpAndFitsTheArea) {
  // {picture w x h, Width, MaximumY} -> scale
  struct Case {
    int w, h;
    int32_t width, maximumY;
    int scale;
  };
  for (const Case& c : std::vector<Case>{{100, 8, 100, 32, 1},
                                         {100, 8, 101, 32, 2},
                                         {100, 8, 300, 32, 3},
                                         {100, 8, 1000, 32, 4},  // 10 x 8 > 32
                                         {100, 16, 0, 32, 1},    // 0: never below 1
                                         {100, 64, 100, 32, 1},  // taller than the area
                                         {10, 1, 100000, 1000, 255}}) {
    poledrv::DotPicture p;
    p.width = c.w;
    p.height = c.h;
    p.dots.assign(size_t(c.w * c.h), 0);
    poledrv::BitmapPlacement placement;
    ASSERT_TRUE(poledrv::PlaceBitmap(p, c.width, -1, -1, 320, c.maximumY, &placement));
    EXPECT_EQ(placement.scale, c.scale) << c.w << "x" << c.h << " Width " << c.width;
  }
}

TEST_F(BitmapTest, ColumnCommandOfA100By16PictureOnAKR517HasFourBands) {
  Family(1, 320, 32);
  const std::string path = WriteFile("p.bmp", MakeBmp(100, 16, [](int x, int y) { return Frame(100, 16, x, y); }));
  ASSERT_EQ(Bitmap(path, 100, -1, -1), OPOS_SUCCESS);
  const Bytes sent = Sent();
  ASSERT_EQ(sent.size(), 2u + 400u + 1u);
  EXPECT_EQ(sent[0], 0x1C);
  EXPECT_EQ(sent[1], 0x37);
  EXPECT_EQ(sent.back(), 0x0D);
  // Column 0 is lit from row 0 to 15: bands 3 and 2 blank, then band 1
  // (rows 8-15) and band 0 (rows 0-7) full.
  EXPECT_EQ(Hex(Bytes(sent.begin() + 2, sent.begin() + 6)), "00 00 FF FF ");
  // Column 1: rows 0 and 15 only; row 15 is band 1's lowest row (bit 7),
  // row 0 band 0's top row (bit 0).
  EXPECT_EQ(Hex(Bytes(sent.begin() + 6, sent.begin() + 10)), "00 00 80 01 ");
}

TEST_F(BitmapTest, FamilyZeroSendsABlankBytePerColumn) {
  Family(0, 320, 32);
  const std::string path = WriteFile("p.bmp", MakeBmp(40, 8, [](int, int) { return true; }));
  ASSERT_EQ(Bitmap(path, 40, -2, -1), OPOS_SUCCESS);
  EXPECT_EQ(Sent(), Repeat(0x00, 40 + 140));
}

// A picture placed in the graphic area: blank dots before it where it fits;
// where it does not, it fills the area and the alignment says which part is
// shown (the start, the middle or the end). A direction of the area that is
// 0 or less holds nothing at the end and the whole picture otherwise.
TEST(BitmapPlacement, APictureStaysWithinItsAreaAndShowsTheAlignedPart) {
  struct Axis {
    int shift, cut, size;  // blank dots, the picture's dots cut off at its start, W' or H'
  };
  struct Case {
    int w, h;
    int32_t alignX, alignY, maximumX, maximumY;
    Axis x, y;
  };
  const Case cases[] = {
      // 142 x 32 in 140 x 32, as a fuzzer found it: never wider than the area.
      {142, 32, -1, -1, 140, 32, {0, 0, 140}, {0, 0, 32}},
      {142, 32, -2, -2, 140, 32, {0, 1, 140}, {0, 0, 32}},
      {142, 32, -3, -3, 140, 32, {0, 2, 140}, {0, 0, 32}},
      {142, 32, 7, 9, 140, 32, {0, 0, 140}, {0, 0, 32}},
      {400, 8, -3, -3, 320, 32, {0, 80, 320}, {24, 0, 32}},
      {100, 40, -3, -3, 320, 32, {220, 0, 320}, {0, 8, 32}},
      {100, 40, -2, -2, 320, 32, {110, 0, 210}, {0, 4, 32}},
      {101, 41, -2, -2, 320, 32, {109, 0, 210}, {0, 4, 32}},
      {100, 8, -2, -1, 320, 32, {110, 0, 210}, {0, 0, 8}},
      {320, 32, -3, -3, 320, 32, {0, 0, 320}, {0, 0, 32}},
      // No graphic area.
      {100, 16, -3, -3, 0, 32, {0, 100, 0}, {16, 0, 32}},
      {100, 8, -3, -3, -5, -5, {0, 100, 0}, {0, 8, 0}},
      {100, 8, -1, -2, 0, -5, {0, 0, 100}, {0, 0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " aligned " << c.alignX << "," << c.alignY << " in "
                                    << c.maximumX << "x" << c.maximumY);
    poledrv::DotPicture p;
    p.width = c.w;
    p.height = c.h;
    p.dots.assign(static_cast<size_t>(c.w * c.h), 1);
    poledrv::BitmapPlacement placement;
    ASSERT_TRUE(poledrv::PlaceBitmap(p, c.w, c.alignX, c.alignY, c.maximumX, c.maximumY, &placement));
    EXPECT_EQ(placement.shiftX, c.x.shift);
    EXPECT_EQ(placement.cutX, c.x.cut);
    EXPECT_EQ(placement.width, c.x.size);
    EXPECT_EQ(placement.shiftY, c.y.shift);
    EXPECT_EQ(placement.cutY, c.y.cut);
    EXPECT_EQ(placement.height, c.y.size);
  }
}

// Aligned to the end of an area it is wider than, a picture takes the
// area's width and shows its end; on a display without a graphic area
// nothing is sent.
TEST_F(BitmapTest, EndAlignmentOfAPictureLargerThanTheAreaSendsItsEnd) {
  // A KR412 has no graphic area: MaximumX 0, and nothing to send.
  Family(0, 0, 0);
  const std::string hundred = WriteFile("p.bmp", MakeBmp(100, 8, [](int, int) { return true; }));
  ASSERT_EQ(Bitmap(hundred, 100, -3, -1), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), "");

  // 400 columns on a 320-dot row display: the right 320 of them.
  Family(2, 320, 32);
  const std::string wide = WriteFile("w.bmp", MakeBmp(400, 8, [](int x, int) { return x == 80 || x == 399; }));
  ASSERT_EQ(Bitmap(wide, 400, -3, -1), OPOS_SUCCESS);
  const Bytes sent = Sent();
  ASSERT_EQ(sent.size(), 13u + 8u * 40u);
  EXPECT_EQ(Hex(Bytes(sent.begin() + 9, sent.begin() + 13)), "40 01 08 00 ") << "W' 320, H' 8";
  EXPECT_EQ(sent[13], 0x80) << "the picture's column 80 is the first";
  EXPECT_EQ(sent[13 + 39], 0x01) << "its column 399 the last";
}

TEST_F(BitmapTest, BadFilesAreRefusedAndNothingIsSent) {
  // An area as large as the working limits: a picture is cut to no less.
  Family(2, 512, 128);
  const Picture any = [](int x, int y) { return (x + y) % 3 == 0; };
  std::vector<std::pair<std::string, std::string>> files = {
      {"missing", dir_ + "/no-such.bmp"},
      {"directory", dir_},
      {"8 bits per dot", WriteFile("eight.bmp", MakeBmp(16, 8, any, 8))},
      {"empty file", WriteFile("empty.bmp", Bytes{})},
      {"truncated", WriteFile("cut.bmp", [&] {
         Bytes b = MakeBmp(64, 32, any);
         b.resize(b.size() - 4);
         return b;
       }())},
      {"width 0", WriteFile("w0.bmp", [&] {
         Bytes b = MakeBmp(16, 8, any);
         Le32(b, 18, 0);
         return b;
       }())},
      {"wider than 512", WriteFile("wide.bmp", MakeBmp(520, 1, any))},
      {"taller than 128", WriteFile("tall.bmp", MakeBmp(8, 130, any))},
      // 128 rows of 64 bytes and the header pass 8191 bytes.
      {"command too long", WriteFile("big.bmp", MakeBmp(512, 128, any))},
  };
  for (const auto& [what, path] : files) {
    d_->failureReason.clear();
    EXPECT_EQ(Bitmap(path, 100, -1, -1), OPOS_E_ILLEGAL) << what;
    EXPECT_EQ(d_->ResultCode, OPOS_E_ILLEGAL) << what;
    EXPECT_TRUE(Sent().empty()) << what;
    // The reason names the file and says what is wrong with it.
    EXPECT_EQ(d_->failureReason.rfind(path + ": ", 0), 0u) << what << ": " << d_->failureReason;
    EXPECT_GT(d_->failureReason.size(), path.size() + 2) << what;
  }
  EXPECT_EQ(d_->failureReason, files.back().second + ": the graphics command would exceed 8191 bytes");

  // Aligned to the right of a 600-dot area, a 100-dot picture needs 600 columns.
  Family(2, 600, 32);
  const std::string narrow = WriteFile("narrow.bmp", MakeBmp(100, 8, any));
  d_->failureReason.clear();
  EXPECT_EQ(Bitmap(narrow, 100, -3, -1), OPOS_E_ILLEGAL);
  EXPECT_EQ(d_->failureReason, narrow + ": the aligned picture is larger than 512 x 128 dots");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Bitmap(narrow, 100, -1, -1), OPOS_SUCCESS) << "left aligned it fits";
}

// The picture as the simulated display draws it: family 2 on a KRM517,
// family 1 on a KR517, for each alignment.
TEST_F(BitmapTest, TheSimulatorDrawsTheAlignedPicture) {
  struct Case {
    polesim::Model model;
    int family;
    int w, h;
    int32_t alignX, alignY;
  };
  const std::vector<Case> cases = {
      {polesim::Model::KRM517, 2, 128, 32, -2, -1}, {polesim::Model::KRM517, 2, 50, 10, -3, -3},
      {polesim::Model::KRM517, 2, 33, 7, -2, -2},   {polesim::Model::KRM517, 2, 320, 32, -1, -1},
      {polesim::Model::KR517, 1, 100, 16, -1, -1},  {polesim::Model::KR517, 1, 60, 12, -3, -3},
      {polesim::Model::KR517, 1, 45, 20, -2, -2},
      // Larger than the area: cut to it, and nothing left over for the
      // display to take for commands.
      {polesim::Model::KR517, 1, 330, 40, -1, -1},  {polesim::Model::KR517, 1, 330, 40, -2, -3},
      {polesim::Model::KRM517, 2, 330, 40, -3, -2}, {polesim::Model::KRM517, 2, 142, 32, -2, -1},
  };
  // Blank dots before the picture where it fits, else its dots cut off.
  struct Axis {
    int shift, cut;
  };
  const auto place = [](int32_t align, int area, int size) {
    const int room = area - size;
    const int part = align == -3 ? room : align == -2 ? room / 2 : 0;
    return room >= 0 ? Axis{part, 0} : Axis{0, -part};
  };
  for (const Case& c : cases) {
    const polesim::Settings settings = polesim::DefaultSettings(c.model);
    Family(c.family, settings.graphicWidth, settings.graphicHeight);
    const Picture lit = [&](int x, int y) { return Frame(c.w, c.h, x, y); };
    const std::string path = WriteFile("p.bmp", MakeBmp(c.w, c.h, lit));
    ASSERT_EQ(Bitmap(path, c.w, c.alignX, c.alignY), OPOS_SUCCESS);
    const Bytes sent = Sent();
    polesim::Display display(settings);
    display.Feed(sent, 0);
    display.Idle(2'000'000, true);  // a column bitmap ends when the line goes quiet
    const polesim::DotImage& image = display.Bitmap();
    const Axis ax = place(c.alignX, settings.graphicWidth, c.w);
    const Axis ay = place(c.alignY, settings.graphicHeight, c.h);
    const int shownW = std::min(c.w - ax.cut, settings.graphicWidth - ax.shift);
    const int shownH = std::min(c.h - ay.cut, settings.graphicHeight - ay.shift);
    ASSERT_EQ(image.width, ax.shift + shownW) << c.w << "x" << c.h;
    ASSERT_GE(image.height, ay.shift + shownH) << c.w << "x" << c.h;
    ASSERT_LE(image.height, std::max(settings.graphicHeight, 32)) << c.w << "x" << c.h;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const int px = x - ax.shift + ax.cut;
        const int py = y - ay.shift + ay.cut;
        const bool expected = x >= ax.shift && y >= ay.shift && y < ay.shift + shownH && px < c.w && py < c.h &&
                              lit(px, py);
        ASSERT_EQ(image.Dot(x, y), expected) << c.w << "x" << c.h << " at " << x << "," << y << "\n"
                                              << display.RenderBitmap();
      }
    for (int row = 0; row < settings.rows; ++row)
      EXPECT_EQ(display.RowText(row), std::string(size_t(settings.columns), ' ')) << c.w << "x" << c.h;
  }
}

TEST_F(BitmapTest, ReadCharacterAtCursorReadsTheWindowCellAtTheWindowCursor) {
  int32_t rc = -1;
  d_->ClearText(&rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  EXPECT_EQ(ReadBack(), 0x20);

  // A window whose viewport starts at device (1, 5), twice as wide as it.
  d_->CreateWindow(1, 5, 1, 10, 1, 20, &rc);
  ASSERT_EQ(rc, OPOS_SUCCESS);
  d_->LoadCurrentWindowCopies(1);
  ASSERT_EQ(Show(u"abcdefghijklmnopq"), OPOS_SUCCESS);
  poledrv::WindowRecord& w = d_->windows[1];
  ASSERT_EQ(w.CursorColumn, 17);
  w.Cell(0, 17).unit0 = 'Z';  // the cell under the cursor
  EXPECT_EQ(ReadBack(), 'Z');
  // Scrolled by 7 columns: the cursor is still at window column 17.
  w.ColumnOffset = 7;
  EXPECT_EQ(ReadBack(), 'Z');
  // Moved through the property, in window coordinates.
  ASSERT_EQ(d_->SetPropertyNumber(opos::PIDXDisp_CursorColumn, 2), OPOS_SUCCESS);
  EXPECT_EQ(ReadBack(), 'c');
}

}  // namespace
