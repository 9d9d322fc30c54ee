// The profile tables and the rules that read them.
#include "device/deviceProfile.h"

#include <initializer_list>

namespace poledrv {

namespace {

constexpr int32_t R = kFromRegistry;
using F = Firmware;

// In the order SettleModel tries them (a device name and a USB id that name
// different models give the earlier row).
const ModelProfile kProfiles[] = {
    {.model = u"KR412",
     .deviceNames = {u"KR412", u"KR413", u"KR414", u"KR472", u"KR418"},
     .deviceRows = 2, .deviceColumns = 20,
     .screenModeList = u"2x20",
     .builtInTables = {BuiltInTable::C, F::Below(13000), BuiltInTable::D},
     .probeBeforeBuiltInTables = F::Below(13000),
     .mirrorsRightToLeftRows = F::All(),
     .reordersRightToLeft = F::All()},
    {.model = u"KRM412",
     .deviceNames = {u"KRM412"},
     .deviceRows = 2, .deviceColumns = 20,
     .minimumMarqueePeriod = 600, .minimumBlinkPeriod = 600,
     .screenModeList = u"2x20",
     .builtInTables = {BuiltInTable::C, F::Below(13000), BuiltInTable::D},
     .probeBeforeBuiltInTables = F::Below(13000),
     .mirrorsRightToLeftRows = F::All(),
     .reordersRightToLeft = F::All()},
    {.model = u"KR517",
     .deviceNames = {u"KR517"},
     .deviceRows = 2, .deviceColumns = 20, .maximumX = 320, .maximumY = 32,
     .commandFamily = 1,
     .screenModeList = u"2x20",
     .builtInTables = {BuiltInTable::A, F::Below(227000), BuiltInTable::E},
     .reportsTableInForce = true,
     .unicodeFrames = F::Above(227000),
     .mapsToOwnTables = F::Between(233000, 235999),
     .shapesArabic = F::Between(206001, 299999),
     .leavesDoubleByteFor932 = F::Below(250000),
     .selectsKatakanaByIndex = F::Below(23600),
     .hardwareMarquee = HardwareMarquee::LineCommands,
     .hardwareMarqueeFirmware = F::From(300000),
     .hardwareMarqueeRightToLeftOnly = true,
     .unicodeMarquee = F::Above(300000)},
    {.model = u"KRM517",
     .deviceNames = {u"KRM517"},
     .deviceRows = 2, .deviceColumns = 20, .maximumX = 320, .maximumY = 32,
     .minimumMarqueePeriod = 600, .minimumBlinkPeriod = 600,
     .commandFamily = 2,
     .screenModeList = u"2x20",
     .versionFormat = VersionFormat::HeaderThenText,
     .builtInTables = {BuiltInTable::B, F::Below(128000), BuiltInTable::E},
     .unicodeFrames = F::Above(150000),
     .shapesArabic = F::Below(156000),
     .selectsKatakanaByIndex = F::From(12800)},
    {.model = u"KR605",
     .deviceNames = {u"KR605"},
     .commandFamily = 2, .dbcsCells = true, .firmwareVersionPreset = 150,
     .screenModeList = u"3x32,4x32,2x20",
     .listsCodePagesAtOnce = true,
     .listsScreenModes = true,
     .reportsModeStatus = true,
     .linesUndriven = F::Exactly(102),
     .selects932ByMarker = F{},
     .hardwareMarquee = HardwareMarquee::LeftScrollCommand,
     .hardwareMarqueeFirmware = F::From(183000)},
    {.model = u"KT708",
     .deviceRows = 3, .deviceColumns = 32, .sizeFillsOnlyZero = true,
     .maximumX = 480, .maximumY = 120,
     .minimumMarqueePeriod = 300, .minimumBlinkPeriod = 300,
     .commandFamily = 2, .dbcsCells = true,
     .screenModeList = u"3x32,4x32,2x20",
     .versionFormat = VersionFormat::AfterSeparator,
     .versionFromSettledBytes = true},
    {.model = u"KN640",
     .deviceNames = {u"KN640"},
     .commandFamily = 2, .dbcsCells = true, .firmwareVersionPreset = 150,
     .screenModeList = u"3x32,4x32,2x20",
     .versionFormat = VersionFormat::HeaderThenText,
     .listsScreenModes = true},
    {},
};

const DeviceNameRow kDeviceNames[] = {
    // Takes neither the identification nor the code-page list query.
    {.deviceName = u"KR472", .identifies = false, .asksCodePageList = false},
    // Its code pages are the device key's, without a probe.
    {.deviceName = u"KT708", .asksCodePageList = false, .probesForDeviceKeyLists = false},
    {.deviceName = u"KR605", .selectsTableInDoubleByteMode = true},
};

bool OneOf(std::u16string_view s, std::initializer_list<std::u16string_view> names) {
  for (auto n : names)
    if (s == n) return true;
  return false;
}

bool NamesModel(const ModelProfile& p, std::u16string_view deviceName, std::u16string_view vidPid) {
  for (const char16_t* name : p.deviceNames)
    if (name && deviceName == name) return true;
  for (const UsbIdRow& row : kUsbIdTable)
    if (vidPid == row.usbId && std::u16string_view(p.model) == row.model) return true;
  return false;
}

}  // namespace

const ModelProfile& ProfileFor(std::u16string_view model) {
  for (const auto& p : kProfiles)
    if (p.model && model == p.model) return p;
  return kProfiles[std::size(kProfiles) - 1];
}

std::span<const ModelProfile> ListedProfiles() { return {kProfiles, std::size(kProfiles) - 1}; }

const UsbIdRow& UsbIdRowFor(std::u16string_view usbId) {
  static constexpr UsbIdRow kOther{};
  for (const UsbIdRow& row : kUsbIdTable)
    if (usbId == row.usbId) return row;
  return kOther;
}

std::u16string UsbIdsOf(std::u16string_view model) {
  std::u16string ids;
  for (const UsbIdRow& row : kUsbIdTable) {
    if (model != row.model) continue;
    if (!ids.empty()) ids += u", ";
    ids += row.usbId;
  }
  return ids;
}

uint8_t VariantFor(const UsbIdRow& row, int32_t characterSet, int32_t firmwareVersion) {
  uint8_t variant = 0;
  for (const VariantRule& rule : row.variants)
    if (rule.characterSet == characterSet && rule.firmware.Contains(firmwareVersion)) variant = rule.variant;
  return variant;
}

const DeviceNameRow& DeviceNameRowFor(std::u16string_view deviceName) {
  static constexpr DeviceNameRow kOther{};
  for (const DeviceNameRow& row : kDeviceNames)
    if (deviceName == row.deviceName) return row;
  return kOther;
}

std::u16string SettleModel(std::u16string_view deviceName, std::u16string_view vidPid,
                           std::u16string_view registryModel) {
  for (const ModelProfile& p : kProfiles)
    if (p.model && NamesModel(p, deviceName, vidPid)) return p.model;
  return std::u16string(registryModel);
}

int16_t DiscoveryModeFor(std::u16string_view registeredProgId, std::u16string_view deviceName) {
  if (registeredProgId == kOemProgId) return 1;
  if (OneOf(deviceName, {u"ZT POS Pole Display", u"ZT POS POLE DISPLAY", u"ZARAREVAzadIdudizi",
                         u"ZARAREVAZADIDUDIZI", u"ZTKRM517Display", u"ZTKRM412Display"}))
    return 1;
  return 0;
}

}  // namespace poledrv
