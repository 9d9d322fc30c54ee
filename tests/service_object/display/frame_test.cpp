// FlushDeviceImage: the three frame encodings, the reverse rule and the
// window-0 attribute commands, on a device image filled by hand.
#include <string>
#include <thread>
#include <vector>

#include "display_test_support.h"

using namespace displaytest;
using poledrv::DisplayCell;

namespace {

// A cell holds up to three units that are sent together, such as a base character with its marks;
// a unit left at 0 adds no bytes to the frame.
DisplayCell C(uint16_t u0, uint16_t u1 = 0, uint16_t u2 = 0, uint16_t reverse = 0) {
  DisplayCell cell;
  cell.unit0 = u0;
  cell.unit1 = u1;
  cell.unit2 = u2;
  cell.reverse = reverse;
  return cell;
}
DisplayCell R(uint16_t u0) { return C(u0, 0, 0, 1); }

// The defaults give the plain single-byte frame. Cases fill the members by position, so their
// order here must match the case tables, and {} means an ordinary display.
struct Device {
  int32_t codePage = 1252;
  bool unicodeMode = false;
  bool unicodeVariant = true;
  std::u16string vidPid;
  std::u16string model = u"Normal";
  int32_t firmware = 0;
};

class FrameTest : public DisplayTest {
 protected:
  // A one-row, four-column device showing `row`.
  void Prepare(const Device& device, const std::vector<DisplayCell>& row) {
    d_->DeviceRows = 1;
    d_->DeviceColumns = 4;
    d_->conversionCodePage = device.codePage;
    d_->unicodeMode = device.unicodeMode;
    d_->unicodeVariant = device.unicodeVariant;
    d_->vidPid = device.vidPid;
    d_->DeviceModel = device.model;
    d_->firmwareVersion = device.firmware;
    // Only the cells in `row` are written, and cells of an earlier case stay in the image. Each
    // case therefore has to give all four columns.
    for (size_t c = 0; c < row.size(); ++c) d_->deviceImage.Cell(0, static_cast<int>(c)) = row[c];
  }
};

TEST_F(FrameTest, PlainAndMirroredFrames) {
  const std::vector<DisplayCell> abcd = {C('A'), C('B', 0xA0), C('C'), C('D')};
  const Bytes plain = B({0x0B, 'A', 'B', 0xA0, 'C', 'D'});
  // Mirroring reverses the order of the cells, not of the units inside one: the cell 'B', 0xA0
  // still sends 'B' first.
  const Bytes mirrored = B({0x0B, 'D', 'C', 'B', 0xA0, 'A'});
  struct Case {
    const char* name;
    Device device;
    Bytes expected;
  };
  // Each firmware limit is tested on both sides. For 0a13 the mirrored cases lie below 212000 and
  // from 223001 to 233999, the plain ones at 212000, 223000 and 234000. KR412 with 1252 shows that
  // the model alone is not enough.
  const Case cases[] = {
      {"plain", {}, plain},
      {"KR412 with 1255", {1255, false, true, u"", u"KR412"}, mirrored},
      {"KRM412 with 1256", {1256, false, true, u"", u"KRM412"}, mirrored},
      {"KR412 with 1252", {1252, false, true, u"", u"KR412"}, plain},
      {"0a13 below 212000", {1256, false, true, u"1f3c_0a13", u"KR517", 211999}, mirrored},
      {"0a13 at 212000", {1256, false, true, u"1f3c_0a13", u"KR517", 212000}, plain},
      {"0a13 at 223000", {1255, false, true, u"1f3c_0a13", u"KR517", 223000}, plain},
      {"0a13 at 223001", {1255, false, true, u"1f3c_0a13", u"KR517", 223001}, mirrored},
      {"0a13 at 233999", {1255, false, true, u"1f3c_0a13", u"KR517", 233999}, mirrored},
      {"0a13 at 234000", {1255, false, true, u"1f3c_0a13", u"KR517", 234000}, plain},
      {"0a16 below 128000", {1255, false, true, u"1f3c_0a16", u"KRM517", 127999}, mirrored},
      {"0a16 at 128000", {1255, false, true, u"1f3c_0a16", u"KRM517", 128000}, plain},
      {"0a14 is never mirrored", {1255, false, true, u"1f3c_0a14", u"KR517", 100}, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.device, abcd);
    // Window 1 keeps attribute commands out of the frame, so the bytes come from the cells alone.
    ASSERT_TRUE(d_->FlushDeviceImage(1, 0, true));
    EXPECT_EQ(Hex(Sent()), Hex(c.expected));
  }
}

TEST_F(FrameTest, UnicodeFrames) {
  struct Case {
    const char* name;
    Device device;
    std::vector<DisplayCell> row;
    Bytes expected;
  };
  // Code page 997 selects Unicode although unicodeMode is false; the second case needs the flag,
  // as its code page is 1252. Units go out low byte first, so 0x20AC becomes AC 20, and a zero
  // unit ends the frame. The reverse commands between them stay single bytes, and the empty cell
  // C(0) adds nothing.
  const Case cases[] = {
      {"code page 997, first header", {997, false, true, u"", u"Normal", 0},
       {C('A'), C(0x20AC), C(0x0E01, 0x0E31, 0x0E48), C(0x20)},
       B({0x0B, 0x1B, 0x74, 0xFF, 0x0E, 0x20, 'A', 0, 0xAC, 0x20, 0x01, 0x0E, 0x31, 0x0E, 0x48, 0x0E,
          0x20, 0, 0, 0})},
      {"Unicode mode, second header", {1252, true, false, u"", u"Normal", 0},
       {C('A'), R('B'), C(0), C(0x20)},
       B({0x0B, 0x1B, 0x74, 0xFF, 0x0F, 0x20, 0x0B, 0x00, 'A', 0, 0x1F, 0x72, 0x01, 'B', 0, 0x1F, 0x72,
          0x00, 0x20, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.device, c.row);
    ASSERT_TRUE(d_->FlushDeviceImage(1, 0, true));
    EXPECT_EQ(Hex(Sent()), Hex(c.expected));
  }
}

TEST_F(FrameTest, ReverseSwitchesOnlyWhereTheFlagChanges) {
  struct Case {
    const char* name;
    std::vector<DisplayCell> row;
    Bytes expected;
  };
  // The reverse state starts off in every frame and a command goes out only when a cell that sends
  // bytes differs from it. A frame ending reversed is switched back, so the state does not leak
  // into the next one.
  const Case cases[] = {
      {"normal, reversed, reversed, normal", {C('a'), R('b'), R('c'), C('d')},
       B({0x0B, 'a', 0x1F, 0x72, 0x01, 'b', 'c', 0x1F, 0x72, 0x00, 'd'})},
      {"ends reversed and switches back", {C('a'), C('b'), C('c'), R('d')},
       B({0x0B, 'a', 'b', 'c', 0x1F, 0x72, 0x01, 'd', 0x1F, 0x72, 0x00})},
      {"a reversed cell that sends nothing switches nothing", {C('a'), C(0, 0, 0, 1), C('c'), C('d')},
       B({0x0B, 'a', 'c', 'd'})},
      {"units whose low byte is 0 are not sent", {C(0x0100), C('b', 0x0200), C('c'), C('d')},
       B({0x0B, 'b', 'c', 'd'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare({}, c.row);
    ASSERT_TRUE(d_->FlushDeviceImage(1, 0, true));
    EXPECT_EQ(Hex(Sent()), Hex(c.expected));
  }
}

TEST_F(FrameTest, AttributeCommandsBelongToWindowZero) {
  const std::vector<DisplayCell> row = {C('a'), C('b'), C('c'), C('d')};
  struct Case {
    int32_t window, attribute, blinkRate;
    bool sendFrame;
    Bytes expected;
  };
  // Attribute 1 blinks, 2 reverses and 3 does both, with reverse first; 0 and 7 add nothing. The
  // blink byte is the rate divided by 50, so 300 gives 6 and 500 gives 0x0A. The commands stand
  // between 0x0B and the cells, and 0x0B is sent even without a frame.
  const Case cases[] = {
      {0, 0, 300, false, B({0x0B})},
      {0, 1, 300, false, B({0x0B, 0x1F, 0x45, 0x06})},
      {0, 1, 120, false, B({0x0B, 0x1F, 0x45, 0x02})},  // 120 ms is 2 whole periods
      {0, 2, 300, false, B({0x0B, 0x1F, 0x72, 0x01})},
      {0, 3, 500, false, B({0x0B, 0x1F, 0x72, 0x01, 0x1F, 0x45, 0x0A})},
      {0, 7, 300, false, B({0x0B})},
      {1, 3, 300, false, B({0x0B})},
      {2, 2, 300, true, B({0x0B, 'a', 'b', 'c', 'd'})},
      {0, 1, 300, true, B({0x0B, 0x1F, 0x45, 0x06, 'a', 'b', 'c', 'd'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << "/" << c.attribute << "/" << c.sendFrame);
    Reset();  // a display that does not blink
    Prepare({}, row);
    d_->BlinkRate = c.blinkRate;
    ASSERT_TRUE(d_->FlushDeviceImage(c.window, c.attribute, c.sendFrame));
    EXPECT_EQ(Hex(Sent()), Hex(c.expected));
  }
}

TEST_F(FrameTest, ADeviceLargerThanTheImageSendsTheImageOnly) {
  d_->DeviceRows = 9;
  d_->DeviceColumns = 129;
  ASSERT_TRUE(d_->FlushDeviceImage(1, 0, true));
  // The 9 x 129 size is cut to the image's 8 x 128 cells, each sending one byte after the leading
  // 0x0B: 1025 bytes in all.
  EXPECT_EQ(Sent().size(), 1u + 8u * 128u);
  // A negative row count acts as no rows: the flush still succeeds and sends its leading byte.
  d_->DeviceRows = -1;
  ASSERT_TRUE(d_->FlushDeviceImage(1, 0, true));
  EXPECT_EQ(Hex(Sent()), "0B ");
}

TEST_F(FrameTest, FramesFromSeveralThreadsNeverInterleave) {
  const std::vector<DisplayCell> row = {R('a'), C('b'), R('c'), C('d')};
  Prepare({}, row);
  // Every cell changes the reverse state, which makes the frame 17 bytes long and gives a foreign
  // byte many places to show up.
  const Bytes one = B({0x0B, 0x1F, 0x72, 0x01, 'a', 0x1F, 0x72, 0x00, 'b', 0x1F, 0x72, 0x01, 'c', 0x1F,
                       0x72, 0x00, 'd'});
  constexpr int kThreads = 4, kFrames = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kFrames; ++i) d_->FlushDeviceImage(1, 0, true);
    });
  Bytes all;
  const size_t total = one.size() * kThreads * kFrames;
  // Reading has to run before the joins: a writer waiting for room in a full buffer could
  // otherwise never finish.
  while (all.size() < total) {
    const std::string got = pty_->Receive(total - all.size(), 10000);
    // An empty read means nothing came in time; leaving here lets the size check below fail
    // instead of looping forever.
    if (got.empty()) break;
    all.insert(all.end(), got.begin(), got.end());
  }
  // Joined before the first ASSERT, which returns from the test on failure: destroying a joinable
  // std::thread ends the program.
  for (auto& t : threads) t.join();
  ASSERT_EQ(all.size(), total);
  // All frames are equal, so the order of the threads does not matter. The size check above keeps
  // every 17-byte slice within the data.
  for (size_t i = 0; i < all.size(); i += one.size())
    ASSERT_EQ(Hex(Bytes(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + one.size()))),
              Hex(one))
        << "frame " << i / one.size();
}

TEST_F(FrameTest, NothingIsSentBeforeTheLocksExist) {
  IPOSLDisplay* raw = nullptr;
  ASSERT_EQ(CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, reinterpret_cast<void**>(&raw)), host::S_OK);
  auto* fresh = static_cast<CPOSLDisplay*>(raw);
  EXPECT_FALSE(fresh->FlushDeviceImage(0, 0, true));
  EXPECT_FALSE(fresh->ComposeWindow(0));
  int32_t rc = -1;
  // S_OK is only the result of the call itself; the value left in rc is not checked.
  EXPECT_EQ(fresh->RefreshWindow(0, &rc), host::S_OK);
  EXPECT_EQ(fresh->DestroyWindow(&rc), host::S_OK);
  // Gives back the reference from CreateInstance. `fresh` points to the same object and must not
  // be used after this.
  raw->Release();
}

}  // namespace
