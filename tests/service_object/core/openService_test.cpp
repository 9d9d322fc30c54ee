// Opening a device from its registry key, the model profiles, and the
// property table as far as it needs no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "com/automation.h"
#include "com_test_support.h"
#include "device/deviceProfile.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "support/test_support.h"
#include "sys/time.h"
#include "sys/timer_queue.h"

using namespace host;

namespace {

constexpr char kLineDisplayKey[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";

struct Value {
  std::string name;
  std::string data;
};

class OpenServiceTest : public comtest::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    NewDisplay();
  }

  // Replaces the object under test by a new one.
  void NewDisplay() {
    if (display_) display_->Release();
    IPOSLDisplay* raw = nullptr;
    ASSERT_EQ(CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, reinterpret_cast<void**>(&raw)),
              S_OK);
    display_ = static_cast<CPOSLDisplay*>(raw);
  }
  void TearDown() override {
    if (display_) display_->Release();
    TempRegistry::TearDown();
  }

  void WriteKey(const std::string& device, const std::vector<Value>& values) {
    for (const auto& v : values)
      ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kLineDisplayKey + device, v.name, v.data), ERROR_SUCCESS);
  }

  int32_t Open(const std::u16string& device) {
    BSTR name = SysAllocString(std::u16string_view(device));
    BSTR cls = SysAllocString(u"LineDisplay");
    int32_t rc = -1;
    display_->OpenService(cls, name, nullptr, &rc);
    SysFreeString(name);
    SysFreeString(cls);
    return rc;
  }

  int32_t Number(int32_t index) {
    int32_t value = INT_MIN;
    display_->GetPropertyNumber(index, &value);
    return value;
  }

  std::u16string String(int32_t index) {
    BSTR text = nullptr;
    display_->GetPropertyString(index, &text);
    std::u16string out(BstrView(text));
    SysFreeString(text);
    return out;
  }

  CPOSLDisplay* display_ = nullptr;
};

