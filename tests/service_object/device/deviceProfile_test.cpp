// The rules that read the model tables: firmware ranges, the lookups and
// their rows for what is not listed, the variants, the model a device opens
// as and its discovery mode.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "device/deviceProfile.h"

using namespace poledrv;

namespace {

TEST(FirmwareTest, ARangeHoldsBothEndsAndNothingOutside) {
  const Firmware twoRanges = Firmware::Between(223001, 233999).Or(Firmware::Below(212000));
  const struct {
    const char* range;
    Firmware firmware;
    int32_t version;
    bool contains;
  } cases[] = {
      {"none", Firmware{}, 0, false},
      {"none", Firmware{}, INT32_MIN, false},
      {"none", Firmware{}, INT32_MAX, false},
      {"all", Firmware::All(), INT32_MIN, true},
      {"all", Firmware::All(), INT32_MAX, true},
      {"below 13000", Firmware::Below(13000), 12999, true},
      {"below 13000", Firmware::Below(13000), 13000, false},
      {"at most 13000", Firmware::AtMost(13000), 13000, true},
      {"at most 13000", Firmware::AtMost(13000), 13001, false},
      {"from 13000", Firmware::From(13000), 13000, true},
      {"from 13000", Firmware::From(13000), 12999, false},
      {"above 227000", Firmware::Above(227000), 227000, false},
      {"above 227000", Firmware::Above(227000), 227001, true},
      {"exactly 102", Firmware::Exactly(102), 101, false},
      {"exactly 102", Firmware::Exactly(102), 102, true},
      {"exactly 102", Firmware::Exactly(102), 103, false},
      {"two ranges", twoRanges, 211999, true},
      {"two ranges", twoRanges, 212000, false},
      {"two ranges", twoRanges, 223000, false},
      {"two ranges", twoRanges, 223001, true},
      {"two ranges", twoRanges, 233999, true},
      {"two ranges", twoRanges, 234000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.firmware.Contains(c.version), c.contains) << c.range << ", version " << c.version;
  }
}

TEST(DeviceProfileTest, WhatNoRowListsGetsARowWithoutSpecialCases) {
  EXPECT_EQ(std::u16string(ProfileFor(u"KR517").model), u"KR517");
  EXPECT_EQ(ProfileFor(u"KR517").commandFamily, 1);
  // Model names are compared with their case.
  const ModelProfile& other = ProfileFor(u"no such model");
  EXPECT_EQ(&ProfileFor(u"kr517"), &other);
  EXPECT_EQ(other.model, nullptr);
  EXPECT_EQ(other.commandFamily, 0);
  EXPECT_FALSE(other.dbcsCells);

  EXPECT_EQ(std::u16string(UsbIdRowFor(u"1f3c_0a13").model), u"KR517");
  EXPECT_EQ(UsbIdRowFor(u"ffff_ffff").model, nullptr);
  EXPECT_EQ(UsbIdRowFor(u"").model, nullptr);

  EXPECT_FALSE(DeviceNameRowFor(u"KR472").identifies);
  const DeviceNameRow& plain = DeviceNameRowFor(u"KR412");
  EXPECT_EQ(plain.deviceName, nullptr);
  EXPECT_TRUE(plain.identifies);
  EXPECT_TRUE(plain.asksCodePageList);
}

TEST(DeviceProfileTest, AModelsUsbIdsInSearchOrder) {
  EXPECT_EQ(UsbIdsOf(u"KR412"), u"1f3c_0a11, 1f3c_0a12");
  // The bridge chip's id comes before the display's own.
  EXPECT_EQ(UsbIdsOf(u"Normal"), u"067b_2303, 1f3c_0a17");
  EXPECT_EQ(UsbIdsOf(u"KN640"), u"");
}

TEST(DeviceProfileTest, AVariantDependsOnTheCodePageAndTheFirmware) {
  const struct {
    const char16_t* usbId;
    int32_t characterSet;
    int32_t firmware;
    uint8_t variant;
  } cases[] = {
      {u"1f3c_0a11", 9320, 13000, 0x08}, {u"1f3c_0a11", 9320, 12999, 0x07},
      {u"1f3c_0a11", 1258, 13000, 0x10}, {u"1f3c_0a11", 1258, 12999, 0},
      {u"1f3c_0a11", 437, 13000, 0},     {u"1f3c_0a16", 9320, 12999, 0x16},
      {u"1f3c_0a14", 9320, 12999, 0},    {u"ffff_ffff", 9320, 13000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.characterSet << ", firmware " << c.firmware);
    EXPECT_EQ(VariantFor(UsbIdRowFor(c.usbId), c.characterSet, c.firmware), c.variant)
        << testing::PrintToString(std::u16string(c.usbId));
  }
}

TEST(DeviceProfileTest, TheFirstRowThatNamesTheDeviceOrItsUsbIdSettlesTheModel) {
  const struct {
    const char16_t* deviceName;
    const char16_t* vidPid;
    const char16_t* registryModel;
    const char16_t* settled;
  } cases[] = {
      {u"KR413", u"", u"KR517", u"KR412"},           // a device name of a row
      {u"Till 1", u"1f3c_0a16", u"KR412", u"KRM517"},  // a USB id of a row
      {u"Till 1", u"067b_2303", u"KT708", u"KT708"},   // the bridge chip names no model
      {u"Till 1", u"", u"XY99", u"XY99"},              // nothing matches: the key's model stays
      {u"KR605", u"1f3c_0a13", u"", u"KR517"},       // rows in order: KR517's comes first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettleModel(c.deviceName, c.vidPid, c.registryModel), c.settled)
        << testing::PrintToString(std::u16string(c.deviceName)) << " "
        << testing::PrintToString(std::u16string(c.vidPid));
  }
}

TEST(DeviceProfileTest, TheOemEditionSearchesThePortByUsbId) {
  EXPECT_EQ(DiscoveryModeFor(kOemProgId, u"Till 1"), 1);
  EXPECT_EQ(DiscoveryModeFor(u"POLEDRV.POSLDisplay.1", u"ZT POS Pole Display"), 1);
  EXPECT_EQ(DiscoveryModeFor(u"POLEDRV.POSLDisplay.1", u"ZTKRM517Display"), 1);
  EXPECT_EQ(DiscoveryModeFor(u"POLEDRV.POSLDisplay.1", u"zt pos pole display"), 0);
  EXPECT_EQ(DiscoveryModeFor(u"POLEDRV.POSLDisplay.1", u"KR412"), 0);
}

}  // namespace
