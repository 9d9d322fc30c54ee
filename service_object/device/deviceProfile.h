// What the driver knows of each display model, in tables: the model
// profiles (size, timing, command family, and every special case of a model
// or of its firmware as a flag or a firmware limit), the USB ids with what
// the hardware behind an id does beyond its model, the device names that
// change how a claim goes, and the rules that settle the model and the
// discovery mode when a device is opened.
//
// A new model is one row of kProfiles (device/deviceProfile.cpp) and its
// USB ids in kUsbIdTable; no code elsewhere compares model names.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace poledrv {

// The firmware versions a special case holds for: up to two ranges, each
// with both ends included; none by default. Versions are the numbers the
// identification answer gives, which a garbled answer can make any int32.
class Firmware {
 public:
  constexpr Firmware() = default;
  static constexpr Firmware All() { return Between(INT32_MIN, INT32_MAX); }
  static constexpr Firmware Below(int32_t v) { return Between(INT32_MIN, v - 1); }
  static constexpr Firmware AtMost(int32_t v) { return Between(INT32_MIN, v); }
  static constexpr Firmware From(int32_t v) { return Between(v, INT32_MAX); }
  static constexpr Firmware Above(int32_t v) { return Between(v + 1, INT32_MAX); }
  static constexpr Firmware Exactly(int32_t v) { return Between(v, v); }
  static constexpr Firmware Between(int32_t first, int32_t last) {
    Firmware f;
    f.first_[0] = first;
    f.last_[0] = last;
    return f;
  }
  // These versions and those of `other` (a single range).
  constexpr Firmware Or(Firmware other) const {
    Firmware f = *this;
    f.first_[1] = other.first_[0];
    f.last_[1] = other.last_[0];
    return f;
  }
  constexpr bool Contains(int32_t version) const {
    return (version >= first_[0] && version <= last_[0]) || (version >= first_[1] && version <= last_[1]);
  }

 private:
  // An empty range has its first above its last.
  std::array<int32_t, 2> first_{1, 1};
  std::array<int32_t, 2> last_{0, 0};
};

// A profile value that stays as the device key gave it.
constexpr int32_t kFromRegistry = -1;

// How the identification answer spells the firmware version (see
// FirmwareVersionFromReply in link/displayExchange.h).
enum class VersionFormat {
  Digits,          // every byte a digit
  HeaderThenText,  // four header bytes, then text up to a NUL
  AfterSeparator,  // text after the first 0x1F
};

// The built-in code-page tables of the USB models (link/codePageTables.cpp).
enum class BuiltInTable { None, A, B, C, D, E };
// Which built-in table a model's firmware has: `older` on the versions in
// olderFirmware, `newer` on the others.
struct BuiltInTables {
  BuiltInTable older = BuiltInTable::None;
  Firmware olderFirmware{};
  BuiltInTable newer = BuiltInTable::None;
};

// How a model scrolls one line itself (the hardware marquee).
enum class HardwareMarquee {
  None,
  // Start commands per line and direction, the text, then CR (or, on the
  // Unicode marquee, one start command and a UTF-16 text); stopped per line.
  LineCommands,
  // A leftward start command for each of three lines, the rightward ones of
  // LineCommands; stopped only by clearing the display.
  LeftScrollCommand,
};

struct ModelProfile {
  const char16_t* model = nullptr;  // null for "any other model"
  // Device names that open as this model whatever the device key says.
  std::array<const char16_t*, 5> deviceNames{};

  // ---- Opening ----
  int32_t deviceRows = kFromRegistry;
  int32_t deviceColumns = kFromRegistry;
  // The registry's size stands; deviceRows and deviceColumns only fill in
  // what it left at 0.
  bool sizeFillsOnlyZero = false;
  int32_t maximumX = kFromRegistry;
  int32_t maximumY = kFromRegistry;
  int32_t minimumMarqueePeriod = 100;
  int32_t minimumBlinkPeriod = 300;
  int16_t commandFamily = 0;
  bool dbcsCells = false;
  int32_t firmwareVersionPreset = 0;         // 0 = none
  const char16_t* screenModeList = nullptr;  // null = left as it was