TEST_F(OpenServiceTest, AModelOutsideTheTableKeepsTheScreenModeListItHad) {
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  WriteKey("Other", {{"", "POLEDRV.POSLDisplay.1"}, {"DeviceModel", "XY99"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  ASSERT_EQ(Open(u"Other"), opos::OPOS_SUCCESS);
  EXPECT_EQ(String(opos::PIDXDisp_ScreenModeList), u"2x20");
}

struct ProfileCase {
  const char* title;
  std::string device;
  std::vector<Value> values;
  std::u16string model;
  int32_t rows, columns, maximumX, maximumY;
  int16_t discoveryMode, commandFamily;
  int32_t firmwareVersion;
  std::u16string screenModes;
};

TEST_F(OpenServiceTest, SettlesTheModelAndAppliesItsProfile) {
  const std::string ok = "POLEDRV.POSLDisplay.1";
  const ProfileCase cases[] = {
      {"device name beats DeviceModel", "KR517",
       {{"", ok}, {"DeviceModel", "KR412"}, {"DeviceRows", "4"}, {"DeviceColumns", "40"}},
       u"KR517", 2, 20, 320, 32, 0, 1, 0, u"2x20"},
      {"USB id beats DeviceModel", "Counter",
       {{"", ok}, {"DeviceModel", "KR412"}, {"Vid_Pid", "1f3c_0a16"}},
       u"KRM517", 2, 20, 320, 32, 0, 2, 0, u"2x20"},
      {"KR412 keeps the registry's graphic size", "Pole",
       {{"", ok}, {"DeviceModel", "KR412"}, {"MaximumX", "140"}, {"MaximumY", "16"}},
       u"KR412", 2, 20, 140, 16, 0, 0, 0, u"2x20"},
      {"KT708 fills only what the registry left at 0", "Tall",
       {{"", ok}, {"DeviceModel", "KT708"}, {"DeviceColumns", "40"}},
       u"KT708", 3, 40, 480, 120, 0, 2, 0, u"3x32,4x32,2x20"},
      {"KR605 presets its firmware version", "KR605",
       {{"", ok}, {"DeviceRows", "4"}, {"DeviceColumns", "32"}},
       u"KR605", 4, 32, 0, 0, 0, 2, 150, u"3x32,4x32,2x20"},
      {"OEM device name under our ProgID", "ZT POS Pole Display",
       {{"", ok}, {"DeviceModel", "KRM412"}},
       u"KRM412", 2, 20, 0, 0, 1, 0, 0, u"2x20"},
      {"OEM ProgID", "Front",
       {{"", "ZT.POSLDisplay.1"}, {"Vid_Pid", "1f3c_0a15"}},
       u"KRM412", 2, 20, 0, 0, 1, 0, 0, u"2x20"},
      {"unknown model without a size", "Other",
       {{"", ok}, {"DeviceModel", "XY99"}},
       u"XY99", 0, 0, 0, 0, 0, 0, 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    WriteKey(c.device, c.values);
    NewDisplay();
    ASSERT_EQ(Open(std::u16string(c.device.begin(), c.device.end())), opos::OPOS_SUCCESS);
    EXPECT_EQ(display_->DeviceModel, c.model);
    EXPECT_EQ(Number(opos::PIDXDisp_DeviceRows), c.rows);
    EXPECT_EQ(Number(opos::PIDXDisp_DeviceColumns), c.columns);
    EXPECT_EQ(Number(opos::PIDXDisp_Rows), c.rows);
    EXPECT_EQ(display_->Columns, c.columns);
    EXPECT_EQ(Number(opos::PIDXDisp_Columns), std::min(c.columns, 20));  // narrowed when read
    EXPECT_EQ(Number(opos::PIDXDisp_MaximumX), c.maximumX);
    EXPECT_EQ(Number(opos::PIDXDisp_MaximumY), c.maximumY);
    EXPECT_EQ(display_->discoveryMode, c.discoveryMode);
    EXPECT_EQ(display_->commandFamily, c.commandFamily);
    EXPECT_EQ(display_->firmwareVersion, c.firmwareVersion);
    EXPECT_EQ(String(opos::PIDXDisp_ScreenModeList), c.screenModes);
    const auto& w0 = display_->windows[0];
    EXPECT_TRUE(w0.InUse);
    EXPECT_EQ(w0.Rows, c.rows);
    EXPECT_EQ(w0.ViewportWidth, c.columns);
  }
}

TEST_F(OpenServiceTest, RefusesAKeyThatDoesNotNameThisServiceObject) {
  const std::vector<Value> refused[] = {
      {{"", "poledrv.posldisplay.1"}, {"DeviceModel", "KR412"}},  // case matters
      {{"", "Other.Display.1"}},
      {{"DeviceModel", "KR412"}},  // no default value
  };
  int n = 0;
  for (const auto& values : refused) {
    const std::string device = "Refused" + std::to_string(n++);
    WriteKey(device, values);
    display_->ResultCodeExtended = 0;
    EXPECT_EQ(Open(std::u16string(device.begin(), device.end())), opos::OPOS_E_ILLEGAL);
    EXPECT_EQ(Number(opos::PIDX_ResultCode), opos::OPOS_E_ILLEGAL);
    EXPECT_EQ(Number(opos::PIDX_ResultCodeExtended), opos::EXT_PROGID_NOT_ACCEPTED);
    EXPECT_EQ(display_->discoveryMode, -1);
  }
  // A device without any key fails the same way.
  EXPECT_EQ(Open(u"NoSuchDevice"), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Number(opos::PIDX_ResultCodeExtended), opos::EXT_PROGID_NOT_ACCEPTED);
  EXPECT_EQ(display_->DeviceName, u"NoSuchDevice");
}

TEST_F(OpenServiceTest, SetsEveryOpeningValue) {
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  const std::pair<int32_t, int32_t> expected[] = {
      {opos::PIDX_Claimed, 0},          {opos::PIDX_DeviceEnabled, 0},
      {opos::PIDX_FreezeEvents, 0},     {opos::PIDX_ResultCode, 0},
      {opos::PIDX_ResultCodeExtended, 0}, {opos::PIDX_ServiceObjectVersion, 1013059},
      {opos::PIDX_State, 2},            {opos::PIDX_BinaryConversion, 0},
      {opos::PIDX_PowerNotify, 0},      {opos::PIDX_PowerState, 2000},
      {opos::PIDX_CapPowerReporting, 1}, {opos::PIDXDisp_CharacterSet, 1252},
      {opos::PIDXDisp_CurrentWindow, 0}, {opos::PIDXDisp_CursorColumn, 0},
      {opos::PIDXDisp_CursorRow, 0},    {opos::PIDXDisp_CursorUpdate, 1},
      {opos::PIDXDisp_DeviceWindows, 4}, {opos::PIDXDisp_InterCharacterWait, 0},
      {opos::PIDXDisp_MarqueeRepeatWait, 300}, {opos::PIDXDisp_MarqueeType, 0},
      {opos::PIDXDisp_MarqueeUnitWait, 300}, {opos::PIDXDisp_MarqueeFormat, 0},
      {opos::PIDXDisp_BlinkRate, 300},  {opos::PIDXDisp_CursorType, 0},
      {opos::PIDXDisp_GlyphHeight, 7},  {opos::PIDXDisp_GlyphWidth, 5},
      {opos::PIDXDisp_CapBlink, 1},     {opos::PIDXDisp_CapBrightness, 1},
      {opos::PIDXDisp_CapCharacterSet, 998}, {opos::PIDXDisp_CapDescriptors, 1},
      {opos::PIDXDisp_CapHMarquee, 1},  {opos::PIDXDisp_CapICharWait, 1},
      {opos::PIDXDisp_CapVMarquee, 0},  {opos::PIDXDisp_CapBlinkRate, 1},
      {opos::PIDXDisp_CapCursorType, 0}, {opos::PIDXDisp_CapCustomGlyph, 0},
      {opos::PIDXDisp_CapReadBack, 1},  {opos::PIDXDisp_CapReverse, 1},
  };
  for (const auto& [index, value] : expected) EXPECT_EQ(Number(index), value) << "index " << index;
  EXPECT_EQ(display_->conversionCodePage, 1252);
  EXPECT_EQ(display_->defaultCodePage, 437);
  EXPECT_TRUE(display_->unicodeVariant);
  EXPECT_FALSE(display_->unicodeMode);
  EXPECT_TRUE(display_->monitorRun);
  EXPECT_TRUE(display_->monitorExited);
  EXPECT_EQ(String(opos::PIDX_CheckHealthText), u"");
  EXPECT_EQ(String(opos::PIDX_DeviceName), u"KR412");
  for (int w = 1; w < poledrv::kWindowCount; ++w) EXPECT_FALSE(display_->windows[w].InUse);
}

TEST_F(OpenServiceTest, TheAnsiCodePageComesFromTheRegistry) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
                         "1251"),
            ERROR_SUCCESS);
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  EXPECT_EQ(Number(opos::PIDXDisp_CharacterSet), 1251);
  EXPECT_EQ(display_->conversionCodePage, 1251);
}

TEST_F(OpenServiceTest, OpeningAgainReinitialisesEverything) {
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  WriteKey("KR517", {{"", "POLEDRV.POSLDisplay.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  display_->SetPropertyNumber(opos::PIDXDisp_BlinkRate, 900);
  display_->SetPropertyNumber(opos::PIDXDisp_CurrentWindow, 2);
  display_->SetPropertyNumber(opos::PIDXDisp_MarqueeRepeatWait, 700);
  display_->SetPropertyNumber(opos::PIDX_PowerNotify, 1);
  display_->SetPropertyNumber(opos::PIDX_FreezeEvents, 1);
  display_->windows[0].Cell(0, 0).unit0 = 'X';
  display_->deviceImage.Cell(0, 0).unit0 = 'X';
  display_->windows[2].InUse = true;
  display_->ResultCodeExtended = 10009;

  ASSERT_EQ(Open(u"KR517"), opos::OPOS_SUCCESS);
  EXPECT_EQ(display_->DeviceModel, u"KR517");
  EXPECT_EQ(Number(opos::PIDXDisp_BlinkRate), 300);
  EXPECT_EQ(Number(opos::PIDXDisp_CurrentWindow), 0);
  EXPECT_EQ(Number(opos::PIDXDisp_MarqueeRepeatWait), 300);
  EXPECT_EQ(Number(opos::PIDX_PowerNotify), 0);
  EXPECT_EQ(Number(opos::PIDX_FreezeEvents), 0);
  EXPECT_EQ(Number(opos::PIDX_ResultCodeExtended), 0);
  EXPECT_EQ(display_->windows[0].Cell(0, 0).unit0, 0x20);
  EXPECT_EQ(display_->deviceImage.Cell(0, 0).unit0, 0x20);
  EXPECT_FALSE(display_->windows[2].InUse);
}

TEST_F(OpenServiceTest, OpeningAgainStopsTheWindowTimersItClears) {
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  auto blinks = std::make_shared<std::atomic<int>>(0);
  auto moves = std::make_shared<std::atomic<int>>(0);
  display_->windowTimers[1].blink = CreateQueueTimer([blinks] { ++*blinks; }, 1, 1);
  display_->windowTimers[3].marquee = CreateQueueTimer([moves] { ++*moves; }, 1, 1);
  ASSERT_NE(display_->windowTimers[1].blink, nullptr);
  ASSERT_NE(display_->windowTimers[3].marquee, nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return blinks->load() >= 2 && moves->load() >= 2; }))
      << "both timers run: " << blinks->load() << " and " << moves->load() << " ticks";

  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  for (const auto& timers : display_->windowTimers) {
    EXPECT_EQ(timers.blink, nullptr);
    EXPECT_EQ(timers.marquee, nullptr);
  }
  const int blinked = blinks->load(), moved = moves->load();
  ASSERT_TRUE(testsupport::WaitForTimerTicks(1, 30)) << "a timer of the same period ran meanwhile";
  EXPECT_EQ(blinks->load(), blinked) << "no timer runs on after opening again";
  EXPECT_EQ(moves->load(), moved) << "no timer runs on after opening again";
}

TEST_F(OpenServiceTest, PropertyEdgeCasesWithoutADevice) {
  WriteKey("KR517", {{"", "POLEDRV.POSLDisplay.1"}, {"Vid_Pid", "1f3c_0a13"}});
  ASSERT_EQ(Open(u"KR517"), opos::OPOS_SUCCESS);

  display_->firmwareVersion = 227001;
  EXPECT_EQ(Number(opos::PIDXDisp_DeviceDescriptors), 227001);
  EXPECT_EQ(String(opos::PIDX_DeviceDescription), u"KR517[ver.227001]-1f3c_0a13");
  {
    // Built whole from the model, firmware version and USB id, however long.
    const std::u16string longModel(300, u'M');
    struct Case {
      std::u16string model;
      int32_t firmware;
      std::u16string vidPid, text;
    } cases[] = {
        {u"", 0, u"", u"[ver.0]-"},
        {u"KR605", -5, u"067b_2303", u"KR605[ver.-5]-067b_2303"},
        {longModel, 150, u"1f3c_0a16", longModel + u"[ver.150]-1f3c_0a16"},
        {u"\u00C4\u4E2D", 1, u"x", u"\u00C4\u4E2D[ver.1]-x"},
    };
    for (const auto& c : cases) {
      display_->DeviceModel = c.model;
      display_->firmwareVersion = c.firmware;
      display_->vidPid = c.vidPid;
      EXPECT_EQ(String(opos::PIDX_DeviceDescription), c.text);
    }
    display_->DeviceModel = u"KR517";
    display_->firmwareVersion = 227001;
    display_->vidPid = u"1f3c_0a13";
  }
  EXPECT_EQ(String(opos::PIDX_ServiceObjectDescription).substr(28, 8), u"1.13.059");

  struct Clamp {
    int32_t index, set, read;
  } clamps[] = {{opos::PIDXDisp_MarqueeRepeatWait, 50, 100}, {opos::PIDXDisp_BlinkRate, 10, 100},
                {opos::PIDXDisp_MarqueeRepeatWait, 450, 450}, {opos::PIDXDisp_BlinkRate, 600, 600}};
  for (const auto& c : clamps) {
    EXPECT_EQ(display_->SetPropertyNumber(c.index, c.set), opos::OPOS_SUCCESS);
    EXPECT_EQ(Number(c.index), c.read) << c.index;
  }
  EXPECT_EQ(display_->windows[0].BlinkRate, 600);

  struct Stored {
    int32_t index, set, read;
  } stored[] = {{opos::PIDX_FreezeEvents, 5, 1},        {opos::PIDX_BinaryConversion, 2, 2},
                {opos::PIDX_PowerNotify, 1, 1},         {opos::PIDXDisp_CursorUpdate, 0x18000, -32768},
                {opos::PIDXDisp_InterCharacterWait, 40, 40}, {opos::PIDXDisp_MarqueeFormat, 1, 1},
                {opos::PIDXDisp_CursorType, 3, 3}};
  for (const auto& s : stored) {
    EXPECT_EQ(display_->SetPropertyNumber(s.index, s.set), opos::OPOS_SUCCESS);
    EXPECT_EQ(Number(s.index), s.read) << s.index;
  }

  // Read-only and unknown indexes are refused and leave ResultCodeExtended.
  display_->ResultCodeExtended = 4242;
  const int32_t refused[] = {1, 6, 7, 8, 9, 14, 501, 5002, 5008, 5009, 5010, 5011, 5016, 5020,
                             5021, 5023, 5024, 5501, 5503, 5512, 2, 5, 10, 12, 502, 505, 5513, 0};
  for (int32_t index : refused) {
    EXPECT_EQ(display_->SetPropertyNumber(index, 1), opos::OPOS_E_ILLEGAL) << index;
    EXPECT_EQ(display_->ResultCode, opos::OPOS_E_ILLEGAL);
  }
  EXPECT_EQ(display_->ResultCodeExtended, 4242);

  // Indexes that are not read leave the caller's value as it was.
  for (int32_t index : {2, 5, 10, 5022, 5025, 5513, 1000004 + 1}) {
    int32_t value = 77;
    display_->GetPropertyNumber(index, &value);
    EXPECT_EQ(value, 77) << index;
  }
  BSTR untouched = reinterpret_cast<BSTR>(0x1234);
  display_->GetPropertyString(1000005, &untouched);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1234));

  // MapCharacterSet can be set but not read.
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_MapCharacterSet, 1), opos::OPOS_SUCCESS);
  EXPECT_TRUE(display_->MapCharacterSet);
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_MapCharacterSet, 0), opos::OPOS_SUCCESS);
  EXPECT_FALSE(display_->MapCharacterSet);
}

