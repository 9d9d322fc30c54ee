// DisplayBitmap: a monochrome bitmap file placed in the graphic area and
// sent with the model's graphics command; bad files are refused before
// anything is sent. SetBitmap stores no bitmaps: it is accepted and does
// nothing.
#include <algorithm>
#include <span>
#include <string>

#include "com/automation.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "display/bitmap.h"
#include "sys/debug.h"
#include "sys/file_read.h"
#include "sys/text.h"

using namespace host;

namespace poledrv {

namespace {

// The alignment values of DisplayBitmap; other values place the picture at
// the left or top.
constexpr int32_t kAlignCenter = -2;
constexpr int32_t kAlignEnd = -3;  // right, or bottom
constexpr int64_t kMaxScale = 255;  // the scale travels as one byte

// One direction of the placement: blank dots before the picture, its dots
// cut off at its start, and the aligned size.
struct Axis {
  int64_t shift = 0, cut = 0, size = 0;
};

// A picture that fits sits as the alignment asks, after blank dots; one
// larger than the area fills it with the part the alignment names.
// Dots beyond the area would reach the display all the same: a column
// bitmap's surplus is read as commands. Without an area in this direction
// the picture is sent as it is, or not at all at the area's end.
Axis PlaceAxis(int32_t alignment, int64_t area, int64_t size) {
  if (area <= 0) return alignment == kAlignEnd ? Axis{0, size, 0} : Axis{0, 0, size};
  const int64_t room = area - size;
  const int64_t part = alignment == kAlignEnd ? room : alignment == kAlignCenter ? room / 2 : 0;
  if (room >= 0) return {part, 0, part + size};
  return {0, -part, area};
}

void Put(std::vector<uint8_t>* out, std::span<const uint8_t> bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

void Put(std::vector<uint8_t>* out, std::initializer_list<int> values) {
  for (int v : values) out->push_back(static_cast<uint8_t>(v));
}

}  // namespace

bool PlaceBitmap(const DotPicture& picture, int32_t width, int32_t alignmentX, int32_t alignmentY,
                 int32_t maximumX, int32_t maximumY, BitmapPlacement* placement) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  const int64_t w = picture.width;
  const int64_t h = picture.height;
  int64_t scale = width / w + (width % w != 0 ? 1 : 0);
  if (scale * h > maximumY) scale = maximumY / h;
  // A scale of 0 (a picture taller than the area, or a Width below 1)
  // would draw nothing.
  scale = std::clamp<int64_t>(scale, 1, kMaxScale);
  const Axis x = PlaceAxis(alignmentX, maximumX, w);
  const Axis y = PlaceAxis(alignmentY, maximumY, h);
  if (x.size > kBitmapColumns || y.size > kBitmapRows) return false;
  placement->scale = static_cast<int>(scale);
  placement->shiftX = static_cast<int>(x.shift);
  placement->shiftY = static_cast<int>(y.shift);
  placement->cutX = static_cast<int>(x.cut);
  placement->cutY = static_cast<int>(y.cut);
  placement->width = static_cast<int>(x.size);
  placement->height = static_cast<int>(y.size);
  return true;
}

bool EncodeBitmap(const DotPicture& picture, const BitmapPlacement& placement, int commandFamily,
                  std::vector<uint8_t>* out) {
  out->clear();
  const int width = placement.width;
  const int height = placement.height;
  auto lit = [&](int x, int y) {
    return x < width && y < height &&
           picture.Dot(x - placement.shiftX + placement.cutX, y - placement.shiftY + placement.cutY);
  };

  if (commandFamily == 2) {
    // Rows top to bottom, the leftmost dot of each byte in bit 7.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    const size_t n = rowBytes * static_cast<size_t>(height);
    if (13 + n > kBitmapCommandBytes) return false;
    const size_t count = n + 8;
    Put(out, command::kRowBitmap);
    Put(out, {static_cast<int>(count & 0xFF), static_cast<int>(count >> 8)});
    Put(out, command::kRowBitmapKind);
    Put(out, {placement.scale, placement.scale, width & 0xFF, width >> 8, height & 0xFF, height >> 8});
    for (int y = 0; y < height; ++y)
      for (size_t b = 0; b < rowBytes; ++b) {
        uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
          if (lit(static_cast<int>(b) * 8 + k, y)) byte |= static_cast<uint8_t>(0x80 >> k);
        out->push_back(byte);
      }
    return true;
  }

  if (commandFamily == 1) {
    // Columns left to right; in each, bands of 8 rows from the bottom band
    // up, the band's top row in bit 0. The display takes at least 4 bands,
    // counted on the picture's own height, or on the area's where the
    // picture was cut to it.
    const int bands = std::max((std::min(picture.height, height) + 7) / 8, 4);
    if (3 + static_cast<size_t>(bands) * static_cast<size_t>(width) > kBitmapCommandBytes) return false;
    Put(out, command::kColumnBitmap);
    for (int x = 0; x < width; ++x)
      for (int band = bands - 1; band >= 0; --band) {
        uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
          if (lit(x, band * 8 + k)) byte |= static_cast<uint8_t>(1 << k);
        out->push_back(byte);
      }
    out->push_back(command::kCarriageReturn);
    return true;
  }

  // No graphics command: the display only gets a blank byte per column.
  if (static_cast<size_t>(width) > kBitmapCommandBytes) return false;
  out->assign(static_cast<size_t>(width), 0x00);
  return true;
}

}  // namespace poledrv

HRESULT CPOSLDisplay::DisplayBitmap(BSTR FileName, int32_t Width, int32_t AlignmentX, int32_t AlignmentY,
                                    int32_t* pRC) {
  using namespace poledrv;
  const std::u16string_view name = BstrView(FileName);
  auto refuse = [&](std::string_view why) {
    OutputDebugString("DisplayBitmap: " + Utf16ToUtf8(name) + ": " + std::string(why));
    SetFailureReason(Utf16ToUtf8(name) + ": " + std::string(why));
    return Finish(opos::OPOS_E_ILLEGAL, pRC);
  };

  std::vector<uint8_t> file;
  switch (ReadFilePrefix(name, kBitmapFileBytes, &file)) {
    case FileReadStatus::Ok: break;
    case FileReadStatus::NotFound: return refuse("no such file");
    case FileReadStatus::CannotRead: return refuse("cannot be read");
  }
  DotPicture picture;
  const BitmapStatus status = ReadMonochromeBitmap(file.data(), file.size(), &picture);
  if (status != BitmapStatus::Ok) return refuse(BitmapStatusText(status));
  BitmapPlacement placement;
  if (!PlaceBitmap(picture, Width, AlignmentX, AlignmentY, MaximumX, MaximumY, &placement))
    return refuse("the aligned picture is larger than 512 x 128 dots");
  std::vector<uint8_t> command;
  if (!EncodeBitmap(picture, placement, commandFamily, &command))
    return refuse("the graphics command would exceed 8191 bytes");

  bool taken = false;
  {
    // One command: a frame from an animation timer must not land inside it.
    RankedGuard busy(portBusy);
    taken = poledrv::Send(commPort, command);
  }
  if (!taken) return Finish(NotTaken(opos::EXT_BITMAP_NOT_TAKEN), pRC);
  return Finish(opos::OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::SetBitmap(int32_t /*BitmapNumber*/, BSTR /*FileName*/, int32_t /*Width*/,
                                int32_t /*AlignmentX*/, int32_t /*AlignmentY*/, int32_t* pRC) {
  ResultCodeExtended = 0;
  return Finish(opos::OPOS_SUCCESS, pRC);
}