  // ---- Claiming ----
  VersionFormat versionFormat = VersionFormat::Digits;
  // The version is read from the bytes counted when the answer settled only.
  bool versionFromSettledBytes = false;
  BuiltInTables builtInTables{};
  // Found by USB id: the firmware that must answer the probe before its
  // built-in tables are taken.
  Firmware probeBeforeBuiltInTables{};
  // The code-page list comes whole, without an acknowledgement per entry.
  bool listsCodePagesAtOnce = false;
  // Reports its table in force (asked when the port came from the device key).
  bool reportsTableInForce = false;
  bool listsScreenModes = false;
  bool reportsModeStatus = false;
  // The firmware that does not drive DSR and CTS: a present port is online.
  Firmware linesUndriven{};

  // ---- Text ----
  // The firmware that takes text as UTF-16 frames.
  Firmware unicodeFrames{};
  // The firmware that takes Vietnamese and Hebrew letters as bytes of its
  // own tables, and Romanian comma letters as their cedilla twins.
  Firmware mapsToOwnTables{};
  // Right-to-left text on these versions: the rows go out from their right
  // end; the text is reordered before conversion; Arabic letters are joined.
  Firmware mirrorsRightToLeftRows{};
  Firmware reordersRightToLeft{};
  Firmware shapesArabic{};

  // ---- Character tables ----
  // Leaving code page 932 ends double-byte mode first.
  Firmware leavesDoubleByteFor932{};
  // Code page 932 is chosen by the older firmware's marker index (every
  // model but those that say otherwise).
  Firmware selects932ByMarker = Firmware::Below(233000);
  // The katakana table is chosen by its fixed index, not the table's list.
  Firmware selectsKatakanaByIndex{};

  // ---- Hardware marquee ----
  HardwareMarquee hardwareMarquee = HardwareMarquee::None;
  Firmware hardwareMarqueeFirmware{};
  // Only right-to-left text (code pages 1255 and 1256) scrolls on the display.
  bool hardwareMarqueeRightToLeftOnly = false;
  // The firmware whose hardware marquee takes Unicode text (when the text
  // is Unicode).
  Firmware unicodeMarquee{};
};

// The profile row of a model; the last row stands for every model not listed.
const ModelProfile& ProfileFor(std::u16string_view model);
// The rows of the listed models, in the order SettleModel tries them.
std::span<const ModelProfile> ListedProfiles();

// A character-table variant a USB display needs for a code page.
struct VariantRule {
  int32_t characterSet = 0;
  Firmware firmware{};
  uint8_t variant = 0;
};

struct UsbIdRow {
  const char16_t* model = nullptr;
  const char16_t* usbId = nullptr;
  // What the hardware behind this id does beyond its model.
  Firmware mirrorsRightToLeftRows{};
  Firmware reordersRightToLeft{};
  // Ends double-byte mode before a single-byte table is chosen.
  bool singleByteModeBeforeTable = false;
  // Chooses code page 932 by its index on every version.
  bool selects932ByIndex = false;
  // Leaving a table chosen by an index above FB resets the display.
  Firmware resetsAfterHighIndex{};
  // Double-byte tables are chosen by double-byte mode and the katakana variant.
  Firmware doubleByteMode{};
  // The katakana table needs the katakana variant after it.
  Firmware katakanaVariantAfterTable{};
  std::array<VariantRule, 3> variants{};
};

