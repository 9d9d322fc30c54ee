// What the test dialog offers from what the opened device reports: the
// character-set entries (from the device's CharacterSetList or the built-in
// table), the screen-mode entries, and the header fields of a bitmap file.
// Plain functions, so that the rules can be checked without a dialog.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct CharacterSetEntry {
  int32_t codePage = 0;
  QString text;
  bool operator==(const CharacterSetEntry&) const = default;
};

// The lists have room for this many entries; further items are left out.
constexpr int kMaxCharacterSets = 256;
constexpr int kMaxScreenModes = 16;

// Description tail and firmware numbers from which on a display is offered
// the built-in table instead of its own list.
inline const QString kBuiltInTableTail = QStringLiteral("VID_1F3C/PID_0A13");
constexpr int32_t kBuiltInTableFirmware = 232000;
inline const QString kBuiltInTableDevice = QStringLiteral("ZTKRM517Display");
constexpr int32_t kBuiltInTableDeviceFirmware = 127000;

// The 48 rows of the built-in table, in order.
const std::vector<CharacterSetEntry>& BuiltInCharacterSets();

bool UsesBuiltInTable(const QString& descriptionTail, const QString& deviceName, int32_t firmware);

// The device whose bitmap controls (1017 to 1019) are shown, when its
// description tail is kBuiltInTableTail.
inline const QString kBitmapDevice = QStringLiteral("ZARAREVAzadIdudizi");

// The model a description shows: the first characters of its tail.
constexpr int kDescriptionModelLength = 5;
// Whether the screen-mode list is offered: the device name or the model the
// description shows is one whose screen modes the dialog offers
// (models/displayModels.h).
bool OffersScreenModes(const QString& deviceName, const QString& descriptionTail);

// Items split at commas (a final comma adds nothing); each item's decimal
// digits make its code page, the item itself its text. The list ends before
// the first item without a code page. Entries after the first are sorted by
// text (stable) when the first has a text.
std::vector<CharacterSetEntry> ParseCharacterSetList(const QString& list);

// "Japanese [Shift-JIS]" for Japanese on 932, "TEXT [CP-N]" otherwise.
QString CharacterSetCaption(const CharacterSetEntry& entry);

// ScreenModeList split at commas, a final comma adding nothing, at most
// kMaxScreenModes items.
QStringList SplitScreenModes(const QString& list);

// The fields of a bitmap file the dialog checks before showing it.
struct BitmapHeader {
  bool readable = false;  // the file could be opened
  uint32_t width = 0;     // information header width
  int bitCount = 0;       // bits per pixel; 0 when the file is too short
};
// Reads at most kBitmapHeadBytes of the file.
constexpr int kBitmapHeadBytes = 4096;
BitmapHeader ReadBitmapHeader(const QString& path);
