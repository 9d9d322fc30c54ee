#include "link/codePageTables.h"

#include <algorithm>

#include "device/commandSet.h"
#include "device/deviceProfile.h"
#include "link/displayExchange.h"
#include "sys/text.h"
#include "sys/time.h"

namespace poledrv {

namespace {

// Built-in tables of the USB models. In tables A, B and C the command index
// of an entry is its position; a 0 marks a position without a table.
constexpr int32_t kTableA[] = {437, 1252, 852, 0,    0, 0, 0,    0,   1257, 0,    0, 0, 0,
                               863, 0,    1253, 1255, 0, 0, 0,    0,   0,    9320, 0, 0, 865,
                               0,   0,    0,    0,    866, 0, 0,  0,   0,    858,  1258, 874};
constexpr int32_t kTableB[] = {437,  1252, 852, 1251, 0,    0, 0, 0, 1257, 0, 0, 0,
                               0,    863,  0,   1253, 1255, 0, 0, 0, 0,    0, 9320, 0,
                               0,    865,  0,   0,    0,    0, 866, 0, 0,  0, 0};
constexpr int32_t kTableC[] = {437, 858, 865, 866, 0, 863, 852, 1255, 1257, 1253, 9320, 1252};

constexpr CodePageEntry kTableD[] = {
    {437, 0},    {9320, 1},  {850, 2},   {860, 3},   {863, 4},   {865, 5},   {1252, 16},
    {866, 17},   {852, 18},  {858, 19},  {1253, 47}, {1255, 49}, {1257, 51}, {1258, 52}};
constexpr CodePageEntry kTableE[] = {
    {437, 0},    {9320, 1},  {850, 2},   {860, 3},   {863, 4},   {865, 5},   {851, 11},
    {853, 12},   {857, 13},  {737, 14},  {1252, 16}, {866, 17},  {852, 18},  {858, 19},
    {874, 21},   {720, 32},  {775, 33},  {855, 34},  {861, 35},  {862, 36},  {864, 37},
    {869, 38},   {1250, 45}, {1251, 46}, {1253, 47}, {1254, 48}, {1255, 49}, {1256, 50},
    {1257, 51},  {1258, 52}, {950, 241}, {936, 242}, {949, 243}, {932, 244}};
// The double-byte tables of the older KR517 firmware, which come with table A.
constexpr CodePageEntry kOldKr517DoubleByte[] = {{950, 0xFC}, {936, 0xFD}, {949, 0xFE}, {932, 0xFF}};
constexpr size_t kOldKr517DoubleByteAt = 39;

template <size_t N>
void CopyEntries(CodePageTable& table, const CodePageEntry (&entries)[N], size_t at = 0) {
  std::copy(std::begin(entries), std::end(entries), table.begin() + static_cast<long>(at));
}

// Only the positions that hold a table are stored.
template <size_t N>
void CopyPositions(CodePageTable& table, const int32_t (&codePages)[N], bool skipEmpty) {
  for (size_t p = 0; p < N; ++p) {
    if (skipEmpty && codePages[p] == 0) continue;
    table[p] = {codePages[p], static_cast<int32_t>(p)};
  }
}

// A code page as the display lists it, with the command index the
// double-byte tables are selected by whatever index byte came with them.
CodePageEntry ListedEntry(int32_t codePage, uint8_t indexByte) {
  switch (codePage) {
    case 932: return {932, 0xF4};
    case 936: return {936, 0xF2};
    case 949: return {949, 0xF3};
    case 950: return {950, 0xF1};
    case 1001: return {kKatakanaCodePage, 0xF4};
    default: return {codePage, indexByte};
  }
}

// The items of a device-key list, each the value of its "digits"; every
// character from '0' to '>' counts as one, the rest are skipped. Calls
// item(position, value) for each item, at least once.
template <class F>
void ForEachListItem(std::u16string_view text, F&& item) {
  size_t position = 0;
  int64_t value = 0;
  for (size_t i = 0;; ++i) {
    if (i == text.size() || text[i] == u',') {
      item(position++, static_cast<int32_t>(value));
      if (i == text.size()) return;
      value = 0;
      continue;
    }
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'>') value = std::min<int64_t>(value * 10 + (c - u'0'), INT32_MAX);
  }
}

}  // namespace

bool UsesUnicodeFrames(std::u16string_view model, int32_t firmwareVersion) {
  return ProfileFor(model).unicodeFrames.Contains(firmwareVersion);
}

bool IsRightToLeftTable(int32_t characterSet) {
  switch (characterSet) {
    case 1255: case 1256: case 720: case 862: case 864: return true;
    default: return false;
  }
}

bool LaysOutRightToLeft(int32_t characterSet) { return characterSet == 1255 || characterSet == 1256; }

void ClearCodePageTable(CodePageTable& table) { table.fill({kEmptyEntry, kEmptyEntry}); }

void FillBuiltInCodePages(CodePageTable& table, std::u16string_view model, int32_t firmwareVersion) {
  const BuiltInTables& tables = ProfileFor(model).builtInTables;
  const bool older = tables.older != BuiltInTable::None && tables.olderFirmware.Contains(firmwareVersion);
  switch (older ? tables.older : tables.newer) {
    case BuiltInTable::None: break;
    case BuiltInTable::A:
      CopyPositions(table, kTableA, true);
      CopyEntries(table, kOldKr517DoubleByte, kOldKr517DoubleByteAt);
      break;
    case BuiltInTable::B: CopyPositions(table, kTableB, true); break;
    case BuiltInTable::C: CopyPositions(table, kTableC, false); break;
    case BuiltInTable::D: CopyEntries(table, kTableD); break;
    case BuiltInTable::E: CopyEntries(table, kTableE); break;
  }
}