// Searched in this order when the port is found by USB id.
inline constexpr UsbIdRow kUsbIdTable[] = {
    {.model = u"Normal", .usbId = u"067b_2303"},
    {.model = u"KR412",
     .usbId = u"1f3c_0a11",
     .singleByteModeBeforeTable = true,
     .variants = {{{9320, Firmware::From(13000), 0x08}, {9320, Firmware::Below(13000), 0x07},
                   {1258, Firmware::From(13000), 0x10}}}},
    {.model = u"KR412",
     .usbId = u"1f3c_0a12",
     .singleByteModeBeforeTable = true,
     .variants = {{{9320, Firmware::From(13000), 0x08}, {9320, Firmware::Below(13000), 0x07},
                   {1258, Firmware::From(13000), 0x10}}}},
    {.model = u"KR517",
     .usbId = u"1f3c_0a13",
     .mirrorsRightToLeftRows = Firmware::Between(223001, 233999).Or(Firmware::Below(212000)),
     .reordersRightToLeft = Firmware::Between(225000, 232999).Or(Firmware::AtMost(210000)),
     .resetsAfterHighIndex = Firmware::Below(232000),
     .doubleByteMode = Firmware::Below(236000),
     .katakanaVariantAfterTable = Firmware::AtMost(236000),
     .variants = {{{1256, Firmware::Below(236000), 0x25}, {1258, Firmware::Below(236000), 0x24},
                   {9320, Firmware::Below(236000), 0x16}}}},
    {.model = u"KR517",
     .usbId = u"1f3c_0a14",
     .reordersRightToLeft = Firmware::Between(225000, 232999).Or(Firmware::AtMost(210000)),
     .resetsAfterHighIndex = Firmware::Below(232000),
     .doubleByteMode = Firmware::Below(236000),
     .katakanaVariantAfterTable = Firmware::AtMost(236000)},
    {.model = u"KRM412",
     .usbId = u"1f3c_0a15",
     .variants = {{{9320, Firmware::From(13000), 0x08}, {9320, Firmware::Below(13000), 0x07},
                   {1258, Firmware::From(13000), 0x10}}}},
    {.model = u"KRM517",
     .usbId = u"1f3c_0a16",
     .mirrorsRightToLeftRows = Firmware::Below(128000),
     .selects932ByIndex = true,
     .variants = {{{9320, Firmware::From(13000), 0x08}, {9320, Firmware::Below(13000), 0x16},
                   {1258, Firmware::From(13000), 0x10}}}},
    {.model = u"Normal", .usbId = u"1f3c_0a17"},
};

// The row of a USB id; a row without special cases for any other text.
const UsbIdRow& UsbIdRowFor(std::u16string_view usbId);
// The USB ids of a model, joined with ", "; empty for a model without any.
std::u16string UsbIdsOf(std::u16string_view model);
// The variant the row gives a code page on a firmware version; 0 for none.
uint8_t VariantFor(const UsbIdRow& row, int32_t characterSet, int32_t firmwareVersion);

// Device names whose claim goes its own way, whatever model they open as.
struct DeviceNameRow {
  const char16_t* deviceName = nullptr;
  bool identifies = true;  // asks for the firmware version
  // Asks for the code-page list when the display answered quickly; else the
  // device key's lists are used.
  bool asksCodePageList = true;
  // Is probed before the device key's lists are used.
  bool probesForDeviceKeyLists = true;
  // Chooses the table again after double-byte mode.
  bool selectsTableInDoubleByteMode = false;
};
const DeviceNameRow& DeviceNameRowFor(std::u16string_view deviceName);

// The model a device opens as: the first profile row that lists the device
// name, or one of whose USB ids is vidPid, wins; without one the device
// key's "DeviceModel" stays.
std::u16string SettleModel(std::u16string_view deviceName, std::u16string_view vidPid,
                           std::u16string_view registryModel);

// Besides this server's own ProgID, a device key may name the one the OEM
// edition registers for the same class.
inline constexpr std::u16string_view kOemProgId = u"ZT.POSLDisplay.1";

// Discovery mode 1 (port searched by USB id) for the OEM edition: its ProgID or
// one of its device names; 0 (port from the device key) otherwise.
int16_t DiscoveryModeFor(std::u16string_view registeredProgId, std::u16string_view deviceName);

}  // namespace poledrv