TEST_F(OpenServiceTest, ColumnsAboveTwentyAreNarrowedInTheWindowWhenRead) {
  WriteKey("KR605", {{"", "POLEDRV.POSLDisplay.1"}, {"DeviceRows", "4"}, {"DeviceColumns", "32"}});
  ASSERT_EQ(Open(u"KR605"), opos::OPOS_SUCCESS);
  display_->windows[1].InUse = true;
  display_->windows[1].Columns = 40;
  ASSERT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_CurrentWindow, 1), opos::OPOS_SUCCESS);
  EXPECT_EQ(Number(opos::PIDXDisp_Columns), 20);
  EXPECT_EQ(display_->windows[1].Columns, 20);
  EXPECT_EQ(Number(opos::PIDXDisp_DeviceColumns), 32);
}

TEST_F(OpenServiceTest, CurrentWindowLoadsTheCopiesAndRefusesMissingRecords) {
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  auto& w3 = display_->windows[3];
  w3.Rows = 1;
  w3.Columns = 30;
  w3.CursorRow = 0;
  w3.CursorColumn = 7;
  w3.MarqueeType = 5;
  w3.MarqueeUnitWait = 400;
  ASSERT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_CurrentWindow, 3), opos::OPOS_SUCCESS);
  EXPECT_EQ(display_->Columns, 30);
  EXPECT_EQ(display_->CursorColumn, 7);
  EXPECT_EQ(display_->MarqueeType, 5);
  EXPECT_EQ(display_->MarqueeUnitWait, 400);
  for (int32_t bad : {5, -1, 100}) {
    EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_CurrentWindow, bad), opos::OPOS_E_ILLEGAL);
    EXPECT_EQ(Number(opos::PIDXDisp_CurrentWindow), 3);
  }
}