int QueryCodePageList(DisplayLink& port, CodePageTable& table, bool acknowledge) {
  constexpr int kPolls = 500;
  // One entry is an index byte, a code page of up to ten digits and its end
  // byte; a longer one is noise.
  constexpr int kEntryBytes = 32;
  // 256 entries each waited for and acknowledged take a real display a few
  // seconds.
  constexpr int64_t kListMs = 15000;
  // The byte that ends an entry: another follows, or the list ends.
  constexpr uint8_t kMoreFollow = 0x0A;
  constexpr uint8_t kListEnds = 0x0B;
  if (!DrainInput(port)) return kCodePageListEndless;
  if (!Send(port, command::kReset)) return kCodePageListNotTaken;
  host::Sleep(2);
  if (!Send(port, command::kCodePageListQuery)) return kCodePageListNotTaken;
  const int64_t start = host::Clock();
  int taken = 0;
  auto endless = [&] { return taken > kEndlessBytes || host::Clock() - start > kListMs; };
  int stored = 0;
  for (size_t position = 0; position < table.size(); ++position) {
    uint8_t indexByte = 0;
    if (port.WaitForBytes(kPolls) == 0 || port.Read(&indexByte, 1) != 1) break;
    ++taken;
    if (port.WaitForBytes(kPolls) == 0) break;  // an index without its code page
    int64_t value = 0;
    uint8_t end = 0;
    for (int inEntry = 0;; ++inEntry) {
      if (inEntry >= kEntryBytes || endless()) return kCodePageListEndless;
      uint8_t c = 0;
      if (port.WaitForBytes(kPolls) == 0 || port.Read(&c, 1) != 1) break;
      ++taken;
      if (c == kMoreFollow || c == kListEnds) {
        end = c;
        break;
      }
      if (c >= '0' && c <= '9') {
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
      } else if (c == 'K' || c == 'k') {
        value = kKatakanaCodePage;
      }
    }
    table[position] = ListedEntry(static_cast<int32_t>(value), indexByte);
    ++stored;
    if (end != kMoreFollow) break;
    // The table has no room for another entry: it is not asked for.
    if (position + 1 == table.size()) break;
    if (endless()) return kCodePageListEndless;
    if (acknowledge && !Send(port, std::array{command::kAcknowledge})) return kCodePageListNotTaken;
    if (port.WaitForBytes(kPolls) == 0) break;
  }
  return stored;
}

void FillFromDeviceKeyLists(CodePageTable& table, std::u16string_view listText,
                            std::u16string_view indexText) {
  ForEachListItem(listText, [&](size_t j, int32_t value) {
    if (j >= table.size()) return;
    if (j > 0) table[j].codePage = 0;
    if (value != 0 && value != kUnicodeCodePage) table[j] = {value, static_cast<int32_t>(j)};
  });
  ForEachListItem(indexText, [&](size_t k, int32_t value) {
    if (k < table.size()) table[k].commandIndex = value;
  });
}

std::u16string CharacterSetListText(const CodePageTable& table) {
  std::string text;
  for (const CodePageEntry& entry : table) {
    if (entry.codePage > 0) text += std::to_string(entry.codePage) + ",";
  }
  return host::Utf8ToUtf16(text);
}

int32_t CodePageOfCommandIndex(const CodePageTable& table, int32_t index, int limit) {
  const int n = std::min<int>(limit, static_cast<int>(table.size()));
  for (int i = 0; i < n; ++i) {
    const CodePageEntry& entry = table[static_cast<size_t>(i)];
    // An empty entry's -1 is no command index.
    if (entry.commandIndex == kEmptyEntry) continue;
    if (entry.commandIndex == index) return entry.codePage;
  }
  return kEmptyEntry;
}

namespace {

// The double-byte tables in the order the display numbers them (1 to 4, or
// 'a' to 'd'); 'e' stands for Unicode.
constexpr int32_t kDoubleByteTables[] = {950, 936, 949, 932};

int32_t CodePageOfTableLetter(uint8_t letter) {
  if (letter >= 'a' && letter <= 'd') return kDoubleByteTables[letter - 'a'];
  return letter == 'e' ? kUnicodeCodePage : 0;
}

}  // namespace

int32_t CodePageFromTableStatus(const CodePageTable& table, std::string_view reply, int32_t current) {
  if (reply.size() >= 5) {
    const int32_t cp = CodePageOfCommandIndex(table, static_cast<int8_t>(reply[4]));
    if (cp != kEmptyEntry) current = cp;
  }
  if (reply.size() >= 13) {
    const auto doubleByte = static_cast<uint8_t>(reply[12]);
    if (doubleByte >= 1 && doubleByte <= 4) current = kDoubleByteTables[doubleByte - 1];
  }
  return current;
}

ModeStatus ModeStatusFromReply(const CodePageTable& table, std::string_view reply) {
  ModeStatus status;
  if (reply.size() >= 14) status.screenMode = static_cast<uint8_t>(reply[13]) - 0x30;
  if (reply.size() >= 16) {
    const auto selector = static_cast<uint8_t>(reply[15]);
    int32_t cp = CodePageOfTableLetter(selector);
    if (cp == 0) cp = CodePageOfCommandIndex(table, selector - 0x30, 16);
    if (cp != kEmptyEntry) status.codePage = cp;
  }
  return status;
}

}  // namespace poledrv
