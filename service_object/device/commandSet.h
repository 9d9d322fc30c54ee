// Every command the driver sends to a display, by what it does, with the
// models that take it. The families are the profiles' commandFamily: 0 (the
// KR412 and KRM412, and models without a profile), 1 (KR517), 2 (KRM517,
// KR605, KT708, KN640). A command without a note goes to every model.
//
// Fixed commands are byte arrays, commands with a parameter are functions
// returning one; the senders take them as spans, so that a command is
// written here once and nowhere as bare bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace poledrv::command {

template <size_t N>
using Bytes = std::array<uint8_t, N>;

// ---- Control characters: text bytes the display acts on ----
inline constexpr uint8_t kTab = 0x09;  // shown as a blank; never sent
inline constexpr uint8_t kLineFeed = 0x0A;
inline constexpr uint8_t kCursorHome = 0x0B;
// Also stops the KR605's own scrolling, which knows no other stop.
inline constexpr uint8_t kClearDisplay = 0x0C;
// Also ends the text of an older hardware marquee and a family-1 bitmap.
inline constexpr uint8_t kCarriageReturn = 0x0D;

// ---- The display as a whole ----
// Back to the power-on state: normal video, no blink, the first table.
inline constexpr Bytes<2> kReset = {0x1B, 0x40};
// Window coordinates, 1-based.
constexpr Bytes<4> CursorPosition(uint8_t column, uint8_t row) { return {0x1F, 0x24, column, row}; }
constexpr Bytes<3> Brightness(uint8_t level) { return {0x1F, 0x58, level}; }
// The whole display blinks with this period (units of 50 ms); 0 ends it.
constexpr Bytes<3> Blink(uint8_t period) { return {0x1F, 0x45, period}; }
// The cells that follow in reverse video (1) or normal video (0).
constexpr Bytes<3> Reverse(uint8_t on) { return {0x1F, 0x72, on}; }

// ---- Claiming: identification and what the display offers ----
// Answered with AA by the displays that the claim probes.
inline constexpr Bytes<2> kProbe = {0x1B, 0xEE};
inline constexpr uint8_t kAcknowledge = 0xAA;
// Families 0 and 1 / families 2 and 3: the firmware version.
inline constexpr Bytes<3> kIdentifyShort = {0x1D, 0x49, 0x04};
inline constexpr Bytes<7> kIdentifyLong = {0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41};
// The code-page list, one entry at a time; each but the last is
// acknowledged with kAcknowledge (the KR605 sends the whole list at once).
inline constexpr Bytes<3> kCodePageListQuery = {0x1D, 0x49, 0x70};
// KR517: the character table in force.
inline constexpr Bytes<2> kTableStatusQuery = {0x1B, 0xEC};
// KR605, KN640: the screen modes the display offers, and switching to one.
inline constexpr Bytes<4> kScreenModeListQuery = {0x1D, 0x49, 0x10, 0x00};
constexpr Bytes<5> SetScreenMode(uint8_t mode) { return {0x1D, 0x49, 0x10, 0x01, mode}; }
// KR605: the screen mode and table in force; the first two arm the report
// that the third asks for.
inline constexpr Bytes<4> kModeReportArmFirst = {0x1D, 0x49, 0x15, 0x01};
inline constexpr Bytes<4> kModeReportArmSecond = {0x1D, 0x49, 0x15, 0x02};
inline constexpr Bytes<4> kModeReportQuery = {0x1D, 0x49, 0x15, 0x1F};

// ---- Character tables ----
constexpr Bytes<3> SelectTable(uint8_t commandIndex) { return {0x1B, 0x74, commandIndex}; }
// The variant of the table in force (national characters); 0 for none.
constexpr Bytes<3> TableVariant(uint8_t variant) { return {0x1B, 0x52, variant}; }
// Variants the USB models know.
inline constexpr uint8_t kKatakanaVariant = 0x16;
// KR517: text as double-byte characters (1) or single bytes (0).
constexpr Bytes<3> DoubleByteMode(uint8_t on) { return {0x1C, 0x43, on}; }
// KR412 on USB: back to single bytes before a table is chosen.
inline constexpr Bytes<2> kSingleByteMode = {0x1C, 0x2E};

