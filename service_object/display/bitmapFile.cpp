// Reading the picture of a monochrome Windows bitmap file from its bytes.
// Every field is checked against the buffer before it is used, so that any
// input, however broken, ends in a status and never in a read outside it.
#include <cstdint>

#include "display/bitmap.h"

namespace poledrv {

namespace {

// Offsets in the file: the 14-byte file header, then the information header.
constexpr size_t kSignature = 0;
constexpr size_t kDataOffset = 10;
constexpr size_t kInfoSize = 14;
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;
constexpr size_t kBitsPerDot = 28;
constexpr size_t kCompression = 30;
constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kMinInfoBytes = 40;

uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string_view BitmapStatusText(BitmapStatus status) {
  switch (status) {
    case BitmapStatus::Ok: return "ok";
    case BitmapStatus::NotBitmap: return "not a bitmap file";
    case BitmapStatus::NotMonochrome: return "not a 1-bit bitmap";
    case BitmapStatus::Compressed: return "a compressed bitmap";
    case BitmapStatus::EmptyPicture: return "a picture without dots";
    case BitmapStatus::TooLarge: return "a picture larger than 512 x 128 dots";
    case BitmapStatus::Truncated: return "the file is shorter than its header says";
  }
  return "?";
}

BitmapStatus ReadMonochromeBitmap(const uint8_t* data, size_t size, DotPicture* picture) {
  *picture = DotPicture{};
  if (size < kFileHeaderBytes + kMinInfoBytes || data[kSignature] != 'B' || data[kSignature + 1] != 'M')
    return BitmapStatus::NotBitmap;
  const uint32_t infoSize = Le32(data + kInfoSize);
  if (infoSize < kMinInfoBytes) return BitmapStatus::NotBitmap;
  if (Le16(data + kBitsPerDot) != 1) return BitmapStatus::NotMonochrome;
  if (Le32(data + kCompression) != 0) return BitmapStatus::Compressed;

  const int32_t width = static_cast<int32_t>(Le32(data + kWidth));
  const int32_t storedHeight = static_cast<int32_t>(Le32(data + kHeight));
  // A negative height marks rows stored top-down.
  const bool topDown = storedHeight < 0;
  const int64_t height = topDown ? -static_cast<int64_t>(storedHeight) : storedHeight;
  if (width == 0 || height == 0) return BitmapStatus::EmptyPicture;
  if (width < 0 || width > kBitmapColumns || height > kBitmapRows) return BitmapStatus::TooLarge;

  const size_t rowBytes = (static_cast<size_t>(width) + 31) / 32 * 4;
  const uint64_t dataOffset = Le32(data + kDataOffset);
  if (dataOffset < kFileHeaderBytes + kMinInfoBytes) return BitmapStatus::NotBitmap;
  if (dataOffset + rowBytes * static_cast<uint64_t>(height) > size) return BitmapStatus::Truncated;

  picture->width = width;
  picture->height = static_cast<int>(height);
  picture->dots.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int y = 0; y < picture->height; ++y) {
    const int fileRow = topDown ? y : picture->height - 1 - y;
    const uint8_t* row = data + dataOffset + static_cast<size_t>(fileRow) * rowBytes;
    for (int x = 0; x < width; ++x) {
      const bool bit = (row[x / 8] >> (7 - x % 8) & 1) != 0;
      picture->dots[static_cast<size_t>(y) * width + x] = bit ? 0 : 1;
    }
  }
  return BitmapStatus::Ok;
}

}  // namespace poledrv
