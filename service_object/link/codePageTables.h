// The code-page table a claim fills: which character tables the display
// offers and the command index that selects each. It comes from one of three
// sources: the built-in tables of the USB models, the display's own answer to
// the code-page list query, or the device key's "CodepageList" and
// "CodepageCmdIndex" values. Code page 9320 is the display's single-byte
// katakana table, 997 is Unicode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/displayLink.h"

namespace poledrv {

// One character table: its code page and the index byte that selects it.
struct CodePageEntry {
  int32_t codePage = 0;
  int32_t commandIndex = 0;
};
using CodePageTable = std::array<CodePageEntry, 256>;

constexpr int32_t kEmptyEntry = -1;
constexpr int32_t kKatakanaCodePage = 9320;
constexpr int32_t kUnicodeCodePage = 997;

// Whether the model's firmware takes text as UTF-16 frames (its profile's
// unicodeFrames).
bool UsesUnicodeFrames(std::u16string_view model, int32_t firmwareVersion);
// Two ideas of a right-to-left table, which differ on purpose:
// - IsRightToLeftTable: every right-to-left code page the displays have a
//   table for (1255, 1256, 720, 862, 864). A display that takes text as
//   UTF-16 frames still takes these as bytes of its own tables, so they
//   decide between Unicode and byte text (and the Unicode frame's form).
// - LaysOutRightToLeft: the two Windows pages (1255, 1256), whose text this
//   driver lays out right to left itself: it keeps Latin runs in their
//   order, turns a leftward hardware marquee round, and mirrors rows or
//   reorders text on the displays whose profile asks for it. Text in the
//   DOS pages (720, 862, 864) goes out in the order the application wrote it.
bool IsRightToLeftTable(int32_t characterSet);
bool LaysOutRightToLeft(int32_t characterSet);

// Both columns of every entry := -1.
void ClearCodePageTable(CodePageTable& table);

// The built-in tables of the displays found by USB id, by model and firmware
// version (the profile's builtInTables). Models without a built-in table
// leave the table as it is.
void FillBuiltInCodePages(CodePageTable& table, std::u16string_view model, int32_t firmwareVersion);

// Asks the display for its code-page list (drain, 1B 40, 1D 49 70) and fills
// the table from the answer, one entry per position from 0. Every entry but
// the last is acknowledged with AA unless acknowledge is false (the KR605
// sends its whole list at once). A display that does not answer leaves the
// table as it is. Returns the number of entries stored; never more than the
// table holds (a longer answer is cut there). Returns -1 when the line never
// ends an entry or the list (an entry of more than kEntryBytes, a list of
// more than kEndlessBytes or one that takes more than kListMs), and -2 when
// the display did not take a command (a stalled line); what was stored
// stays.
constexpr int kCodePageListEndless = -1;
constexpr int kCodePageListNotTaken = -2;
int QueryCodePageList(DisplayLink& port, CodePageTable& table, bool acknowledge);

// Fills the table from the device key's lists: code page j and command index
// j from the j-th item of listText (empty, 0 and 997 items store nothing),
// then command index k from the k-th item of indexText (0 for an empty item).
// Items beyond the table's size are ignored.
void FillFromDeviceKeyLists(CodePageTable& table, std::u16string_view listText,
                            std::u16string_view indexText);

// "437,850,866,": every entry holding a code page, in table order, each with
// its comma.
std::u16string CharacterSetListText(const CodePageTable& table);

// The code page of the first filled entry among the first `limit` whose
// command index is `index`; kEmptyEntry when none has it.
int32_t CodePageOfCommandIndex(const CodePageTable& table, int32_t index, int limit = 256);

// The character table a KR517 reports in force in its answer to 1B EC: the
// code page of the command index in byte 4, overridden by the double-byte
// table (1 to 4) in byte 12; `current` where the answer names neither.
int32_t CodePageFromTableStatus(const CodePageTable& table, std::string_view reply, int32_t current);

// What a KR605 reports of itself after 1D 49 15: the screen mode (byte 13,
// a digit) and the character table in force (byte 15: 'a' to 'e' or a
// command index among the first 16 entries, as a digit).
struct ModeStatus {
  std::optional<int32_t> screenMode;
  std::optional<int32_t> codePage;
};
ModeStatus ModeStatusFromReply(const CodePageTable& table, std::string_view reply);

}  // namespace poledrv