// ---- Unicode frames (KR517, KRM517 on the firmware that takes them) ----
// A frame: kUnicodeTextOpen, one of the two forms, UTF-16LE units, kUnicodeTextEnd.
inline constexpr Bytes<3> kUnicodeTextOpen = {0x1B, 0x74, 0xFF};
// The variant form of the text; the table form starts at the home position.
inline constexpr Bytes<2> kUnicodeVariantForm = {0x0E, 0x20};
inline constexpr Bytes<4> kUnicodeTableForm = {0x0F, 0x20, kCursorHome, 0x00};
inline constexpr Bytes<2> kUnicodeTextEnd = {0x00, 0x00};

// ---- The display's own scrolling of one line (hardware marquee) ----
// KR517 before the Unicode marquee, and the rightward lines of the KR605:
// the start, then the line's text, then kCarriageReturn.
inline constexpr Bytes<1> kScrollLine1Left = {0x05};
inline constexpr Bytes<2> kScrollLine2Left = {0x1B, 0x06};
inline constexpr Bytes<2> kScrollLine1Right = {0x1B, 0x07};
inline constexpr Bytes<2> kScrollLine2Right = {0x1B, 0x0B};
// KR517 before the Unicode marquee: stops line 1 or 2.
constexpr Bytes<3> StopScrolling(int line) { return {0x1B, 0x61, static_cast<uint8_t>(line == 1 ? 2 : 4)}; }
// KR517 with the Unicode marquee: start (the line's UTF-16LE units, then
// kUnicodeTextEnd) and stop of a line.
inline constexpr uint8_t kUnicodeScrollStop = 0x00;
inline constexpr uint8_t kUnicodeScrollLeft = 0x01;
inline constexpr uint8_t kUnicodeScrollRight = 0x02;
constexpr Bytes<4> UnicodeScroll(uint8_t direction, uint8_t line) { return {0x1B, 0x77, direction, line}; }
// KR605: line 1, 2 or 3 scrolls to the left.
constexpr Bytes<3> ScrollLineLeft(int line) {
  return {0x1B, 0x75, static_cast<uint8_t>(line == 1 ? 0x44 : line == 2 ? 0x4A : 0x4B)};
}

// ---- Bitmaps ----
// Family 2: the prefix, then nL nH (the count of what follows them), 04 30,
// the scale twice, width and height (low byte first), and the rows of dots.
inline constexpr Bytes<3> kRowBitmap = {0x1F, 0x28, 0x46};
inline constexpr Bytes<2> kRowBitmapKind = {0x04, 0x30};
// Family 1: the prefix, the columns of dots, then kCarriageReturn.
inline constexpr Bytes<2> kColumnBitmap = {0x1C, 0x37};

// ---- Firmware update ----
// Family 2 (page protocol): the entry is followed by the update key; the
// others are answered with kAcknowledge by the display's loader. A page is
// kPage, the page number (high byte first), 00 and its bytes.
inline constexpr Bytes<3> kPageEntry = {0x1D, 0x49, 0x80};
inline constexpr Bytes<3> kPageSync = {0x02, 0x55, 0xAA};
inline constexpr Bytes<3> kPageStart = {0x00, 0x55, 0xAA};
inline constexpr Bytes<3> kPage = {0x01, 0x55, 0xAA};
inline constexpr Bytes<3> kPageEnd = {0x05, 0x55, 0xAA};
// Family 1 (stream protocol): kStreamProbe is acknowledged by a display
// still in its loader; kStreamRequest asks for the loader, which then takes
// kStreamEntry and the update key.
inline constexpr Bytes<4> kStreamProbe = {0x00, 0x00, 0x00, 0x00};
inline constexpr Bytes<3> kStreamRequest = {0x1C, 0x3E, 0x03};
inline constexpr Bytes<2> kStreamEntry = {0x1B, 0xEA};

}  // namespace poledrv::command
