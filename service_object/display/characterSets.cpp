// Choosing the display's character table: setting CharacterSet with its
// command sequence, the converters the conversion keeps open, and the
// display's own tables that text is mapped onto.
#include "display/characterSets.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "link/codePageTables.h"
#include "sys/codepage.h"

using host::RankedGuard;

namespace poledrv {

size_t CodePageConverters::Convert(int32_t cp, std::u16string_view character, uint8_t* out,
                                   size_t capacity) {
  if (cp <= 0) return 0;
  const auto codePage = static_cast<unsigned>(cp);
  for (Slot& slot : slots_) {
    if (slot.converter.CodePage() == codePage) return ConvertIn(slot, character, out, capacity);
  }
  // A code page nobody knows keeps its (closed) slot too, so that it is not
  // looked for again with every character.
  Slot& slot = slots_[next_];
  next_ = (next_ + 1) % kSlots;
  slot.converter = host::CodePageConverter(codePage);
  slot.remembered.fill(Remembered{});
  return ConvertIn(slot, character, out, capacity);
}

size_t CodePageConverters::ConvertIn(Slot& slot, std::u16string_view character, uint8_t* out,
                                     size_t capacity) {
  if (character.size() != 1) return slot.converter.Convert(character, out, capacity);
  const char16_t unit = character[0];
  Remembered& r = slot.remembered[unit % kRemembered];
  if (!r.known || r.unit != unit) {
    Remembered fresh{unit, true, 0, {}};
    const size_t n = slot.converter.Convert(character, fresh.bytes.data(), fresh.bytes.size());
    // A failure, or a result longer than is kept, is converted each time
    // with the caller's room.
    if (n == 0) return slot.converter.Convert(character, out, capacity);
    fresh.count = static_cast<uint8_t>(n);
    r = fresh;
  }
  // As the converter does, a result that does not fit gives nothing.
  if (r.count > capacity) return 0;
  std::copy_n(r.bytes.begin(), r.count, out);
  return r.count;
}

namespace {

struct KatakanaEntry {
  uint16_t code;
  uint8_t byte;
};
// Sorted by code.
constexpr KatakanaEntry kKatakana[] = {
    {0x8173, 0xEC}, {0x8174, 0xED}, {0x817D, 0x9D}, {0x817E, 0x9B}, {0x8180, 0x9C}, {0x8185, 0x9E},
    {0x8186, 0x9F}, {0x818E, 0xFF}, {0x819B, 0xE3}, {0x819C, 0xE4}, {0x819E, 0xE5}, {0x819F, 0xE6},
    {0x81A0, 0xE0}, {0x81A1, 0xE1}, {0x81A3, 0xEA}, {0x81A5, 0xEB}, {0x81A7, 0xFE}, {0x81A8, 0x97},
    {0x81A9, 0x98}, {0x81AA, 0x99}, {0x81AB, 0x9A}, {0x81E1, 0xEC}, {0x897E, 0xF8}, {0x89CE, 0xF2},
    {0x8BE0, 0xF5}, {0x8C8E, 0xF1}, {0x8FAC, 0xFD}, {0x906C, 0xFA}, {0x9085, 0xF3}, {0x91E5, 0xFB},
    {0x9286, 0xFC}, {0x9379, 0xF6}, {0x93FA, 0xF0}, {0x944E, 0xF7}, {0x95AA, 0xF9}, {0x96D8, 0xF4}};

// The Vietnamese table from 80 on, and the bytes below 80 that do not hold
// themselves.
constexpr char16_t kVietnameseHigh[128] = {
    0x1EA0, 0x1EAE, 0x1EB0, 0x1EB6, 0x1EA4, 0x1EA6, 0x1EA8, 0x1EAC, 0x1EBC, 0x1EB8, 0x1EBE, 0x1EC0, 0x1EC2, 0x1EC4, 0x1EC6, 0x1ED0,
    0x1ED2, 0x1ED4, 0x1ED6, 0x1ED8, 0x1EE2, 0x1EDA, 0x1EDC, 0x1EDE, 0x1ECA, 0x1ECE, 0x1ECC, 0x1EC8, 0x1EE6, 0x0168, 0x1EE4, 0x1EF2,
    0x00D5, 0x1EAF, 0x1EB1, 0x1EB7, 0x1EA5, 0x1EA7, 0x1EA9, 0x1EAD, 0x1EBD, 0x1EB9, 0x1EBF, 0x1EC1, 0x1EC3, 0x1EC5, 0x1EC7, 0x1ED1,
    0x1ED3, 0x1ED5, 0x1ED7, 0x1EE0, 0x01A0, 0x1ED9, 0x1EDD, 0x1EDF, 0x1ECB, 0x1EF0, 0x1EE8, 0x1EEA, 0x1EEC, 0x01A1, 0x1EDB, 0x01AF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x1EA2, 0x0102, 0x1EB3, 0x1EB5, 0x00C8, 0x00C9, 0x00CA, 0x1EBA, 0x00CC, 0x00CD, 0x0128, 0x1EF3,
    0x0110, 0x1EE9, 0x00D2, 0x00D3, 0x00D4, 0x1EA1, 0x1EF7, 0x1EEB, 0x1EED, 0x00D9, 0x00DA, 0x1EF9, 0x1EF5, 0x00DD, 0x1EE1, 0x01B0,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x1EA3, 0x0103, 0x1EEF, 0x1EAB, 0x00E8, 0x00E9, 0x00EA, 0x1EBB, 0x00EC, 0x00ED, 0x0129, 0x1EC9,
    0x0111, 0x1EF1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x1ECF, 0x1ECD, 0x1EE5, 0x00F9, 0x00FA, 0x0169, 0x1EE7, 0x00FD, 0x1EE3, 0x1EEE};
constexpr std::pair<uint8_t, char16_t> kVietnameseLow[] = {{0x02, 0x1EB2}, {0x05, 0x1EB4}, {0x06, 0x1EAA},
                                                           {0x14, 0x1EF6}, {0x19, 0x1EF8}, {0x1E, 0x1EF4}};

// The bytes of the Hebrew table that hold presentation forms in place of
// what code page 1255 puts there.
constexpr std::pair<uint8_t, char16_t> kHebrewForms[] = {
    {0x81, 0xFB2A}, {0x88, 0xFB2B}, {0x8A, 0xFB2C}, {0x8C, 0xFB2D}, {0x8D, 0xFB2E}, {0x8E, 0xFB2F},
    {0x8F, 0xFB30}, {0x90, 0xFB31}, {0x95, 0xFB32}, {0x96, 0xFB33}, {0x97, 0xFB34}, {0x9A, 0xFB35},
    {0x9C, 0xFB36}, {0x9D, 0xFB38}, {0x9E, 0xFB39}, {0x9F, 0xFB3A}, {0xA0, 0xFB3B}, {0xAD, 0xFB3C},
    {0xAF, 0xFB3E}, {0xB0, 0xFB40}, {0xCA, 0xFB41}, {0xD9, 0xFB43}, {0xDA, 0xFB44}, {0xDB, 0xFB46},
    {0xDC, 0xFB47}, {0xDD, 0xFB48}, {0xDE, 0xFB49}, {0xDF, 0xFB4A}, {0xFB, 0xFB4B}, {0xFC, 0xFB4C},
    {0xFD, 0xFB4D}, {0xFE, 0xFB4E}, {0xFF, 0xFB4F}};

// A table read backwards: character -> byte, sorted for lookup, built once.
class ReverseTable {
 public:
  // Later bytes win over earlier ones that hold the same character.
  void Add(uint8_t byte, char16_t c) {
    if (c != 0) entries_[size_++] = {c, byte};
  }
  void Seal() {
    std::stable_sort(entries_.begin(), entries_.begin() + static_cast<long>(size_),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::optional<uint8_t> Find(char16_t c) const {
    const auto end = entries_.begin() + static_cast<long>(size_);
    auto it = std::upper_bound(entries_.begin(), end, c, [](char16_t v, const auto& e) { return v < e.first; });
    if (it == entries_.begin() || (it - 1)->first != c) return std::nullopt;
    return (it - 1)->second;
  }

 private:
  std::array<std::pair<char16_t, uint8_t>, 256> entries_{};
  size_t size_ = 0;
};

const ReverseTable& Vietnamese() {
  static const ReverseTable table = [] {
    ReverseTable t;
    std::array<char16_t, 256> bytes{};
    for (int b = 0; b < 0x80; ++b) bytes[static_cast<size_t>(b)] = static_cast<char16_t>(b);
    for (const auto& [b, c] : kVietnameseLow) bytes[b] = c;
    for (int b = 0; b < 0x80; ++b) bytes[static_cast<size_t>(0x80 + b)] = kVietnameseHigh[b];
    // U+0000 has byte 00 but is never text to map.
    for (size_t b = 0; b < bytes.size(); ++b) t.Add(static_cast<uint8_t>(b), bytes[b]);
    t.Seal();
    return t;
  }();
  return table;
}

const ReverseTable& Hebrew() {
  static const ReverseTable table = [] {
    ReverseTable t;
    std::array<char16_t, 256> bytes{};
    for (int b = 0x80; b <= 0xFF; ++b) {
      std::u16string text;
      const char byte = static_cast<char>(b);
      if (host::ConvertFromCodePageExactly(1255, std::string_view(&byte, 1), &text) && text.size() == 1)
        bytes[static_cast<size_t>(b)] = text[0];
    }
    for (const auto& [b, c] : kHebrewForms) bytes[b] = c;
    for (int b = 0x80; b <= 0xFF; ++b) t.Add(static_cast<uint8_t>(b), bytes[static_cast<size_t>(b)]);
    t.Seal();
    return t;
  }();
  return table;
}

}  // namespace

std::optional<uint8_t> KatakanaByte(uint16_t code932) {
  const auto end = std::end(kKatakana);
  const auto* it = std::lower_bound(std::begin(kKatakana), end, code932,
                                    [](const KatakanaEntry& e, uint16_t v) { return e.code < v; });
  if (it == end || it->code != code932) return std::nullopt;
  return it->byte;
}

std::optional<uint8_t> VietnameseByte(char16_t c) { return Vietnamese().Find(c); }
std::optional<uint8_t> HebrewByte(char16_t c) { return Hebrew().Find(c); }

}  // namespace poledrv

namespace {

// Index bytes from here on select the double-byte tables.
constexpr int32_t kFirstDoubleByteIndex = 0xEA;
constexpr int32_t kOldKr517Marker = 0xFF;  // code page 932 on older firmware
constexpr int32_t kKatakanaIndex = 0x16;

}  // namespace

void CPOSLDisplay::SetCharacterSet(int32_t n) {
  using namespace poledrv;
  if (n == CharacterSet) return;
  const ModelProfile& model = Profile();
  const UsbIdRow& usb = UsbId();
  const int32_t fw = firmwareVersion;

  // Nothing is redrawn: the next text shows in the new table. The buffers
  // are blanked one at a time before the port is taken, so that no flag is
  // held while waiting for another.
  windows[0].BlankCells(kImageRows, kWindowCellColumns);
  {
    RankedGuard image(imageBusy);
    deviceImage.Clear();
  }
  {
    RankedGuard strips(stripBusy);
    for (auto& strip : marqueeBuffers)
      if (strip) strip->Clear();
  }

  RankedGuard busy(portBusy);
  // After a command the display did not take, the rest would select a
  // table it does not expect: the sequence stops there.
  bool taken = true;
  auto send = [this, &taken](std::span<const uint8_t> bytes) {
    if (taken && !poledrv::Send(commPort, bytes)) {
      taken = false;
      PropertyCommandNotTaken();
    }
  };
  if (CharacterSet == 932 && model.leavesDoubleByteFor932.Contains(fw)) send(command::DoubleByteMode(0));
  if (usb.resetsAfterHighIndex.Contains(fw) && commandIndex > 0xFB) send(command::kReset);
  CharacterSet = n == 0 ? codePageTable[0].codePage : n;

  if (UsesUnicodeFrames(DeviceModel, fw)) {
    unicodeVariant = !IsRightToLeftTable(CharacterSet);
    conversionCodePage = kUnicodeCodePage;
    unicodeMode = true;
    return;
  }

  conversionCodePage = MapCharacterSet ? CharacterSet : static_cast<int32_t>(host::GetACP());
  if (CharacterSet == 932 && !usb.selects932ByIndex && model.selects932ByMarker.Contains(fw)) {
    commandIndex = kOldKr517Marker;
  } else if (CharacterSet == kKatakanaCodePage && model.selectsKatakanaByIndex.Contains(fw)) {
    commandIndex = kKatakanaIndex;
  } else {
    if (conversionCodePage == codePageTable[0].codePage) conversionCodePage = defaultCodePage;
    for (const CodePageEntry& entry : codePageTable) {
      if (entry.codePage != conversionCodePage) continue;
      commandIndex = entry.commandIndex;
      break;
    }
  }
  const auto index = static_cast<uint8_t>(commandIndex);

  send(command::TableVariant(0));
  if (commandIndex < kFirstDoubleByteIndex) {
    if (usb.singleByteModeBeforeTable) send(command::kSingleByteMode);
    if (CharacterSet != kUnicodeCodePage) send(command::SelectTable(index));
    const uint8_t variant = VariantFor(usb, CharacterSet, fw);
    if (variant != 0) send(command::TableVariant(variant));
    return;
  }
  if ((commandIndex == kOldKr517Marker || CharacterSet == 932) && usb.doubleByteMode.Contains(fw)) {
    send(command::DoubleByteMode(1));
    send(command::TableVariant(command::kKatakanaVariant));
    if (NameRow().selectsTableInDoubleByteMode) send(command::SelectTable(index));
    return;
  }
  if (CharacterSet != kUnicodeCodePage) send(command::SelectTable(index));
  if (CharacterSet == 932 || (CharacterSet == kKatakanaCodePage && usb.katakanaVariantAfterTable.Contains(fw)))
    send(command::TableVariant(command::kKatakanaVariant));
}
