// A display that stops reading in the middle of work (it holds flow
// control, its USB bridge hangs): every method that writes gives up at the
// write's deadline, fails with OPOS_E_FAILURE and the extended code of its
// own instead of reporting success with bytes missing, and the next call
// starts clean once the display reads again.
#include <fstream>

#include "display_test_support.h"
#include "link/commPort.h"
#include "sys/text.h"

using namespace displaytest;

namespace {

// Fast enough that each stalled write gives up within about a second.
constexpr int kRate = 115200;

class StalledLineTest : public DisplayTest {
 protected:
  // The display behind the port stops reading: the way to it is full.
  void StopTheDisplayReading() {
    d_->commPort.Close();
    FillTowardsTheMaster(kCom);
    ASSERT_TRUE(d_->commPort.Open(kCom, kRate));
  }
  // What reached the display, once it reads again, after the filler.
  std::string ReadAgain() {
    std::string got = pty_->Drain(300);
    got.erase(0, got.find_first_not_of('F'));
    return got;
  }
  std::string WriteBitmap() {
    // 320 x 32 dots, all lit: a 1293-byte command on a row-format display.
    return WriteFile("full.bmp", MakeBmp(320, 32, [](int, int) { return true; }));
  }
};

TEST_F(StalledLineTest, EveryMethodThatWritesFailsWithItsOwnCode) {
  d_->commandFamily = 2;
  d_->MaximumX = 320;
  d_->MaximumY = 32;
  const std::string bitmap = WriteBitmap();
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t extended;
  };
  const std::vector<Case> cases = {
      {"DisplayText", [&] { return Show(u"TOTAL 12.34"); }, opos::EXT_TEXT_NOT_TAKEN},
      {"DisplayTextAt", [&] { return ShowAt(1, 0, u"CHANGE 0.66"); }, opos::EXT_TEXT_NOT_TAKEN},
      {"ClearText", [&] {
         int32_t rc = -1;
         d_->ClearText(&rc);
         return rc;
       }, opos::EXT_CLEAR_NOT_TAKEN},
      {"DisplayBitmap", [&] {
         Bstr name(host::Utf8ToUtf16(bitmap));
         int32_t rc = -1;
         d_->DisplayBitmap(name, 320, -1, -1, &rc);
         return rc;
       }, opos::EXT_BITMAP_NOT_TAKEN},
      {"RefreshWindow", [&] {
         int32_t rc = -1;
         d_->RefreshWindow(0, &rc);
         return rc;
       }, opos::EXT_REFRESH_NOT_TAKEN},
      {"DeviceBrightness", [&] { return d_->SetPropertyNumber(opos::PIDXDisp_DeviceBrightness, 2); },
       opos::EXT_PROPERTY_NOT_TAKEN},
      {"CreateWindow", [&] { return Create(0, 0, 1, 20, 1, 40); }, opos::EXT_WINDOW_NOT_TAKEN},
  };
  StopTheDisplayReading();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d_->ResultCodeExtended = 0;
    // A direct call has no failure frame to clear the last call's reason.
    d_->failureReason.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), opos::OPOS_E_FAILURE);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(d_->ResultCode, opos::OPOS_E_FAILURE);
    EXPECT_EQ(d_->ResultCodeExtended, c.extended);
    // The user is told what to look at, not only given a number.
    EXPECT_NE(d_->failureReason.find("the display did not take the bytes in time"), std::string::npos)
        << d_->failureReason;
    // Bounded by a deadline of the order of a second, not the hours a
    // wait per byte could add up to (generous for a loaded machine).
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  EXPECT_FALSE(d_->portBusy.IsSet());

  // Reading again, the display gets a whole frame of the next text.
  ReadAgain();
  d_->ResultCodeExtended = 0;
  int32_t rc = -1;
  d_->DestroyWindow(&rc);
  ASSERT_EQ(Show(u"NEXT"), opos::OPOS_SUCCESS);
  EXPECT_EQ(d_->ResultCodeExtended, 0);
  const std::string frame = pty_->Drain(100);
  EXPECT_EQ(frame.size(), 1u + 40u);
  EXPECT_EQ(frame.front(), '\x0B');
}

// A long command stops at the first byte the display did not take: the
// rest never follows late, where it would be taken as text or commands.
TEST_F(StalledLineTest, NothingOfACommandThatWasCutFollowsLater) {
  d_->commandFamily = 2;
  d_->MaximumX = 320;
  d_->MaximumY = 32;
  const std::string bitmap = WriteBitmap();
  StopTheDisplayReading();
  Bstr name(host::Utf8ToUtf16(bitmap));
  int32_t rc = -1;
  d_->DisplayBitmap(name, 320, -1, -1, &rc);
  ASSERT_EQ(rc, opos::OPOS_E_FAILURE);
  const std::string arrived = ReadAgain();
  EXPECT_LT(arrived.size(), 1293u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pty_->Drain(100), "");
}

TEST_F(StalledLineTest, TheClaimFailsWhenTheDisplayDoesNotTakeItsQuery) {
  WriteDevicePort(kCom);
  d_->commPort.Close();
  d_->Claimed = false;
  d_->DeviceEnabled = false;
  FillTowardsTheMaster(kCom);
  int32_t rc = -1;
  d_->ClaimDevice(1000, &rc);
  EXPECT_EQ(rc, opos::OPOS_E_FAILURE);
  EXPECT_EQ(d_->ResultCodeExtended, opos::EXT_CLAIM_NOT_TAKEN);
  EXPECT_FALSE(d_->Claimed);
}

TEST_F(StalledLineTest, AnUpdateEndsWhenTheDisplayDoesNotTakeItsCommand) {
  d_->commandFamily = 2;
  d_->portNumber = kCom;
  d_->baudRate = kRate;
  const std::string image = dir_ + "/image.bin";
  std::ofstream(image, std::ios::binary) << std::string(0x80000, '\x5A');
  StopTheDisplayReading();
  Bstr name(host::Utf8ToUtf16(image));
  int32_t rc = -1;
  d_->UpdateFirmware(name, &rc);
  EXPECT_EQ(rc, opos::OPOS_E_FAILURE);
  EXPECT_EQ(d_->ResultCodeExtended, opos::EXT_UPDATE_NOT_TAKEN);
  // The port it found open is open again at the claimed speed.
  EXPECT_TRUE(d_->commPort.IsOpen());
  EXPECT_EQ(d_->commPort.Speed(), kRate);
}

}  // namespace
