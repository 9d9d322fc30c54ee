// What the device key and the model name decide about a display: the fixed
// USB id table, the model profiles, and the rules that settle the model and
// the discovery mode when a device is opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace poledrv {

struct UsbIdRow {
  const char16_t* model;
  const char16_t* usbId;
};
// Searched in this order when the port is found by USB id.
constexpr UsbIdRow kUsbIdTable[] = {
    {u"Normal", u"067b_2303"}, {u"KR412", u"1f3c_0a11"}, {u"KR412", u"1f3c_0a12"},
    {u"KR517", u"1f3c_0a13"},  {u"KR517", u"1f3c_0a14"}, {u"KRM412", u"1f3c_0a15"},
    {u"KRM517", u"1f3c_0a16"}, {u"Normal", u"1f3c_0a17"},
};

// A profile value that stays as the device key gave it.
constexpr int32_t kFromRegistry = -1;

struct ModelProfile {
  const char16_t* model;  // null for "any other model"
  int32_t deviceRows;
  int32_t deviceColumns;
  int32_t maximumX;
  int32_t maximumY;
  int32_t minimumMarqueePeriod;
  int32_t minimumBlinkPeriod;
  int16_t commandFamily;
  bool dbcsCells;
  int32_t firmwareVersionPreset;  // 0 = none
  const char16_t* screenModeList;  // null = left as it was
};

// The profile row of a model; the last row stands for every model not listed.
const ModelProfile& ProfileFor(std::u16string_view model);

// The model a device opens as: the first rule matching the device name or the
// USB id wins; without a match the device key's "DeviceModel" stays.
std::u16string SettleModel(std::u16string_view deviceName, std::u16string_view vidPid,
                           std::u16string_view registryModel);

// Besides this server's own ProgID, a device key may name the one the OEM
// edition registers for the same class.
inline constexpr std::u16string_view kOemProgId = u"ZT.POSLDisplay.1";

// Discovery mode 1 (port searched by USB id) for the OEM edition: its ProgID or
// one of its device names; 0 (port from the device key) otherwise.
int16_t DiscoveryModeFor(std::u16string_view registeredProgId, std::u16string_view deviceName);

}  // namespace poledrv