TEST_F(OpenServiceTest, EnablingAndScreenModesNeedAClaim) {
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1), opos::OPOS_E_NOTCLAIMED);
  EXPECT_EQ(Number(opos::PIDX_DeviceEnabled), 0);
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_ScreenMode, 1), opos::OPOS_E_NOTCLAIMED);
  display_->Claimed = true;  // as a claim leaves it, without a port
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_ScreenMode, 1), opos::OPOS_E_DISABLED);
  display_->Claimed = false;
}

TEST_F(OpenServiceTest, MarqueeTypeThatCannotMoveIsRefused) {
  WriteKey("KR412", {{"", "POLEDRV.POSLDisplay.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  // Window 0 is exactly as large as its viewport in both directions.
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 3), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Number(opos::PIDX_ResultCodeExtended), opos::EXT_MARQUEE_NO_ROOM_HORIZONTAL);
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 2), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Number(opos::PIDX_ResultCodeExtended), opos::EXT_MARQUEE_NO_ROOM_VERTICAL);
  EXPECT_EQ(Number(opos::PIDXDisp_MarqueeType), 0);
  EXPECT_EQ(display_->SetPropertyNumber(opos::PIDXDisp_MarqueeType, 5), opos::OPOS_SUCCESS);
  EXPECT_EQ(Number(opos::PIDXDisp_MarqueeType), 5);
}

}  // namespace
