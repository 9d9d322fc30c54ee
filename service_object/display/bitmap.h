// Monochrome bitmaps for DisplayBitmap: reading the picture from the bytes
// of a bitmap file, placing it in the display's graphic area, and encoding
// it in the display's graphics command. Each step is a plain function on
// buffers, so that it can be tested (and fuzzed) without a file or a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace poledrv {

// The working limits: the dot image is at most kBitmapColumns x kBitmapRows
// dots (before and after alignment), and the command sent at most
// kBitmapCommandBytes bytes. Larger pictures are refused, not cut.
constexpr int kBitmapColumns = 512;
constexpr int kBitmapRows = 128;
constexpr size_t kBitmapCommandBytes = 8191;
// A file this long holds any picture within the limits with room for the
// largest headers and palettes; only this much of a file is read.
constexpr size_t kBitmapFileBytes = 1 << 20;

// One byte per dot, row-major, top row first; 1 = lit.
struct DotPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> dots;
  bool Dot(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && dots[static_cast<size_t>(y) * width + x] != 0;
  }
};

enum class BitmapStatus {
  Ok,
  NotBitmap,      // no "BM" signature, or a header shorter than 40 bytes
  NotMonochrome,  // bits per dot other than 1
  Compressed,     // a compression other than none
  EmptyPicture,   // width or height 0
  TooLarge,       // wider than kBitmapColumns or taller than kBitmapRows
  Truncated,      // the dot data lies (partly) outside the file
};

// Why a picture was refused, for the debug output.
std::string_view BitmapStatusText(BitmapStatus status);

// Reads a Windows bitmap file held in data[0, size). Rows may be stored
// bottom-up (positive height) or top-down (negative height); each row is
// padded to a multiple of 4 bytes, the leftmost dot in bit 7. A dot whose
// bit is 0 is lit. Reads nothing outside the buffer.
BitmapStatus ReadMonochromeBitmap(const uint8_t* data, size_t size, DotPicture* picture);

// Where the picture goes in the graphic area and at which scale. The
// placed image is W' x H' dots: shiftX blank columns, then the picture's
// columns from cutX on (cutX + W' - shiftX at most its width), and the same
// for the rows. Every field is 0 or more.
struct BitmapPlacement {
  int scale = 1;   // the display's enlargement factor, 1 to 255
  int shiftX = 0;  // blank columns left of the picture
  int shiftY = 0;  // blank rows above it
  int cutX = 0;    // the picture's columns left out at its left
  int cutY = 0;    // the picture's rows left out at its top
  int width = 0;   // the aligned width W'
  int height = 0;  // the aligned height H'
};

// Scale: Width / picture width, rounded up, reduced to fit maximumY rows.
// Alignment -3 puts the picture at the right (bottom) of the area, whose
// width (height) the aligned picture then takes; -2 centres it, anything
// else puts it at the left (top). A picture larger than the area is cut to
// it, keeping the part the alignment names (its start, middle or end): the
// display gets no dot outside its area. An area 0 or less wide
// (high) holds nothing aligned to its end, and the picture as it is
// otherwise. False when the aligned picture exceeds the working limits.
bool PlaceBitmap(const DotPicture& picture, int32_t width, int32_t alignmentX, int32_t alignmentY,
                 int32_t maximumX, int32_t maximumY, BitmapPlacement* placement);

// The bytes sent for commandFamily: 2 the row command 1F 28 46, 1 the
// column command 1C 37 ... 0D, anything else W' bytes of 00. Only dots
// within W' x H' are lit. False (with *command empty) when the command
// would exceed kBitmapCommandBytes.
bool EncodeBitmap(const DotPicture& picture, const BitmapPlacement& placement, int commandFamily,
                  std::vector<uint8_t>* command);

}  // namespace poledrv
