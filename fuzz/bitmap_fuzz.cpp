// Bitmap files for DisplayBitmap: read as the product reads them, then placed
// and encoded in each command family at a few sizes and alignments. A
// picture is either refused with a reason or placed within the working
// limits and the graphic area, and no command ever grows past its limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/bitmap.h"

namespace {

struct Layout {
  int32_t width, alignmentX, alignmentY, maximumX, maximumY;
};

// Widths of none, the picture's own and enlarged; every alignment the
// method knows and an unknown one; the graphic areas of a small and a large
// display, and of one without graphics.
constexpr Layout kLayouts[] = {
    {0, -1, -1, 140, 32},   {-2, -2, -2, 140, 32},   {280, -3, -3, 140, 32},
    {512, 7, 9, 256, 64},   {1, -2, -3, 512, 128},   {100000, -1, -2, 512, 128},
    {-2, -3, -1, 0, 0},
};

// One direction of a placement against its contract: nothing negative, the
// shown part within the picture, the image within the working limit and,
// where the area has room, within the area: the whole picture after blank
// dots when it fits, the area filled with a part of it when it does not.
bool AxisHolds(int shift, int cut, int size, int picture, int32_t area, int limit) {
  const int shown = size - shift;
  if (shift < 0 || cut < 0 || shown < 0 || cut + shown > picture || size > limit) return false;
  if (area <= 0) return true;
  if (picture <= area) return cut == 0 && shown == picture && size <= area;
  return shift == 0 && size == area;
}

// The length of the command EncodeBitmap makes.
size_t CommandBytes(const poledrv::DotPicture& picture, const poledrv::BitmapPlacement& placement, int family) {
  const size_t width = static_cast<size_t>(placement.width);
  const size_t height = static_cast<size_t>(placement.height);
  if (family == 2) return 13 + height * ((width + 7) / 8);
  if (family == 1) {
    const size_t bands = std::max<size_t>((std::min<size_t>(static_cast<size_t>(picture.height), height) + 7) / 8, 4);
    return 3 + bands * width;
  }
  return width;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  poledrv::DotPicture picture;
  const poledrv::BitmapStatus status = poledrv::ReadMonochromeBitmap(data, size, &picture);
  if (poledrv::BitmapStatusText(status).empty()) std::abort();
  if (status != poledrv::BitmapStatus::Ok) return 0;
  if (picture.width < 1 || picture.height < 1 || picture.width > poledrv::kBitmapColumns ||
      picture.height > poledrv::kBitmapRows ||
      picture.dots.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
    std::abort();

  for (const Layout& layout : kLayouts) {
    // A negative width stands for the picture's own.
    const int32_t width = layout.width == -2 ? picture.width : layout.width;
    poledrv::BitmapPlacement placement;
    if (!poledrv::PlaceBitmap(picture, width, layout.alignmentX, layout.alignmentY, layout.maximumX,
                              layout.maximumY, &placement))
      continue;
    if (placement.scale < 1 || placement.scale > 255 ||
        !AxisHolds(placement.shiftX, placement.cutX, placement.width, picture.width, layout.maximumX,
                   poledrv::kBitmapColumns) ||
        !AxisHolds(placement.shiftY, placement.cutY, placement.height, picture.height, layout.maximumY,
                   poledrv::kBitmapRows))
      std::abort();
    for (int family : {0, 1, 2}) {
      std::vector<uint8_t> command;
      const bool encoded = poledrv::EncodeBitmap(picture, placement, family, &command);
      if (command.size() > poledrv::kBitmapCommandBytes || (!encoded && !command.empty()) ||
          (encoded && command.size() != CommandBytes(picture, placement, family)))
        std::abort();
    }
  }
  return 0;
}
