// Talking to the display while it is claimed: sending a command, emptying
// the input, collecting an answer, and reading the answers of the
// identification and the screen-mode list. Waiting is always a sleep and a
// poll of the input-queue count, never a blocking read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/displayLink.h"

namespace poledrv {

// Writes the bytes (a command of device/commandSet.h) as one Write call;
// false when the display did not take them all within the write's deadline.
bool Send(DisplayLink& port, std::span<const uint8_t> bytes);

// A line that keeps sending is given up on after this many bytes or this
// long (well beyond anything a display sends in answer to one query: its
// input queue holds 1600 bytes, a code-page list some 2 KiB).
constexpr int kEndlessBytes = 8192;
constexpr int64_t kEndlessMs = 3000;

// Reads one byte at a time, 1 ms apart, until a read brings nothing. False
// when the input did not fall quiet within kEndlessBytes / kEndlessMs.
bool DrainInput(DisplayLink& port);

enum class Reply { Got, None, Endless };

// The answer to the command just sent: sleeps 20 ms, polls up to 501 times
// 2 ms apart for a first byte, then reads once two counts 2 ms apart agree.
// Fills reply (one character per byte): Got; None with reply empty when
// nothing came; Endless with reply empty when the count never settled
// within kEndlessBytes / kEndlessMs.
Reply CollectReply(DisplayLink& port, std::string& reply);

// The firmware version as one decimal number built from the identification
// answer, as the model's profile spells it (its versionFormat): after a
// four-byte header up to a NUL, or after the first 0x1F byte (0 without one),
// both dropping dots and reading a space as 0; or every byte a digit.
int32_t FirmwareVersionFromReply(std::u16string_view model, std::string_view reply);
// Whether an answer reads as the model's identification: a version that is
// not 0, spelled in digits (and the dots and blanks the model uses) where
// the model puts it. An answer at the wrong line speed is mostly garbage,
// which the claim takes as it comes but a search for the right speed must
// not.
bool ReadsAsIdentification(std::u16string_view model, std::string_view reply);

// One screen mode the display lists: its id and its size in characters.
struct ScreenModeEntry {
  int32_t mode = 0;
  int32_t rows = 0;
  int32_t columns = 0;
};
using ScreenModeTable = std::array<ScreenModeEntry, 8>;

// Reads the answer to the screen-mode list query: entries separated by
// commas, ended by a NUL or the end, each the mode byte, rows, 'x', columns.
// The mode id is stored as its byte value. Fills at most the table's eight
// records (a longer list is cut there) and returns how many; *listText
// becomes "3x32,4x32,2x20" for them.
int ParseScreenModeList(std::string_view reply, ScreenModeTable& modes, std::u16string* listText);

}  // namespace poledrv
